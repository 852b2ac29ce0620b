// The engine calls actor classes and actors by virtual-table slot and reads their
// records by offset; derived classes (the tower) put their own fields right after.
#include <gtest/gtest.h>

#include "LayoutProbe.h"
#include "actActor.h"

namespace {

using C = kivActorClass;
using A = kivActor;
// The slot numbers below are counted from d, so one expectation holds on both ABIs: SetClassID at
// d + 27 is slot 28 on Windows and slot 29 on Linux.
constexpr long d = kivDestructorSlots;  // the destructor's slots: 1 on Windows, 2 on Linux

// Each of the three polymorphic types whose slots are checked below goes through the helper, so
// that the slot numbers counted from d rest on each type's own destructor in the first place.
TEST(ActorLayout, EveryClassDestroysItselfFromTheFirstSlot) {
  ExpectOwnDestructorSlot<kivActorClass>("kivActorClass");
  ExpectOwnDestructorSlot<kivActor>("kivActor");
  ExpectOwnDestructorSlot<kivEventCnt>("kivEventCnt");
}

// An override keeps the slot of the base member it overrides. A same-named member with another
// signature would take a new slot, and the engine, calling by slot, would reach the base's version
// instead.
TEST(ActorLayout, ActorClassKeepsObjectClassSlots) {
  EXPECT_EQ(kivSlotOf(&C::AddRef), kivSlotOf(&kivModuleClass::AddRef));
  EXPECT_EQ(kivSlotOf(&C::Release), kivSlotOf(&kivModuleClass::Release));
  EXPECT_EQ(kivSlotOf(&C::Create), kivSlotOf(&kivModuleClass::Create));
  EXPECT_EQ(kivSlotOf(&C::CreateObj), kivSlotOf(&kivObjClass::CreateObj));
  EXPECT_EQ(kivSlotOf(&C::Identify), kivSlotOf(&kivObjClass::Identify));
  // SetClassID's slot, d + 27, fixes where the actor class's own slots begin: d + 28, the start
  // given to the next test.
  EXPECT_EQ(kivSlotOf(&kivObjClass::SetClassID), d + 27) << "the object class's last slot";
}

// The twelve members must be declared in this order to take the slots from d + 28 on. A "group"
// mark is part of the printed name only.
TEST(ActorLayout, ActorClassSlotsIncludingGroupRows) {
  ExpectSlotsInOrder(
      {
          {"PlaySound", kivSlotOf(&C::PlaySound)},
          {"Check (group A)", kivSlotOf(&C::Check)},
          {"Resample", kivSlotOf(&C::Resample)},
          {"Optimize (group A)", kivSlotOf(&C::Optimize)},
          {"EnumParts", kivSlotOf(&C::EnumParts)},
          {"EnumAnims (group B)", kivSlotOf(&C::EnumAnims)},
          {"EnumSounds", kivSlotOf(&C::EnumSounds)},
          {"LoadEffects", kivSlotOf(&C::LoadEffects)},
          {"GetPivotHeight", kivSlotOf(&C::GetPivotHeight)},
          {"SetFrameEvents (group B)", kivSlotOf(&C::SetFrameEvents)},
          {"GetHeadLOD", kivSlotOf(&C::GetHeadLOD)},
          {"ReloadEvents", kivSlotOf(&C::ReloadEvents)},
      },
      d + 28);
}

// GetDataSize_2 at d + 7 is the object's last slot, so the actor's own members start at d + 8.
TEST(ActorLayout, ActorKeepsObjectSlots) {
  EXPECT_EQ(kivSlotOf(&A::LoadData), kivSlotOf(&kivObj::LoadData));
  EXPECT_EQ(kivSlotOf(&A::SaveData), kivSlotOf(&kivObj::SaveData));
  EXPECT_EQ(kivSlotOf(&A::GetDataSize), kivSlotOf(&kivObj::GetDataSize));
  EXPECT_EQ(kivSlotOf(&kivObj::GetDataSize_2), d + 7) << "the object's last slot";
}

// There are 42 entries, starting at d + 8. Inserting, removing or moving a virtual in kivActor
// shifts every slot after it, and the engine would then call the wrong member.
TEST(ActorLayout, ActorSlotsIncludingGroupRows) {
  ExpectSlotsInOrder(
      {
          {"SetTimer", kivSlotOf(&A::SetTimer)},
          {"ActorClass", kivSlotOf(&A::ActorClass)},
          {"GetNumSkins", kivSlotOf(&A::GetNumSkins)},
          {"SetSkin", kivSlotOf(&A::SetSkin)},
          {"GetSkin", kivSlotOf(&A::GetSkin)},
          {"SetSize", kivSlotOf(&A::SetSize)},
          {"GetSize", kivSlotOf(&A::GetSize)},
          {"SetColor", kivSlotOf(&A::SetColor)},
          {"GetColor", kivSlotOf(&A::GetColor)},
          {"SelectLOD", kivSlotOf(&A::SelectLOD)},
          {"SelectLODIndirect", kivSlotOf(&A::SelectLODIndirect)},
          {"GetModelInfo", kivSlotOf(&A::GetModelInfo)},
          {"PlayFootstepSound", kivSlotOf(&A::PlayFootstepSound)},
          {"AttachModel (group D)", kivSlotOf(&A::AttachModel)},
          {"GetBodyAnim (group E)", kivSlotOf(&A::GetBodyAnim)},
          {"GetBodyPlaying (group E)", kivSlotOf(&A::GetBodyPlaying)},
          {"SetBodyAnimSpeed (group F)", kivSlotOf(&A::SetBodyAnimSpeed)},
          {"SetBodyAnim (group D)", kivSlotOf(&A::SetBodyAnim)},
          {"SetBodyAnimEventCallback (group D)", kivSlotOf(&A::SetBodyAnimEventCallback)},
          {"GetNumJoints", kivSlotOf(&A::GetNumJoints)},
          {"SetPosition", kivSlotOf(&A::SetPosition)},
          {"GetPosition", kivSlotOf(&A::GetPosition)},
          {"GetJoint", kivSlotOf(&A::GetJoint)},
          {"SetJoint", kivSlotOf(&A::SetJoint)},
          {"Update", kivSlotOf(&A::Update)},
          {"RenderActor", kivSlotOf(&A::RenderActor)},
          {"GetBodyFrame", kivSlotOf(&A::GetBodyFrame)},
          {"SetBodyFrame (group F)", kivSlotOf(&A::SetBodyFrame)},
          {"GetAnimation (group G)", kivSlotOf(&A::GetAnimation)},
          {"Clone", kivSlotOf(&A::Clone)},
          {"CreateGibs", kivSlotOf(&A::CreateGibs)},
          {"TakeGun (group E)", kivSlotOf(&A::TakeGun)},
          {"TakeGun2 (group E)", kivSlotOf(&A::TakeGun2)},
          {"GetBodyFrameType (group G)", kivSlotOf(&A::GetBodyFrameType)},
          {"PlaySound", kivSlotOf(&A::PlaySound)},
          {"Gesture", kivSlotOf(&A::Gesture)},
          {"GetTagMatrix", kivSlotOf(&A::GetTagMatrix)},
          {"GetBox", kivSlotOf(&A::GetBox)},
          {"Transform", kivSlotOf(&A::Transform)},
          {"Save", kivSlotOf(&A::Save)},
          {"GetLocalMatrix", kivSlotOf(&A::GetLocalMatrix)},
          {"GetSoundType", kivSlotOf(&A::GetSoundType)},
      },
      d + 8);
}

// The container's three members take the slots right after the destructor's d slots.
TEST(ActorLayout, EventContainerSlots) {
  ExpectSlotsInOrder(
      {
          {"Save", kivSlotOf(&kivEventCnt::Save)},
          {"Load", kivSlotOf(&kivEventCnt::Load)},
          {"SetEvents", kivSlotOf(&kivEventCnt::SetEvents)},
      },
      d);
}

// The fields are protected: the probes reach them as a derived class does.
struct ActorClassProbe : kivActorClass {
  // The order of the list is the declaration order the offsets must follow. The strings only name
  // a field in a failure message.
  static std::vector<Field> Fields() {
    return {
        FieldOf("text 0", &ActorClassProbe::m_szText0),
        FieldOf("text 1", &ActorClassProbe::m_szText1),
        FieldOf("text 2", &ActorClassProbe::m_szText2),
        FieldOf("text 3", &ActorClassProbe::m_szText3),
        FieldOf("short text", &ActorClassProbe::m_szShortText),
        FieldOf("text 5", &ActorClassProbe::m_szText5),
        FieldOf("head LOD", &ActorClassProbe::m_pHeadLOD),
        FieldOf("sound count", &ActorClassProbe::m_nSounds),
        FieldOf("sound names", &ActorClassProbe::m_ppszSounds),
        FieldOf("actor word", &ActorClassProbe::m_dwActorWord),
        FieldOf("actor int", &ActorClassProbe::m_nActorInt),
        FieldOf("actor byte", &ActorClassProbe::m_bActorByte),
        FieldOf("actor float", &ActorClassProbe::m_fActorFloat),
        FieldOf("actor words", &ActorClassProbe::m_dwActorWords),
    };
  }
};

// These are the actor's fields in declaration order. ActorFieldsFollowTheObject reads the position
// at index 1 and the local matrix at index 3, so a change of order must be made there too.
struct ActorProbe : kivActor {
  static std::vector<Field> Fields() {
    return {
        FieldOf("timer", &ActorProbe::m_nTimer),
        FieldOf("position", &ActorProbe::m_vPosition),
        FieldOf("joint table", &ActorProbe::m_pJoints),
        FieldOf("local matrix", &ActorProbe::m_mLocal),
        FieldOf("skin", &ActorProbe::m_nSkin),
        FieldOf("scale", &ActorProbe::m_fScale),
        FieldOf("matrix dirty", &ActorProbe::m_bMatrixDirty),
        FieldOf("colour", &ActorProbe::m_dwColor),
    };
  }
};

// Nothing hides after the last field: a derived class's fields follow it directly.
template <class T>
void ExpectEndsAfter(const Field& last) {
  // The end of the last field, rounded up to the type's alignment, must be the whole size. For
  // example, offset 200 plus size 13 gives 213, and with alignment 8, (213 + 7) / 8 * 8 = 216; any
  // larger sizeof means hidden trailing members.
  const size_t end = static_cast<size_t>(last.offset) + last.size;
  EXPECT_EQ(sizeof(T), (end + alignof(T) - 1) / alignof(T) * alignof(T)) << "after " << last.name;
}

TEST(ActorLayout, ActorClassFieldsFollowTheObjectClass) {
  // classWord2 is the object class's last field. The actor class's first field is expected where
  // it leaves off.
  const Field objectEnd = FieldOf("second class word", &kivObjClass::classWord2);
  const std::vector<Field> fields = ActorClassProbe::Fields();
  ExpectFieldsInOrder(fields, DerivedFieldsStart<kivObjClass>(objectEnd));
  ExpectEndsAfter<kivActorClass>(fields.back());
  // The sizes pair with Fields() by index: six text buffers of 64 bytes except the 16-byte short
  // one, two pointers, and 4-byte or 1-byte scalars, the last being 16 bytes. Adding a field means
  // adding its size here at the same place.
  const size_t expectedSizes[] = {64, 64, 64, 64, 16, 64, sizeof(void*), 4, sizeof(void*), 4, 4, 1, 4, 16};
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].size, expectedSizes[i]) << fields[i].name;
}

TEST(ActorLayout, ActorFieldsFollowTheObject) {
  // objClass is the object's last field, and the actor's timer must come right after it.
  const Field objectEnd = FieldOf("class", &kivObj::objClass);
  const std::vector<Field> fields = ActorProbe::Fields();
  ExpectFieldsInOrder(fields, DerivedFieldsStart<kivObj>(objectEnd));
  ExpectEndsAfter<kivActor>(fields.back());
  // The position is three 4-byte floats (12 bytes), and the local matrix is sixteen of them (64
  // bytes).
  EXPECT_EQ(fields[1].size, 12u);
  EXPECT_EQ(fields[3].size, 64u);
}

TEST(ActorLayout, AnimationRecords) {
  // The container has virtual slots, so its first pointer-sized word is taken. The event count
  // therefore starts at sizeof(void*), with the event block after it.
  ExpectFieldsInOrder({FieldOf("event count", &kivEventCnt::m_nEvents), FieldOf("event block", &kivEventCnt::m_pEvents)},
                      sizeof(void*));
  const std::vector<Field> animator = {
      FieldOf("range start", &kivQAnimator::m_nRangeStart),
      FieldOf("range length", &kivQAnimator::m_nRangeLength),
      FieldOf("playing", &kivQAnimator::m_fPlaying),
      FieldOf("engine state 1", &kivQAnimator::m_engineState1),
      FieldOf("factor", &kivQAnimator::m_fFactor),
      FieldOf("speed", &kivQAnimator::m_fSpeed),
      FieldOf("engine state 2", &kivQAnimator::m_engineState2),
      FieldOf("flags", &kivQAnimator::m_dwFlags),
      FieldOf("event list", &kivQAnimator::m_pEvents),
      FieldOf("event callback", &kivQAnimator::m_pfnEventCallback),
      FieldOf("callback user data", &kivQAnimator::m_pCallbackUser),
  };
  // The animator has no virtual table (checked at the end of this test), so its first field lies
  // at offset 0.
  ExpectFieldsInOrder(animator, 0);
  ExpectEndsAfter<kivQAnimator>(animator.back());
  // The two engine-state fields are opaque. Only their sizes, 8 and 32 bytes, are held fixed so
  // that the fields after them keep their offsets.
  EXPECT_EQ(animator[3].size, 8u);
  EXPECT_EQ(animator[6].size, 32u);
  EXPECT_FALSE(std::is_polymorphic_v<kivQAnimator>);
}

}  // namespace
