// What the guard zones of a saved state block cost beside the block's own calls. Guarded is a
// host's save of one actor (kivActorState_Save: GetDataSize and SaveData through
// kivPluginCall, the zones checked, the block copied out); Bare is the same two calls
// through kivPluginCall into a plain buffer, the block copied out alike. Ratio times both
// alternately in one run and reports Guarded over Bare: the zones' share is what exceeds 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "actActor.h"
#include "kivActorState.h"

namespace {

// An actor with the tower's state: a matrix of its own before the actor base's block.
class StateActor : public kivActor {
 public:
  using kivActor::kivActor;
  DWORD GetDataSize() override { return sizeof own + kivActor::GetDataSize(); }
  void SaveData(unsigned char** cursor) override {
    std::memcpy(*cursor, own, sizeof own);
    *cursor += sizeof own;
    kivActor::SaveData(cursor);
  }

 private:
  float own[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

class StateClass : public kivActorClass {
 public:
  kivObj* CreateObj() override { return nullptr; }
};

struct Fixture {
  StateClass actorClass;
  StateActor actor{&actorClass};
  std::vector<unsigned char> scratch, buffer, block;

  void Guarded() {
    const std::string refused = kivActorState_Save(actor, &block, &scratch);
    benchmark::DoNotOptimize(refused.data());
  }
  void Bare() {
    const size_t size = kivPluginCall("an actor's GetDataSize", [&] { return actor.GetDataSize(); });
    buffer.resize(size);
    unsigned char* cursor = buffer.data();
    kivPluginCall("an actor's SaveData", [&] { actor.SaveData(&cursor); });
    block.assign(buffer.data(), buffer.data() + size);
    benchmark::DoNotOptimize(block.data());
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_Guarded(benchmark::State& state) {
  for (auto _ : state) TheFixture().Guarded();
  state.counters["bytes"] = static_cast<double>(TheFixture().block.size());
}

void BM_Bare(benchmark::State& state) {
  for (auto _ : state) TheFixture().Bare();
}

void BM_Ratio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration guarded{}, bare{};
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) TheFixture().Guarded();
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) TheFixture().Bare();
    guarded += t1 - t0;
    bare += Clock::now() - t1;
  }
  state.counters["guarded/bare"] = std::chrono::duration<double>(guarded) / std::chrono::duration<double>(bare);
}

}  // namespace

BENCHMARK(BM_Guarded);
BENCHMARK(BM_Bare);
BENCHMARK(BM_Ratio);

BENCHMARK_MAIN();
