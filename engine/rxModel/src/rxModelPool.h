// The live model instances. Each lives in a slot of a block of its own kind, not on the heap
// one by one: a handle is known when it points at a slot that holds an instance, which a
// search over the blocks tells, so that an engine's stale or made-up handle is refused
// without a set of every live instance (a hash node and the heap's header for each of a
// million towers' six instances, and a hash for every call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rxModelInstance.h"

namespace rxmodel {

class InstancePool {
 public:
  InstancePool() = default;
  InstancePool(const InstancePool&) = delete;
  InstancePool& operator=(const InstancePool&) = delete;

  // A new instance of `model`; std::bad_alloc when memory runs out (nothing is then kept).
  Instance* Make(std::shared_ptr<const Model> model);
  // Ends `instance`, one that Make gave and that lives; its slot is used again.
  void Destroy(Instance* instance) noexcept;
  // The live instance `handle` points at, or null.
  Instance* Find(const void* handle) const noexcept;

 private:
  struct Block {
    std::uintptr_t base;           // the first slot's address
    size_t slots;                  // how many it holds
    std::vector<uint64_t> live;    // a bit for each slot
  };
  union Slot {
    Slot() {}
    ~Slot() {}
    Instance instance;
    Slot* nextFree;
  };
  // The block holding `p` and the slot's index there, or false.
  bool Locate(std::uintptr_t p, const Block** block, size_t* index) const noexcept;
  Slot* Take();

  std::vector<Block> blocks_;  // ordered by address; never freed: slots are used again
  Slot* free_ = nullptr;       // slots given back, linked through themselves
  size_t carved_ = 0;          // slots of the newest block handed out so far
  size_t newest_ = 0;          // that block's place in blocks_
};

}  // namespace rxmodel
