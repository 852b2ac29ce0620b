// Many towers at once, in a square grid: the --grid option and the settings panel's spawn.
#pragma once

#include <string>

#include "scene.h"

namespace towerview {

// Spawns `count` towers in a square grid beside the ones there, all or none: false with the
// reason when the scene refuses one, and then none of them stays.
bool SpawnGrid(towerhost::Scene& scene, int count, std::string* error);

}  // namespace towerview
