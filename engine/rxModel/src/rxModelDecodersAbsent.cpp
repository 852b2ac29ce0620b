// The build without the decoders of compressed meshes (Windows: Debian has no MinGW build
// of either library). A file that uses one is refused by the extension's name; the rest of
// the model library reads it no further.
#include "rxModelGltf.h"
#include "rxModelText.h"

namespace rxmodel {

bool DecodeMeshopt(tinygltf::Model* m, size_t* /*budget*/, std::string* error) {
  for (size_t v = 0; v < m->bufferViews.size(); ++v) {
    for (const char* name : {kMeshoptExtension, kMeshoptKhrExtension}) {
      if (m->bufferViews[v].extensions.count(name) == 0) continue;
      *error = Format("%s: buffer view %zu is compressed, and this build has no decoder for it", name, v);
      return false;
    }
  }
  return true;
}

bool DecodeDraco(tinygltf::Model* m, size_t* /*budget*/, std::string* error) {
  for (size_t i = 0; i < m->meshes.size(); ++i) {
    for (size_t j = 0; j < m->meshes[i].primitives.size(); ++j) {
      if (m->meshes[i].primitives[j].extensions.count(kDracoExtension) == 0) continue;
      *error = Format("%s: mesh %zu primitive %zu is compressed, and this build has no decoder for it",
                      kDracoExtension, i, j);
      return false;
    }
  }
  return true;
}

}  // namespace rxmodel
