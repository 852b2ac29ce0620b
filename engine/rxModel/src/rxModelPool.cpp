// The live model instances, in blocks of slots.
#include "rxModelPool.h"

#include <algorithm>
#include <new>
#include <utility>

namespace rxmodel {

namespace {

// Blocks grow from a few pages to 64K slots (4 MB): a few thousand instances take little,
// a million towers' some two hundred blocks.
constexpr size_t kFirstSlots = 256, kMostSlots = 65536;

}  // namespace

// The blocks are kept in address order, so upper_bound finds the first block starting above p, and
// only the block before it can hold p; a p below every base is refused.
bool InstancePool::Locate(std::uintptr_t p, const Block** block, size_t* index) const noexcept {
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), p,
                                      [](std::uintptr_t at, const Block& b) { return at < b.base; });
  if (after == blocks_.begin()) return false;
  const Block& b = *(after - 1);
  const std::uintptr_t offset = p - b.base;
  // p must be the exact start of a slot inside that block: a pointer into the middle of a slot, or
  // at or past its last slot, gives false.
  if (offset % sizeof(Slot) != 0 || offset / sizeof(Slot) >= b.slots) return false;
  *block = &b;
  *index = offset / sizeof(Slot);
  return true;
}

InstancePool::Slot* InstancePool::Take() {
  if (free_ != nullptr) {
    Slot* slot = free_;
    free_ = slot->nextFree;
    return slot;
  }
  // A block is carved only when no freed slot waits; block sizes double (256, 512, 1024, ...)
  // until they reach 65536 slots.
  if (blocks_.empty() || carved_ == blocks_[newest_].slots) {
    const size_t slots = blocks_.empty() ? kFirstSlots : std::min(2 * blocks_[newest_].slots, kMostSlots);
    // The reserve, the live bitmap and the raw allocation can each throw, and they all happen
    // before the insert, so a failure leaves no block half recorded.
    blocks_.reserve(blocks_.size() + 1);
    // One bit per slot, rounded up to whole words: 256 slots take (256 + 63) / 64 = 4 words.
    std::vector<uint64_t> live((slots + 63) / 64, 0);
    auto* memory = static_cast<Slot*>(::operator new(slots * sizeof(Slot)));
    const auto base = reinterpret_cast<std::uintptr_t>(memory);
    const auto at = std::upper_bound(blocks_.begin(), blocks_.end(), base,
                                     [](std::uintptr_t p, const Block& b) { return p < b.base; });
    // A new block can land anywhere in address order, so newest_ is its index there, not the
    // vector's end.
    newest_ = size_t(at - blocks_.begin());
    blocks_.insert(at, Block{base, slots, std::move(live)});  // room reserved: cannot throw
    carved_ = 0;
  }
  return reinterpret_cast<Slot*>(blocks_[newest_].base) + carved_++;
}

Instance* InstancePool::Make(std::shared_ptr<const Model> model) {
  Slot* slot = Take();
  try {
    new (&slot->instance) Instance(std::move(model));
  } catch (...) {
    // A throwing constructor gives the slot back to the free list, and the pool keeps no instance
    // for it.
    slot->nextFree = free_;
    free_ = slot;
    throw;
  }
  const Block* block = nullptr;
  size_t index = 0;
  Locate(reinterpret_cast<std::uintptr_t>(slot), &block, &index);
  // The live bit is set only after construction succeeds, so Find never accepts a half-built
  // instance.
  const_cast<Block*>(block)->live[index / 64] |= uint64_t(1) << (index % 64);
  return &slot->instance;
}

void InstancePool::Destroy(Instance* instance) noexcept {
  const Block* block = nullptr;
  size_t index = 0;
  if (!Locate(reinterpret_cast<std::uintptr_t>(instance), &block, &index)) return;
  // Clearing the bit first makes Find refuse this handle from now on.
  const_cast<Block*>(block)->live[index / 64] &= ~(uint64_t(1) << (index % 64));
  // The instance is a member of the union, so its address is the slot's; after destruction the
  // slot holds only the free-list link.
  Slot* slot = reinterpret_cast<Slot*>(instance);
  instance->~Instance();
  slot->nextFree = free_;
  free_ = slot;
}

Instance* InstancePool::Find(const void* handle) const noexcept {
  const Block* block = nullptr;
  size_t index = 0;
  if (handle == nullptr || !Locate(reinterpret_cast<std::uintptr_t>(handle), &block, &index) ||
      (block->live[index / 64] >> (index % 64) & 1) == 0)
    return nullptr;
  return reinterpret_cast<Instance*>(const_cast<void*>(handle));
}

}  // namespace rxmodel
