// Probes of the compiled layout of a class: the virtual-table slot of a member function
// (kivSlotOf) and the byte offset of a data member. The engine reaches classes
// by slot and by offset, so tests hold both orders to what the headers document.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kivSdkInfo.h"

// A pointer to a data member holds the member's byte offset.
template <class C, class T>
ptrdiff_t OffsetOf(T C::*member) {
  ptrdiff_t offset;
  static_assert(sizeof member == sizeof offset);
  std::memcpy(&offset, &member, sizeof offset);
  return offset;
}

// The class destroys itself from the first slot of its table: on Windows through its own
// deleting destructor (kivMem.h), on Linux through its virtual destructor.
template <class T>
void ExpectOwnDestructorSlot(const char* name) {
#if defined(_WIN32)
  static_assert(std::is_same_v<decltype(&T::DeletingDestructor), void* (T::*)(unsigned)>);
  EXPECT_EQ(kivSlotOf(&T::DeletingDestructor), 0) << name;
#else
  EXPECT_TRUE(std::has_virtual_destructor_v<T>) << name;
#endif
}

struct Slot {
  const char* name;
  long slot;
};

inline void ExpectSlotsInOrder(const std::vector<Slot>& slots, long first) {
  long expected = first;
  for (const Slot& s : slots) {
    EXPECT_EQ(s.slot, expected) << s.name;
    ++expected;
  }
}

struct Field {
  const char* name;
  ptrdiff_t offset;
  size_t size;
  size_t align;
};

template <class C, class T>
Field FieldOf(const char* name, T C::*member) {
  return {name, OffsetOf(member), sizeof(T), alignof(T)};
}

// Where a class derived from `Base`, whose last field is `last`, starts its own fields: on
// Windows after the whole base, as the platform compiler lays them out (the SDK's classes
// leave no tail padding there, kivMem.h); on Linux right after the base's last field, as the
// Itanium C++ ABI reuses tail padding.
template <class Base>
ptrdiff_t DerivedFieldsStart([[maybe_unused]] const Field& last) {
#if defined(_WIN32)
  return static_cast<ptrdiff_t>(sizeof(Base));
#else
  return last.offset + static_cast<ptrdiff_t>(last.size);
#endif
}

// Each field starts where the previous one ends, rounded up to its alignment; the
// first one right after the virtual-table pointer or the given start.
inline void ExpectFieldsInOrder(const std::vector<Field>& fields, ptrdiff_t start) {
  ptrdiff_t expected = start;
  for (const Field& f : fields) {
    const ptrdiff_t align = static_cast<ptrdiff_t>(f.align);
    expected = (expected + align - 1) / align * align;
    EXPECT_EQ(f.offset, expected) << f.name;
    expected = f.offset + static_cast<ptrdiff_t>(f.size);
  }
}
