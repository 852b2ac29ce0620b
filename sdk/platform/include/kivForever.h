// An object that lives from its first use to the end of the process and is never destroyed,
// since other libraries' exit-time code may still reach it, made in storage of its own: a
// first use that comes when memory has run out (an engine's first call into a library, say)
// cannot fail for it, as long as constructing T from `args` takes no memory either.
#pragma once

#include <new>
#include <utility>

// The one object of type T that `Tag`, a type of the caller's own, names: two uses of one
// type with two tags are two objects. `args` construct it on the first use only.
template <class T, class Tag, class... Args>
T& kivForever(Args&&... args) {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const made = new (storage) T(std::forward<Args>(args)...);
  return *made;
}
