/*
 * Adds count actors in a square grid beside the existing ones, all or nothing. It refuses counts
 * that would pass kMaxTowers, and on a failed spawn or an allocation failure removes every actor
 * it made before reporting or rethrowing.
 */
#include "viewGrid.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "progress.h"
#include "saveFile.h"

namespace towerview {

bool SpawnGrid(towerhost::Scene& scene, int count, std::string* error) {
  const size_t before = scene.Towers().size();
  // Written as a subtraction so before + count cannot overflow.
  if (static_cast<size_t>(count) > towerhost::kMaxTowers - before) {
    *error = "a grid of " + scene.Count(static_cast<size_t>(count)) + " beside the " + std::to_string(before) +
             " there would pass the most a scene holds, " + std::to_string(towerhost::kMaxTowers);
    return false;
  }
  // Beyond the towers there, in +z, so the grid does not stand in the row.
  float front = 0.0f;
  // One spacing beyond the largest z, or 0 when the scene is empty.
  for (const auto& t : scene.Towers()) front = std::max(front, t.position.z + towerhost::kTowerSpacing);
  // For count 10, side is 4: index 9 lands in column 1 of row 2.
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  towerhost::Progress progress(std::string("creating ") + scene.Noun() + "s", static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    progress.Done(static_cast<size_t>(i));
    const MXVECTOR3 at{static_cast<float>(i % side) * towerhost::kTowerSpacing, 0.0f,
                       front + static_cast<float>(i / side) * towerhost::kTowerSpacing};
    bool made = false;
    try {
      made = scene.Spawn(at, error) >= 0;
    } catch (const std::bad_alloc&) {
      // Only actors added since the call began are removed.
      scene.RemoveNewest(scene.Towers().size() - before);
      throw;
    }
    if (!made) {
      scene.RemoveNewest(scene.Towers().size() - before);
      *error = std::string(scene.Noun()) + " " + std::to_string(i + 1) + " of the grid: " + *error + "; none of the grid was made";
      return false;
    }
  }
  return true;
}

}  // namespace towerview
