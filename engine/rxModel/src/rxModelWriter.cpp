// An instance written as glTF 2.0 with its buffer embedded: geometry, material colour,
// tags as nodes with their placements, tag matrices in the tag nodes' extras.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kivFileCheck.h"
#include "rxModelFiles.h"
#include "rxModelGltf.h"
#include "rxModelText.h"
#include "rxVector3.h"

namespace rxmodel {

namespace {

using Vec3 = rxvector::Vec3<float>;

std::string FileStem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

int AddView(tinygltf::Model* m, const void* bytes, size_t size, int target) {
  std::vector<unsigned char>& data = m->buffers[0].data;
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = data.size();
  view.byteLength = size;
  view.target = target;
  const auto* p = static_cast<const unsigned char*>(bytes);
  data.insert(data.end(), p, p + size);
  m->bufferViews.push_back(view);
  return static_cast<int>(m->bufferViews.size() - 1);
}

int AddAccessor(tinygltf::Model* m, int view, int componentType, int type, size_t count) {
  tinygltf::Accessor a;
  a.bufferView = view;
  a.componentType = componentType;
  a.type = type;
  a.count = count;
  m->accessors.push_back(a);
  return static_cast<int>(m->accessors.size() - 1);
}

// glTF normals are unit vectors (to a few parts in a thousand, as the validator allows).
// Those that are keep their bits; others are scaled to unit length, and a zero one (a
// vertex that only degenerate triangles use) points along +z.
std::vector<float> UnitNormals(const std::vector<float>& normals) {
  std::vector<float> out = normals;
  for (size_t i = 0; i < out.size(); i += 3) {
    const Vec3 n = rxvector::At(&out[i]);
    if (std::fabs(rxvector::Length(n) - 1.0f) <= 1e-3f) continue;
    const Vec3 unit = rxvector::Normalized(n, Vec3{0, 0, 1});
    out[i] = unit.x;
    out[i + 1] = unit.y;
    out[i + 2] = unit.z;
  }
  return out;
}

std::vector<double> ToDoubles(const Matrix& m) { return std::vector<double>(m.begin(), m.end()); }

tinygltf::Model Document(const Instance& inst, const std::string& stem) {
  const Model& model = *inst.model;
  tinygltf::Model m;
  m.asset.version = "2.0";
  m.asset.generator = "actTower rxModel";

  tinygltf::Node body;
  body.name = stem;
  if (model.VertexCount() > 0) {
    m.buffers.emplace_back();
    const uint32_t vertices = model.VertexCount();
    const int positions = AddAccessor(
        &m, AddView(&m, model.positions.data(), model.positions.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER),
        TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
    m.accessors[size_t(positions)].minValues.assign(model.boxMin.begin(), model.boxMin.end());
    m.accessors[size_t(positions)].maxValues.assign(model.boxMax.begin(), model.boxMax.end());
    const std::vector<float> normals = UnitNormals(model.normals);

    tinygltf::Material material;
    material.name = stem;
    material.pbrMetallicRoughness.baseColorFactor.assign(model.color.begin(), model.color.end());
    material.pbrMetallicRoughness.metallicFactor = 0.0;
    material.pbrMetallicRoughness.roughnessFactor = 0.75;
    m.materials.push_back(material);

    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = positions;
    // Points are not lit: only triangles carry normals.
    if (!model.indices.empty())
      primitive.attributes["NORMAL"] =
          AddAccessor(&m, AddView(&m, normals.data(), normals.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER),
                      TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
    primitive.material = 0;
    // Vertices that no triangle uses are points: a triangle list must use them in threes.
    primitive.mode = model.indices.empty() ? TINYGLTF_MODE_POINTS : TINYGLTF_MODE_TRIANGLES;
    if (!model.indices.empty())
      primitive.indices = AddAccessor(&m,
                                      AddView(&m, model.indices.data(), model.indices.size() * sizeof(uint32_t),
                                              TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, model.indices.size());
    tinygltf::Mesh mesh;
    mesh.name = stem;
    mesh.primitives.push_back(primitive);
    m.meshes.push_back(mesh);
    m.buffers[0].name = stem;
    body.mesh = 0;
  }
  m.nodes.push_back(body);
  for (size_t i = 0; i < inst.tags.size(); ++i) {
    const TagShape& tag = model.tags[i];
    const Matrix& matrix = inst.tags[i].matrix;
    tinygltf::Node node;
    node.name = tag.name;
    if (tag.placement != kIdentity) node.matrix = ToDoubles(tag.placement);
    if (matrix != kIdentity) {
      std::vector<tinygltf::Value> values;
      for (float f : matrix) values.emplace_back(static_cast<double>(f));
      tinygltf::Value::Object extras;
      extras[kTagMatrixKey] = tinygltf::Value(values);
      node.extras = tinygltf::Value(extras);
    }
    m.nodes.push_back(node);
  }
  tinygltf::Scene scene;
  for (size_t i = 0; i < m.nodes.size(); ++i) scene.nodes.push_back(static_cast<int>(i));
  m.scenes.push_back(scene);
  m.defaultScene = 0;
  return m;
}

bool WriteAll(int fd, const std::string& bytes, const std::string& path, std::string* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Format("cannot write '%s': %s", path.c_str(), std::strerror(errno));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool SaveGltf(const Instance& inst, const std::string& path, std::string* error) {
  // Whatever holds the name now is replaced only if it is a regular file.
  if (!kivFile_CheckKind(path, kivFileKinds::Regular, error)) return false;
  tinygltf::Model m = Document(inst, FileStem(path));
  std::ostringstream text;
  tinygltf::TinyGLTF writer;
  if (!writer.WriteGltfSceneToStream(&m, text, true, EndsWith(path, ".glb"))) {
    *error = "the glTF writer failed";
    return false;
  }
  const std::string bytes = text.str();

  // A new file of our own beside the target, renamed over it when complete, so that a
  // reader never sees half a model and no special file is ever written into.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = Format("cannot create a temporary file beside '%s': %s", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = WriteAll(fd, bytes, temp, error);
  if (ok && (fchmod(fd, 0644) != 0 || fsync(fd) != 0)) {
    *error = Format("cannot write '%s': %s", temp.c_str(), std::strerror(errno));
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *error = Format("cannot write '%s': %s", temp.c_str(), std::strerror(errno));
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = Format("cannot replace '%s': %s", path.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace rxmodel
