// Tracked allocation: every block the framework and its plug-ins take for themselves
// comes from the platform's global memory and is reported to the engine's allocation
// tracker with the file and line of the statement that asked for it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>
#include <typeinfo>

#include "kivConsole.h"
#include "kivGlobalMem.h"
#include "kivMemLeak.h"

// A zero-filled block of `bytes` bytes, or null. 0 bytes gives null without telling
// anyone; a failed request is reported to the tracker once.
inline void* kivMem_Alloc(size_t bytes, const char* file, int line) {
  if (bytes == 0) return nullptr;
  void* block = kivGlobalMem_Alloc(bytes);
  if (block == nullptr) {
    kivMemLeak_AllocFailed(bytes, file, line);
    return nullptr;
  }
  kivMemLeak_Alloc(block, file, line);
  return block;
}

// Gives a block back; null is ignored. The tracker hears of the release while the
// block still exists; whatever it answers, the block then goes back to the platform: a
// tracker may record nothing and answer anything, and must not make a release leak.
inline void kivMem_Free(void* block) {
  if (block == nullptr) return;
  kivMemLeak_Free(block);
  kivGlobalMem_Free(block);
}

// The release that runs when a constructor throws during a tracked creation; the file
// and line are those of the creation and are not needed to give the block back.
inline void kivMem_Free(void* block, const char* /*file*/, int /*line*/) { kivMem_Free(block); }

// Class-specific allocation for the framework's root classes; derived classes inherit
// it. Objects are created only with KIV_NEW, so the tracker always learns the creating
// statement; a plain `new` of such a class does not compile. A failed allocation makes
// the new-expression yield null without running the constructor.
#define KIV_TRACKED_OPERATORS                                                              \
  static void* operator new(size_t bytes, const char* file, int line) noexcept {           \
    return kivMem_Alloc(bytes, file, line);                                                \
  }                                                                                        \
  static void* operator new[](size_t bytes, const char* file, int line) noexcept {         \
    return kivMem_Alloc(bytes, file, line);                                                \
  }                                                                                        \
  static void operator delete(void* block) noexcept { kivMem_Free(block); }                \
  static void operator delete[](void* block) noexcept { kivMem_Free(block); }              \
  static void operator delete(void* block, const char* file, int line) noexcept {          \
    kivMem_Free(block, file, line);                                                        \
  }                                                                                        \
  static void operator delete[](void* block, const char* file, int line) noexcept {        \
    kivMem_Free(block, file, line);                                                        \
  }

// Creates a tracked object, e.g. `KIV_NEW kivActTower(this)`.
#define KIV_NEW new (__FILE__, __LINE__)

// How a class the engine shares is destroyed through its virtual table.
//
// On Windows the engine follows the platform compiler's C++ ABI: a class's destructor takes
// one slot, the first of its table, and that slot holds the deleting destructor, which
// destroys the object and, as its flags say, gives its block back (docs/windows.md). MinGW
// GCC gives a virtual destructor two slots, so there the destructors are not virtual:
// every class declares that operation itself, with KIV_DELETING_DESTRUCTOR(Class), in
// place of the virtual destructor, and the classes at the root of the engine's hierarchies
// declare it first. On Linux the destructors stay virtual (two slots, as the Itanium C++
// ABI has them) and the macro declares nothing. Either way, an object is deleted with
// kivDelete, never with `delete` through a pointer to its base.
//
// KIV_VIRTUAL_DESTRUCTOR stands before the destructor of a root class, and
// KIV_DESTRUCTOR_OVERRIDE after that of a derived one.
#if defined(_WIN32)
#define KIV_VIRTUAL_DESTRUCTOR
#define KIV_DESTRUCTOR_OVERRIDE
// The slot-0 operation of `Class`, which every class that derives from an engine class
// declares again: the destructor that runs is that of the class whose operation it is.
#define KIV_DELETING_DESTRUCTOR(Class) \
  virtual void* DeletingDestructor(unsigned flags) { return kivDeletingDestructor<Class>(this, flags); }
// The same operation of a class whose destructor is out of line (the actor library's): the
// class declares it, and its library defines it beside the destructor, so that a caller
// needs the library only where it destroys such an object.
#define KIV_DELETING_DESTRUCTOR_OUT_OF_LINE virtual void* DeletingDestructor(unsigned flags);
#define KIV_DELETING_DESTRUCTOR_DEFINE(Class) \
  void* Class::DeletingDestructor(unsigned flags) { return kivDeletingDestructor<Class>(this, flags); }
constexpr int kivDestructorSlots = 1;  // the slots a destructor takes at the start of a table
#else
#define KIV_VIRTUAL_DESTRUCTOR virtual     // a root class's destructor is virtual
#define KIV_DESTRUCTOR_OVERRIDE override   // a derived class's destructor overrides it
#define KIV_DELETING_DESTRUCTOR(Class)     // nothing: the virtual destructor's slots do the work
#define KIV_DELETING_DESTRUCTOR_OUT_OF_LINE  // nothing, as above
#define KIV_DELETING_DESTRUCTOR_DEFINE(Class)  // nothing, as above
constexpr int kivDestructorSlots = 2;  // the slots a destructor takes at the start of a table
#endif

// How a class the engine shares ends. The platform compiler starts a derived class's fields
// after the whole of its base, tail padding included; MinGW GCC, by the Itanium C++ ABI's
// rule, puts them into that padding, and every field after it would stand elsewhere than the
// engine reads it. So on Windows no such class leaves tail padding: a class whose fields end
// short of its alignment fills the rest with KIV_TAIL_PADDING_WIN64(name) (four bytes on
// x64, where a pointer aligns to 8; 32-bit x86 aligns to 4 and needs none), and
// KIV_ASSERT_NO_TAIL_PADDING(Class) stands after every such class, failing the build when a
// change of fields brings tail padding back. Linux keeps the Itanium layout, which its
// engine shares, and both macros declare nothing there.
#if defined(_WIN64)
#define KIV_TAIL_PADDING_WIN64(name) char name[4] = {};
#else
#define KIV_TAIL_PADDING_WIN64(name)
#endif
#if defined(_WIN32)
// A class derived from `T` whose first field lands inside `T` when `T` has tail padding.
template <class T>
struct kivTailPaddingProbe : T {
  char first;
};
#endif
// Stands after a class the engine shares: on Windows, fails the build, naming the class, when
// it leaves tail padding; on Linux, checks nothing.
#if defined(_WIN32)
#define KIV_ASSERT_NO_TAIL_PADDING(Class)                                                      \
  static_assert(sizeof(kivTailPaddingProbe<Class>) > sizeof(Class),                            \
                #Class " leaves tail padding that a derived class's fields would take under " \
                "MinGW but not under the platform compiler (KIV_TAIL_PADDING_WIN64)")
#else
#define KIV_ASSERT_NO_TAIL_PADDING(Class) static_assert(true)
#endif

// The flags of a deleting destructor.
constexpr unsigned kivDelete_Free = 1;   // give the block back (kivMem_Free) after destroying
constexpr unsigned kivDelete_Array = 2;  // the object is the first of an array made by new[]

// The deleting destructor of `T` for `object`: destroys it (an array: each element, the
// last first, the count standing in the word before the first) and, with kivDelete_Free,
// gives its block back, the array's whole block with its count. Returns `object`. A
// class that did not declare its own operation (KIV_DELETING_DESTRUCTOR) would destroy
// only its base's part: where the unit is compiled with run-time type information, the
// mistake is named on the urgent console and the process ends. A plug-in compiled without
// it (-fno-rtti) has no way to learn the object's class here, and relies on the checks at
// compile time (kivDelete's static assertion, and GCC's -Wdelete-non-virtual-dtor).
template <class T>
void* kivDeletingDestructor(T* object, unsigned flags) {
#if defined(__cpp_rtti)
  if (typeid(*object) != typeid(T)) {
    kivConsole_UrgentPrint("\nkivDelete FAILED: the class '%s' declares no deleting destructor of its own "
                           "(KIV_DELETING_DESTRUCTOR), so only its base '%s' would be destroyed",
                           typeid(*object).name(), typeid(T).name());
    std::abort();
  }
#endif
  if ((flags & kivDelete_Array) == 0) {
    object->~T();
    if (flags & kivDelete_Free) kivMem_Free(object);
    return object;
  }
  // new[] puts the count in the word right before the first element, at the end of a
  // cookie that is a word, or the element's alignment where that is more.
  const size_t count = reinterpret_cast<const size_t*>(object)[-1];
  for (size_t i = count; i > 0; --i) object[i - 1].~T();
  constexpr size_t cookie = alignof(T) > sizeof(size_t) ? alignof(T) : sizeof(size_t);
  if (flags & kivDelete_Free) kivMem_Free(reinterpret_cast<char*>(object) - cookie);
  return object;
}

// Destroys an object made with KIV_NEW and gives its block back, through its virtual table
// (on Windows the deleting destructor, slot 0); null is ignored.
template <class T>
void kivDelete(T* object) {
#if defined(_WIN32)
  static_assert(std::is_same_v<decltype(&T::DeletingDestructor), void* (T::*)(unsigned)>,
                "the class declares no deleting destructor of its own (KIV_DELETING_DESTRUCTOR)");
  if (object != nullptr) object->DeletingDestructor(kivDelete_Free);
#else
  delete object;
#endif
}
