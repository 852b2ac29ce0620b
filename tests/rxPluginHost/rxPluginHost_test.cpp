// The rule every host follows around a plug-in's calls: each call judged on its own, by its
// name, for the world-matrix stack it leaves; a destructor's finding kept for later; an
// object that could not be made for want of memory named so; a state block that one size and
// one load must keep. (A thread's end, and the process's: rxPluginHostThreads_test.cpp.)
#include "rxPluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "PluginHostFixture.h"
#include "actActorLib.h"
#include "kivGlobalMem.h"
#include "rxKernel.h"
#include "rxsh.h"

namespace {

float g_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// What a call does to the stack.
void Push(int n) {
  for (int i = 0; i < n; ++i) kivQShader_PushMatrix(g_matrix);
}
void Pop(int n) {
  for (int i = 0; i < n; ++i) kivQShader_PopMatrix();
}

// The failure a call comes out with, empty when none.
template <class Call>
std::string Failure(const char* name, Call&& call) {
  try {
    kivPluginCall(name, call);
  } catch (const kivPluginThrew& threw) {
    return threw.message;
  }
  return {};
}

// Whatever call it is, a push left open or a pop of the empty stack fails that call, named,
// with the count of that call alone; the stack is emptied for the next one. A refused push
// left open would refuse every later push, though the depth reads 0.
TEST_F(PluginHost, EveryCallIsJudgedForTheStackItLeaves) {
  const struct {
    const char* call;
    int pushes, nullPushes, pops;
    const char* left;  // what the failure says; null: the call passes
  } cases[] = {
      {"an actor's Update", 2, 1, 3, nullptr},
      {"an actor's SelectLOD", 0, 0, 0, nullptr},
      {"an actor's Update", 2, 0, 1, "left 1 matrix on the world-matrix stack"},
      {"an actor's SelectLOD", 0, 1, 0, "left 1 matrix on the world-matrix stack"},
      {"an actor's GetBox", kivQShader_MaxDepth + 2, 0, 0, "left 66 matrices on the world-matrix stack"},
      {"an actor's SaveData", 1, 0, 2, "popped 1 matrix more than it pushed"},
      {"the class's Create", 0, 0, 3, "popped 3 matrices more than it pushed"},
      {"the class's CreateObj", 0, 1, 2, "popped 1 matrix more than it pushed"},
      // The same again: the count is the call's own, not the sum of the calls before.
      {"an actor's Update", 2, 0, 1, "left 1 matrix on the world-matrix stack"},
  };
  for (const auto& c : cases) {
    const std::string failure = Failure(c.call, [&] {
      Push(c.pushes);
      for (int i = 0; i < c.nullPushes; ++i) kivQShader_PushMatrix(nullptr);
      Pop(c.pops);
    });
    EXPECT_EQ(failure, c.left ? std::string(c.call) + " " + c.left : "") << c.call;
    EXPECT_EQ(kivQShader_GetOpenPushes(), 0u) << c.call;
    EXPECT_EQ(kivQShader_GetExtraPops(), 0u) << c.call;
  }
  // What the plug-in throws is named the same way, and a throw says nothing of the stack.
  EXPECT_EQ(Failure("an actor's Update",
                    [] {
                      Push(1);
                      throw 7;
                    }),
            "an actor's Update threw something that is not a std::exception");
  // A call made inside another is the outer one's part: judged once, when the outer returns.
  EXPECT_EQ(Failure("an actor's RenderActor",
                    [] {
                      kivPluginCall("an actor's GetBox", [] { Push(1); });
                      Pop(1);
                    }),
            "");
}

// A destructor may not throw: what it left is kept, thrown by the next call before that call
// runs, or taken at the host's end; a finding kept is not replaced by a later one.
TEST_F(PluginHost, ADestructorsFindingWaitsForTheNextCall) {
  kivPluginCall_Destroy("an actor's destructor", [] { Push(1); });
  kivPluginCall_Destroy("the class's destructor", [] { Pop(2); });
  bool ran = false;
  EXPECT_EQ(Failure("an actor's Update", [&] { ran = true; }),
            "an actor's destructor left 1 matrix on the world-matrix stack");
  EXPECT_FALSE(ran);
  EXPECT_EQ(Failure("an actor's Update", [&] { ran = true; }), "");
  EXPECT_TRUE(ran);
  kivPluginCall_Destroy("the module's entry", [] { Pop(1); });
  EXPECT_EQ(kivPluginCall_TakePending().value_or(""), "the module's entry popped 1 matrix more than it pushed");
  EXPECT_FALSE(kivPluginCall_TakePending().has_value());
}

// A class whose CreateObj makes nothing: for want of memory, with a word on the urgent
// console, or without a word.
class Unmaking : public kivActorClass {
 public:
  KIV_DELETING_DESTRUCTOR(Unmaking)
  enum class Why { Memory, Said, Silent } why = Why::Silent;
  kivObj* CreateObj() override {
    if (why == Why::Memory) {
      kivGlobalMem_FailNth(1, false);  // the platform's fault switch: the next request fails
      void* block = kivMem_Alloc(64, __FILE__, __LINE__);
      if (block != nullptr) kivMem_Free(block);
    }
    if (why == Why::Said) kivConsole_UrgentPrint("\nno model");
    return nullptr;
  }
};

TEST_F(PluginHost, AnObjectNotMadeSaysWhereTheReasonIs) {
  Unmaking unmaking;
  std::string reason;
  unmaking.why = Unmaking::Why::Silent;
  EXPECT_EQ(kivPluginHost_CreateObj(unmaking, &reason), nullptr);
  EXPECT_EQ(reason, "the plug-in gave no reason");
  unmaking.why = Unmaking::Why::Said;
  EXPECT_EQ(kivPluginHost_CreateObj(unmaking, &reason), nullptr);
  EXPECT_EQ(reason, "the engine's reason is above");
  unmaking.why = Unmaking::Why::Memory;
  EXPECT_THROW(kivPluginHost_CreateObj(unmaking, &reason), std::bad_alloc);
}

// Actors whose block size is theirs to choose, and whose drawing changes their state.
class Sized : public kivActor {
 public:
  KIV_DELETING_DESTRUCTOR(Sized)
  using kivActor::kivActor;
  DWORD extra = 0;
  int drawn = 0;  // part of the state
  DWORD GetDataSize() override { return kivActor::GetDataSize() + sizeof drawn + extra; }
  void SaveData(unsigned char** cursor) override {
    std::memcpy(*cursor, &drawn, sizeof drawn);
    std::memset(*cursor + sizeof drawn, 0, extra);
    *cursor += sizeof drawn + extra;
    kivActor::SaveData(cursor);
  }
  void LoadData(unsigned char** cursor) override {
    std::memcpy(&drawn, *cursor, sizeof drawn);
    *cursor += sizeof drawn + extra;
    kivActor::LoadData(cursor);
  }
  void RenderActor() override { ++drawn; }
};

class SizedClass : public kivActorClass {
 public:
  KIV_DELETING_DESTRUCTOR(SizedClass)
  kivObj* CreateObj() override { return KIV_NEW Sized(this); }
};

// The host's own calls and the host library's share one state, whichever module holds the
// call (a Windows DLL keeps its own copy of an inline function's statics): the check the
// library's Begin sets judges the program's calls, and what the library's delete found is
// thrown by the program's next call.
TEST_F(PluginHost, TheProgramsCallsAndTheLibrarysShareTheirState) {
  class Leaves : public kivActor {
   public:
    KIV_DELETING_DESTRUCTOR(Leaves)
    using kivActor::kivActor;
    ~Leaves() KIV_DESTRUCTOR_OVERRIDE { Push(2); }
  };
  SizedClass sizedClass;
  kivPluginCall_SetCheck(nullptr);
  kivPluginHost_Begin("rxPluginHost_tests", "x");
  EXPECT_EQ(Failure("an actor's Update", [] { Push(1); }), "an actor's Update left 1 matrix on the world-matrix stack");
  kivPluginHost_Delete(KIV_NEW Leaves(&sizedClass));
  EXPECT_EQ(Failure("an actor's Update", [] {}), "an actor's destructor left 2 matrices on the world-matrix stack");
  kivPluginHost_End();
}

TEST_F(PluginHost, TheActorsOfOneClassSaveBlocksOfOneSize) {
  SizedClass sizedClass;
  Sized a(&sizedClass), b(&sizedClass), c(&sizedClass);
  c.extra = 8;
  const auto name = [](size_t i) { return "actor " + std::to_string(i); };
  std::vector<std::vector<unsigned char>> blocks;
  EXPECT_EQ(kivPluginHost_SaveStates({&a, &b}, name, &blocks), "");
  EXPECT_EQ(blocks.size(), 2u);
  const std::string size = std::to_string(a.GetDataSize());
  EXPECT_EQ(kivPluginHost_SaveStates({&a, &b, &c}, name, &blocks),
            "actor 2's GetDataSize announces " + std::to_string(c.GetDataSize()) + " bytes, actor 0's " + size +
                ": the actors of one class save blocks of one size");
  EXPECT_TRUE(blocks.empty());
}

// The guard zones are filled once and then only checked, actor after actor of one block
// size: a write into either zone, at its near or its far end, is seen whatever the calls
// before it left there, and an actor after one that wrote into a zone (or a load, or a call
// that threw) is not blamed for what that one wrote.
TEST_F(PluginHost, GuardZonesSeeEveryStrayWriteWhateverCameBefore) {
  class Stray : public Sized {
   public:
    using Sized::Sized;
    ptrdiff_t at = 0;  // where a write lands, from the block's end (negative: before the block's start)
    bool write = false, inLoad = false, thenThrow = false;
    void Hit(unsigned char* start) {
      if (!write) return;
      const ptrdiff_t size = static_cast<ptrdiff_t>(GetDataSize());
      start[at >= 0 ? size + at : at] = 0;
    }
    void SaveData(unsigned char** cursor) override {
      unsigned char* start = *cursor;
      Sized::SaveData(cursor);
      if (!inLoad) Hit(start);
      if (thenThrow) throw std::runtime_error("stop");
    }
    void LoadData(unsigned char** cursor) override {
      unsigned char* start = *cursor;
      Sized::LoadData(cursor);
      if (inLoad) Hit(start);
    }
  };
  const ptrdiff_t guard = static_cast<ptrdiff_t>(kivActorState_Guard);
  enum Verdict { kSaved, kPast, kBefore, kThrew };
  const struct {
    const char* what;
    ptrdiff_t at;
    bool write, inLoad, thenThrow;
    DWORD extra;
    Verdict verdict;
    size_t reach;  // kPast: how far past the block the save wrote; kBefore: how far before it
  } steps[] = {
      {"clean", 0, false, false, false, 0, kSaved, 0},
      {"clean again, the zones only checked", 0, false, false, false, 0, kSaved, 0},
      {"the zone's last byte", guard - 1, true, false, false, 0, kPast, 16384},
      {"clean after it", 0, false, false, false, 0, kSaved, 0},
      {"the byte past the block", 0, true, false, false, 0, kPast, 1},
      {"clean after it", 0, false, false, false, 0, kSaved, 0},
      {"the first byte of the zone before", -guard, true, false, false, 0, kBefore, 16384},
      {"clean after it", 0, false, false, false, 0, kSaved, 0},
      {"after a load that wrote past its block", 100, true, true, false, 0, kSaved, 0},
      {"a save writing into the zone, then throwing", 200, true, false, true, 0, kThrew, 0},
      {"clean after it", 0, false, false, false, 0, kSaved, 0},
      {"another block size, the middle of the zone", guard / 2, true, false, false, 12, kPast, 8193},
      {"clean at that size", 0, false, false, false, 12, kSaved, 0},
      {"the first size again, the last byte before", -1, true, false, false, 0, kBefore, 1},
      {"clean after it", 0, false, false, false, 0, kSaved, 0},
  };
  SizedClass sizedClass;
  Stray actor(&sizedClass);
  std::vector<unsigned char> scratch, block;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    actor.at = step.at;
    actor.write = step.write;
    actor.inLoad = step.inLoad;
    actor.thenThrow = step.thenThrow;
    actor.extra = step.extra;
    const size_t size = actor.GetDataSize();
    if (step.inLoad) {
      EXPECT_EQ(kivActorState_Load(actor, std::vector<unsigned char>(size, 0), &scratch), "");
      actor.write = false;
    }
    std::string refused;
    try {
      refused = kivActorState_Save(actor, &block, &scratch);
    } catch (const kivPluginThrew&) {
      refused = "threw";
    }
    const std::string expected[] = {
        "",
        "SaveData wrote " + std::to_string(size + step.reach) + " bytes, not the " + std::to_string(size) +
            " its GetDataSize announced",
        "SaveData wrote " + std::to_string(step.reach) + " bytes before its block",
        "threw",
    };
    EXPECT_EQ(refused, expected[step.verdict]);
  }
}

// A block size the address space cannot hold with its guard zones is memory that ran out, not
// a sum that wraps round (on a 32-bit host, a size near 4 GiB) to a small buffer written past;
// a block larger than a host takes is refused by name before SaveData runs.
TEST_F(PluginHost, BlockSizesNeverWrap) {
  std::vector<unsigned char> scratch;
  for (size_t size : {std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max() - 100,
                      std::numeric_limits<size_t>::max() - 2 * kivActorState_Guard + 1,
                      size_t{std::numeric_limits<uint32_t>::max()} - 255})
    if (size > scratch.max_size() - 2 * kivActorState_Guard) {
      EXPECT_THROW(kivActorState_Scratch(&scratch, size), std::bad_alloc) << size;
    }
  class Huge : public Sized {
   public:
    using Sized::Sized;
    DWORD GetDataSize() override { return 0xFFFFFF00u; }
    void SaveData(unsigned char**) override { ADD_FAILURE() << "SaveData called"; }
  };
  SizedClass sizedClass;
  Huge huge(&sizedClass);
  std::vector<std::vector<unsigned char>> blocks;
  EXPECT_EQ(kivPluginHost_SaveStates({&huge}, [](size_t) { return "actor 0"; }, &blocks),
            "actor 0's GetDataSize announces 4294967040 bytes, more than the 268435456 a state block may have");
}

// A loaded actor is judged by what it holds before anything can change it: one whose
// drawing changes its state loads and saves back the same bytes.
TEST_F(PluginHost, ALoadIsJudgedBeforeTheActorChanges) {
  SizedClass sizedClass;
  Sized saved(&sizedClass), loaded(&sizedClass), other(&sizedClass);
  saved.drawn = 5;
  std::vector<std::vector<unsigned char>> blocks;
  ASSERT_EQ(kivPluginHost_SaveStates({&saved}, [](size_t) { return "actor 0"; }, &blocks), "");
  std::vector<unsigned char> scratch;
  EXPECT_EQ(kivPluginHost_LoadState(loaded, blocks[0], "actor 0", "actor", &scratch), "");
  kivPluginHost_Draw(loaded);
  EXPECT_EQ(loaded.drawn, 6);
  other.extra = 4;
  EXPECT_EQ(kivPluginHost_LoadState(other, blocks[0], "actor 0", "actor", &scratch),
            "actor 0's block has " + std::to_string(blocks[0].size()) + " bytes, a new actor's data " +
                std::to_string(other.GetDataSize()));
}

// An exception whose what() gives null, or the empty text, is one without text: named so,
// never read as a string.
TEST_F(PluginHost, AnExceptionWithoutTextIsNamedSo) {
  struct NullWhat : std::exception {
    const char* what() const noexcept override { return nullptr; }
  };
  struct EmptyWhat : std::exception {
    const char* what() const noexcept override { return ""; }
  };
  EXPECT_EQ(Failure("an actor's Update", [] { throw NullWhat{}; }),
            "an actor's Update threw an exception without text");
  EXPECT_EQ(Failure("an actor's GetDataSize", [] { throw EmptyWhat{}; }),
            "an actor's GetDataSize threw an exception without text");
}

// An actor that draws into the host's list, or takes the list's entries off: this one
// clears it after it drew.
class Clearing : public kivActor {
 public:
  KIV_DELETING_DESTRUCTOR(Clearing)
  using kivActor::kivActor;
  void* model = nullptr;
  void RenderActor() override {
    kivQShader_PushMatrix(g_matrix);
    kivQModel_Render(model, nullptr, 1.0f, 0, 0);
    kivQShader_PopMatrix();
    kivQModel_ClearDraws();
  }
};

// The draw list is the host's: a RenderActor that clears it is named for it, and no entry
// past the list's end is read.
TEST_F(PluginHost, ARenderActorThatClearsTheDrawListIsNamed) {
  const float positions[] = {-1, 0, -1, 1, 10, 1, 1, 0, -1};
  const uint32_t indices[] = {0, 1, 2};
  kivQModelMesh mesh{positions, nullptr, 3, indices, 1, {1, 1, 1, 1}};
  SizedClass sizedClass;
  Clearing clearing(&sizedClass);
  ASSERT_EQ(kivQModel_CreateModel(&mesh, nullptr, 0, &clearing.model), S_OK);
  // Found empty, or holding the host's draws: the clear takes off what was drawn either way.
  for (int held : {0, 3}) {
    kivPluginHost_ClearDraws();
    kivQShader_PushMatrix(g_matrix);
    for (int i = 0; i < held; ++i) kivQModel_Render(clearing.model, nullptr, 1.0f, 0, 0);
    kivQShader_PopMatrix();
    try {
      kivPluginHost_Draw(clearing);
      ADD_FAILURE() << "taken, " << held << " held";
    } catch (const kivPluginThrew& threw) {
      EXPECT_EQ(threw.message, "an actor's RenderActor cleared the host's draw list, which is no plug-in's to clear");
    }
  }
  kivPluginHost_ClearDraws();
  kivQModel_DestroyModel(&clearing.model);
}

// The draw list is the host's whichever call clears it: the towers drawn before the clear
// would be lost, though a RenderActor draws more after it than it took off. A clear of the
// empty list loses nothing; the host's own clears are no fault, and the next call is judged
// on its own.
TEST_F(PluginHost, AnyCallThatClearsTheDrawListIsNamed) {
  const float positions[] = {-1, 0, -1, 1, 10, 1, 1, 0, -1};
  const uint32_t indices[] = {0, 1, 2};
  kivQModelMesh mesh{positions, nullptr, 3, indices, 1, {1, 1, 1, 1}};
  void* model = nullptr;
  ASSERT_EQ(kivQModel_CreateModel(&mesh, nullptr, 0, &model), S_OK);
  const auto draw = [model](int count) {
    kivQShader_PushMatrix(g_matrix);
    for (int i = 0; i < count; ++i) kivQModel_Render(model, nullptr, 1.0f, 0, 0);
    kivQShader_PopMatrix();
  };
  const std::string cleared = " cleared the host's draw list, which is no plug-in's to clear";
  // The host's clear that gives the list's room back is its own clear as well.
  for (bool giveBack : {false, true})
    for (const char* call : {"an actor's Update", "an actor's SelectLOD", "an actor's GetModelInfo"}) {
      draw(2);
      EXPECT_EQ(Failure(call, [] { kivQModel_ClearDraws(); }), call + cleared);
      EXPECT_EQ(Failure(call, [&] { draw(1); }), "") << call;
      kivPluginHost_ClearDraws(giveBack);
      EXPECT_EQ(Failure(call, [] { kivQModel_ClearDraws(); }), "") << call << ": the list was empty";
    }
  class ClearsAndDrawsMore : public kivActor {
   public:
    KIV_DELETING_DESTRUCTOR(ClearsAndDrawsMore)
    using kivActor::kivActor;
    std::function<void(int)> draw;
    void RenderActor() override {
      kivQModel_ClearDraws();
      draw(5);
    }
  };
  SizedClass sizedClass;
  ClearsAndDrawsMore actor(&sizedClass);
  actor.draw = draw;
  draw(2);
  try {
    kivPluginHost_Draw(actor);
    ADD_FAILURE() << "taken";
  } catch (const kivPluginThrew& threw) {
    EXPECT_EQ(threw.message, "an actor's RenderActor" + cleared);
  }
  kivPluginHost_ClearDraws();
  kivQModel_DestroyModel(&model);
}

// A box that is not finite would frame a view at NaN, or be listed as one: the plug-in's
// fault, named, whichever host asks; a finite one, an empty one too, is taken as it is.
TEST_F(PluginHost, ABoxThatIsNotFiniteIsNamed) {
  class Boxed : public kivActor {
   public:
    KIV_DELETING_DESTRUCTOR(Boxed)
    using kivActor::kivActor;
    MXVECTOR3 lo{}, hi{};
    void GetBox(MXVECTOR3& minimum, MXVECTOR3& maximum) override {
      minimum = lo;
      maximum = hi;
    }
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float max = std::numeric_limits<float>::max();
  const struct {
    MXVECTOR3 lo, hi;
    bool finite;
  } cases[] = {
      {{-1, 0, -1}, {1, 10, 1}, true},
      {{-max, -max, -max}, {max, max, max}, true},
      {{1, 1, 1}, {-1, -1, -1}, true},
      {{nan, nan, nan}, {inf, 0, 0}, false},
      {{0, 0, 0}, {0, 0, nan}, false},
      {{0, -inf, 0}, {0, 0, 0}, false},
      {{0, 0, 0}, {inf, 0, 0}, false},
  };
  SizedClass sizedClass;
  Boxed boxed(&sizedClass);
  for (const auto& c : cases) {
    boxed.lo = c.lo;
    boxed.hi = c.hi;
    MXVECTOR3 lo{7, 7, 7}, hi{7, 7, 7};
    try {
      kivPluginHost_GetBox(boxed, lo, hi);
      EXPECT_TRUE(c.finite) << c.lo.x << " " << c.hi.x;
      EXPECT_EQ(std::memcmp(&lo, &c.lo, sizeof lo), 0);
      EXPECT_EQ(std::memcmp(&hi, &c.hi, sizeof hi), 0);
    } catch (const kivPluginThrew& threw) {
      EXPECT_FALSE(c.finite) << c.lo.x << " " << c.hi.x;
      EXPECT_EQ(threw.message, "an actor's GetBox gave a box that is not a finite number");
      EXPECT_EQ(lo.x, 7.0f) << "unchanged";
    }
  }
}

// A drawing whose model, placed by its matrix, leaves the float range, though the matrix
// itself is finite: a tower far out and scaled up.
TEST_F(PluginHost, DrawingsBeyondTheFloatRangeAreNamed) {
  const float positions[] = {-1, 0, -1, 1, 10, 1, 1, 0, -1};
  const uint32_t indices[] = {0, 1, 2};
  kivQModelMesh mesh{positions, nullptr, 3, indices, 1, {1, 1, 1, 1}};
  void* model = nullptr;
  ASSERT_EQ(kivQModel_CreateModel(&mesh, nullptr, 0, &model), S_OK);
  kivQModelDraw draw{model, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0};
  EXPECT_EQ(kivPluginHost_DrawnFault(&draw, 1), "");
  draw.world[12] = 3e38f;
  EXPECT_EQ(kivPluginHost_DrawnFault(&draw, 1), "");
  draw.world[5] = 1e37f;  // the model's top, 10 units up, scaled
  draw.world[13] = 3e38f;
  EXPECT_EQ(kivPluginHost_DrawnFault(&draw, 1), "makes the plug-in draw its model beyond the range of a float");
  draw.world[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(kivPluginHost_DrawnFault(&draw, 1), "makes the plug-in draw with a matrix that is not a finite number");
  kivQModel_DestroyModel(&model);
}

}  // namespace
