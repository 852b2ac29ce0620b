// Large draw lists are drawn in instanced calls per geometry: the picture and the figures
// must be those of the same list drawn entry by entry.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <list>
#include <vector>

#include "renderTestSupport.h"

namespace {

using rendertest::Axis;
using rendertest::Box;
using rendertest::Draw;
using rendertest::HandMesh;
using towerrender::Image;

class RenderInstanced : public rendertest::HandScene<320, 180> {
 protected:
  // The list drawn entry by entry, then as the renderer draws a list of its length, seen from
  // `eye` towards `target`: both pictures and their figures.
  struct BothWays {
    Image one, all;
    towerrender::FrameStats single, instanced;
  };
  BothWays DrawBothWays(const std::vector<kivQModelDraw>& draws, const std::array<float, 3>& eye,
                        const std::array<float, 3>& target) {
    towerrender::Camera camera;
    std::copy(eye.begin(), eye.end(), camera.eye);
    std::copy(target.begin(), target.end(), camera.target);
    BothWays both;
    renderer_->SetInstancingThreshold(std::numeric_limits<size_t>::max());
    both.one = Render(draws, camera, &both.single);
    renderer_->SetInstancingThreshold(towerrender::Renderer::kDefaultInstancingThreshold);
    both.all = Render(draws, camera, &both.instanced);
    return both;
  }
};

TEST_F(RenderInstanced, InstancedListDrawsTheSamePictureAsEntryByEntry) {
  const float lo[3] = {-0.4f, 0, -0.4f}, hi[3] = {0.4f, 1.5f, 0.4f};
  const float flatHi[3] = {0.4f, 0.5f, 0.4f};
  const HandMesh red = Box(lo, hi, 0.8f, 0.15f, 0.12f), blue = Box(lo, flatHi, 0.2f, 0.3f, 0.9f);
  HandMesh broken = red;
  broken.indices[4] = 99;  // past the last vertex: skipped either way
  // Many handles share each mesh, as model instances share their file's geometry.
  static std::array<int, 700> handles;
  std::vector<kivQModelDraw> draws;
  for (size_t i = 0; i < handles.size(); ++i) {
    void* handle = &handles[i];
    meshes_.byHandle[handle] = i % 7 == 3 ? &broken : i % 2 ? &blue : &red;
    const float x = static_cast<float>(i % 35) - 17.0f, z = -static_cast<float>(i / 35) * 1.5f;
    draws.push_back(Draw(handle, x, 0, z, Axis::Y, static_cast<float>(i * 13 % 90)));
  }
  draws.push_back(Draw(nullptr, 0, 0, 0));
  ASSERT_GE(draws.size(), towerrender::Renderer::kDefaultInstancingThreshold);
  const auto [one, all, single, instanced] = DrawBothWays(draws, {0, 12, 14}, {0, 0, -12});

  EXPECT_EQ(instanced.draws, single.draws);
  EXPECT_EQ(instanced.triangles, single.triangles);
  EXPECT_EQ(instanced.skipped, single.skipped);
  EXPECT_EQ(single.skipped, 101u);  // the broken hundred and the empty handle
  int differing = 0, drawn = 0;
  for (int y = 0; y < one.height; ++y)
    for (int x = 0; x < one.width; ++x) {
      differing += rendertest::MaxChannelDiff(one.at(x, y), all.at(x, y)) > 2 ? 1 : 0;
      drawn += rendertest::IsBackground(all.at(x, y)) ? 0 : 1;
    }
  EXPECT_GT(drawn, one.width * one.height / 10) << "too little drawn to compare";
  EXPECT_EQ(differing, 0);
  rendertest::DumpIfAsked("instanced", all);
}

// A list far longer than one instanced call takes (16384 matrices, so that the buffer the driver
// copies stays small however long the list): drawn in several calls, it gives the picture of
// the same list drawn entry by entry.
TEST_F(RenderInstanced, AListOfManyCallsDrawsTheSamePicture) {
  const float lo[3] = {-0.3f, 0, -0.3f}, hi[3] = {0.3f, 0.6f, 0.3f};
  const HandMesh green = Box(lo, hi, 0.2f, 0.8f, 0.2f);
  static std::array<int, 40000> handles;
  std::vector<kivQModelDraw> draws;
  for (size_t i = 0; i < handles.size(); ++i) {
    meshes_.byHandle[&handles[i]] = &green;
    // Apart, so that no two boxes share a face the two ways could order differently.
    const float x = static_cast<float>(i % 200) * 0.7f - 70.0f, z = -static_cast<float>(i / 200) * 0.7f;
    draws.push_back(Draw(&handles[i], x, 0, z));
  }
  const auto [one, all, single, instanced] = DrawBothWays(draws, {0, 40, 30}, {0, 0, -70});
  EXPECT_EQ(instanced.draws, handles.size());
  EXPECT_EQ(instanced.triangles, single.triangles);
  int differing = 0;
  for (int y = 0; y < one.height; ++y)
    for (int x = 0; x < one.width; ++x) differing += rendertest::MaxChannelDiff(one.at(x, y), all.at(x, y)) > 2 ? 1 : 0;
  EXPECT_EQ(differing, 0);
}

// Instanced lists keep their geometry by mesh: geometry that a frame no longer draws, as
// of models destroyed in between, is freed with that frame.
TEST_F(RenderInstanced, GeometryAFrameDoesNotDrawIsFreed) {
  const float lo[3] = {-0.4f, 0, -0.4f}, hi[3] = {0.4f, 1.5f, 0.4f};
  constexpr size_t kMeshes = 4;
  renderer_->SetInstancingThreshold(2);
  std::list<HandMesh> models;  // every round's, so each round's geometry is new
  static std::array<int, 2 * kMeshes> handles;
  const towerrender::Camera camera;
  for (int r = 0; r < 3; ++r) {
    std::vector<kivQModelDraw> draws;
    meshes_.byHandle.clear();
    for (size_t i = 0; i < kMeshes; ++i) {
      models.push_back(Box(lo, hi, 0.5f, 0.5f, 0.5f));
      for (size_t k = 0; k < 2; ++k) {
        void* handle = &handles[2 * i + k];
        meshes_.byHandle[handle] = &models.back();
        draws.push_back(Draw(handle, static_cast<float>(i), 0, -4.0f * static_cast<float>(k + 1)));
      }
    }
    towerrender::FrameStats stats;
    Render(draws, camera, &stats);
    EXPECT_EQ(stats.draws, 2 * kMeshes);
    EXPECT_EQ(renderer_->cachedMeshCount(), kMeshes) << "round " << r;
  }
  Render(std::vector<kivQModelDraw>(1, Draw(nullptr, 0, 0, 0)), camera);
  EXPECT_EQ(renderer_->cachedMeshCount(), 0u) << "a frame that draws nothing keeps no geometry";
  renderer_->SetInstancingThreshold(towerrender::Renderer::kDefaultInstancingThreshold);
}

}  // namespace
