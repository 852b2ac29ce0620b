// The JSON tree of this library and of the glTF loader compiled into it, and the memory it
// is torn down with.
//
// The JSON library destroys a non-empty array or object by first moving its descendants
// onto a vector of its own, from a destructor. When that vector's allocation fails, the
// exception leaves a destructor and the process ends: a load or save that runs out of
// memory while it builds, or just after it built, a tree would abort the engine. So the
// tree type here has an allocator of its own for its nodes, which gives its teardown
// vector a type of its own too: std::allocator<Json>, specialised below, takes that
// vector's memory from the heap and, when the heap refuses, from a reserve set aside on
// the thread before the tree is built (JsonTeardownReserve).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

namespace rxmodel {

// Plain heap memory for the tree's nodes, under a type of this library's own.
template <class T>
struct JsonNodeAllocator {
  using value_type = T;
  JsonNodeAllocator() = default;
  template <class U>
  JsonNodeAllocator(const JsonNodeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }
  friend bool operator==(const JsonNodeAllocator&, const JsonNodeAllocator&) noexcept { return true; }
};

using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, double,
                                  JsonNodeAllocator>;

// While one lives, the teardown of trees of up to `values` values on this thread cannot
// run out of memory. Construction throws std::bad_alloc when the reserve itself cannot be
// had, before any tree exists. Reserves nest; the innermost serves.
class JsonTeardownReserve {
 public:
  explicit JsonTeardownReserve(std::size_t values);
  ~JsonTeardownReserve();
  JsonTeardownReserve(const JsonTeardownReserve&) = delete;
  JsonTeardownReserve& operator=(const JsonTeardownReserve&) = delete;

  // The teardown vector's memory: the heap's, or the innermost reserve's.
  static Json* Allocate(std::size_t n);
  static void Deallocate(Json* p) noexcept;

 private:
  unsigned char* base_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::size_t live_ = 0;  // blocks handed out and not yet given back; at 0 the reserve is whole again
  JsonTeardownReserve* outer_;
};

}  // namespace rxmodel

// Only the JSON library's teardown makes vectors of rxmodel::Json with the standard
// allocator (the tree's own arrays use JsonNodeAllocator).
template <>
class std::allocator<rxmodel::Json> {
 public:
  using value_type = rxmodel::Json;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;
  constexpr allocator() noexcept = default;
  template <class U>
  constexpr allocator(const allocator<U>&) noexcept {}
  rxmodel::Json* allocate(std::size_t n) { return rxmodel::JsonTeardownReserve::Allocate(n); }
  void deallocate(rxmodel::Json* p, std::size_t) noexcept { rxmodel::JsonTeardownReserve::Deallocate(p); }
  friend bool operator==(const allocator&, const allocator&) noexcept { return true; }
};
