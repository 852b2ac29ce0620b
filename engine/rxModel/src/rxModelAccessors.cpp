// Accessors after parsing: every index, offset, stride and count is checked before a byte
// of geometry is read; sparse substitutions are applied with the same checks.
#include <algorithm>
#include <cstring>

#include "rxModelGltf.h"
#include "rxModelText.h"

namespace rxmodel {

namespace {

// Bytes per component. An unknown type gives 0, but ReadAccessor asks only after ElementTypeFits
// has matched the component type against a rule's list, and the sparse index type is checked
// before its size is taken.
size_t ComponentSize(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// Copies rather than casts because a stride or offset taken from the file can leave `p` at any
// alignment within the buffer.
template <class T>
T Load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// One component as glTF defines its value; normalized integers map onto 0..1 or -1..1.
double Component(const unsigned char* p, int componentType, bool normalized) {
  // The signed cases clamp at -1 because the most negative integer lies one step past it: a BYTE
  // of -128 gives -128/127 ≈ -1.0079, which becomes -1.0. The default case reads FLOAT, the one
  // remaining type any rule admits.
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const double v = Load<int8_t>(p);
      return normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      const double v = Load<int16_t>(p);
      return normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      const double v = Load<uint16_t>(p);
      return normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      const double v = Load<uint32_t>(p);
      return normalized ? v / 4294967295.0 : v;
    }
    default:
      return Load<float>(p);
  }
}

// A run of `count` elements of `elementSize` bytes, `stride` apart, in a buffer view.
struct Span {
  // First element's first byte; each further element is `stride` bytes on.
  const unsigned char* base = nullptr;
  size_t stride = 0;
};

// Checks that `count` elements from `byteOffset` in buffer view `viewIndex` lie inside
// the view and its buffer. A view's own stride applies when `useViewStride` is set.
bool ViewSpan(const tinygltf::Model& m, int viewIndex, uint64_t byteOffset, size_t count, size_t elementSize,
              bool useViewStride, const std::string& what, Span* span, std::string* error) {
  // The view and its buffer are checked before any arithmetic uses their offsets or lengths.
  if (viewIndex < 0 || size_t(viewIndex) >= m.bufferViews.size()) {
    *error = Format("%s names buffer view %d, which does not exist", what.c_str(), viewIndex);
    return false;
  }
  const tinygltf::BufferView& bv = m.bufferViews[size_t(viewIndex)];
  if (bv.buffer < 0 || size_t(bv.buffer) >= m.buffers.size()) {
    *error = Format("buffer view %d names buffer %d, which does not exist", viewIndex, bv.buffer);
    return false;
  }
  const std::vector<unsigned char>& data = m.buffers[size_t(bv.buffer)].data;
  // Written as a subtraction so that offset plus length cannot wrap around; the subtraction cannot
  // underflow because the first test has already ensured byteOffset ≤ size.
  if (bv.byteOffset > data.size() || bv.byteLength > data.size() - bv.byteOffset) {
    *error = Format("buffer view %d reaches past the end of buffer %d (%zu bytes)", viewIndex, bv.buffer,
                    data.size());
    return false;
  }
  // Only dense accessor data honours a view's byteStride; sparse arrays and whole-view reads pass
  // false and are packed at one element per `elementSize`.
  const size_t stride = useViewStride && bv.byteStride != 0 ? bv.byteStride : elementSize;
  if (stride < elementSize) {
    *error = Format("buffer view %d has a stride of %zu bytes, less than one element of %s", viewIndex, stride,
                    what.c_str());
    return false;
  }
  // The last element needs only `elementSize` bytes, not a full stride: 3 elements of 12 bytes,
  // stride 16, offset 4 end at 2·16+12+4 = 48, which must not exceed byteLength. Each step is
  // overflow-checked, and a count of 0 reads nothing, so it needs no bound.
  if (count > 0) {
    uint64_t end = 0;
    if (__builtin_mul_overflow(uint64_t(count - 1), uint64_t(stride), &end) ||
        __builtin_add_overflow(end, uint64_t(elementSize), &end) || __builtin_add_overflow(end, byteOffset, &end) ||
        end > bv.byteLength) {
      *error = Format("%s reaches past the end of buffer view %d", what.c_str(), viewIndex);
      return false;
    }
  }
  // Lies inside the buffer by the checks above, even when nothing will be read from it.
  span->base = data.data() + bv.byteOffset + byteOffset;
  span->stride = stride;
  return true;
}

}  // namespace

// Besides type and component type, normalization must agree: a float is never normalized,
// kRequired demands it of integers (a NORMAL of BYTE must be normalized), and kRefused forbids it;
// a rule with neither accepts both.
bool ElementTypeFits(const tinygltf::Model& m, int index, const AccessorRule& rule, std::string* error) {
  if (index < 0 || size_t(index) >= m.accessors.size()) {
    *error = Format("%s accessor %d does not exist", rule.what, index);
    return false;
  }
  const tinygltf::Accessor& a = m.accessors[size_t(index)];
  const bool integer = a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT;
  if (a.type != rule.type ||
      std::find(rule.componentTypes.begin(), rule.componentTypes.end(), a.componentType) ==
          rule.componentTypes.end() ||
      (integer && rule.normalized == AccessorRule::kRequired && !a.normalized) ||
      (a.normalized && (!integer || rule.normalized == AccessorRule::kRefused))) {
    *error = Format("%s accessor %d has the wrong element type (type %d, component type %d%s)", rule.what, index,
                    a.type, a.componentType, a.normalized ? ", normalized" : "");
    return false;
  }
  return true;
}

// Without KHR_mesh_quantization only float positions pass; with it, four integer types are added,
// and the rule leaves them free to be normalized or not.
AccessorRule PositionRule(bool quantized) {
  AccessorRule rule{"POSITION", TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT}};
  if (quantized)
    rule.componentTypes.insert(rule.componentTypes.end(),
                               {TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT});
  return rule;
}

// Integer normals must be normalized, and only signed types are added, so each component maps into
// -1..1.
AccessorRule NormalRule(bool quantized) {
  AccessorRule rule{"NORMAL", TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT}, AccessorRule::kRequired};
  if (quantized)
    rule.componentTypes.insert(rule.componentTypes.end(),
                               {TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT});
  return rule;
}

// Unsigned and never normalized, so Component returns each index's integer value unchanged.
AccessorRule IndicesRule() {
  return {"indices",
          TINYGLTF_TYPE_SCALAR,
          {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
           TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
          AccessorRule::kRefused};
}

namespace {

// Integer components KHR_mesh_quantization adds to a float attribute, normalized or not.
AccessorRule WithQuantized(AccessorRule rule, bool quantized, std::vector<int> types) {
  // The added types inherit the rule's normalization setting, so the morph-target and instance
  // rules differ only in which types they add.
  if (quantized) rule.componentTypes.insert(rule.componentTypes.end(), types.begin(), types.end());
  return rule;
}

}  // namespace

AccessorRule TargetPositionRule(bool quantized) {
  return WithQuantized({"morph target POSITION", TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT}}, quantized,
                       {TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT});
}

AccessorRule TargetNormalRule(bool quantized) {
  return WithQuantized(
      {"morph target NORMAL", TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT}, AccessorRule::kRequired}, quantized,
      {TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT});
}

// Normalization is refused because joint components are indices and must be read as whole numbers.
AccessorRule JointsRule() {
  return {"JOINTS",
          TINYGLTF_TYPE_VEC4,
          {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
          AccessorRule::kRefused};
}

// Integer weights must be normalized so that they read as fractions from 0 to 1.
AccessorRule WeightsRule() {
  return {"WEIGHTS",
          TINYGLTF_TYPE_VEC4,
          {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
          AccessorRule::kRequired};
}

AccessorRule InverseBindRule() {
  return {"inverseBindMatrices", TINYGLTF_TYPE_MAT4, {TINYGLTF_COMPONENT_TYPE_FLOAT}};
}

AccessorRule InstanceTranslationRule(bool quantized) {
  return WithQuantized({"instance TRANSLATION", TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT}}, quantized,
                       {TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT});
}

AccessorRule InstanceRotationRule() {
  return {"instance ROTATION",
          TINYGLTF_TYPE_VEC4,
          {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT},
          AccessorRule::kRequired};
}

AccessorRule InstanceScaleRule(bool quantized) {
  return WithQuantized({"instance SCALE", TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT}}, quantized,
                       {TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT});
}

// Only a listed requirement enables the quantized types; extensionsUsed alone does not.
bool Quantized(const tinygltf::Model& m) {
  return std::find(m.extensionsRequired.begin(), m.extensionsRequired.end(), "KHR_mesh_quantization") !=
         m.extensionsRequired.end();
}

namespace {

// Reads the accessor into `components` values per element, of type T.
template <class T>
bool ReadAccessor(const tinygltf::Model& m, int index, const AccessorRule& rule, size_t maxCount,
                  std::vector<T>* out, std::string* error) {
  if (index < 0 || size_t(index) >= m.accessors.size()) {
    *error = Format("%s accessor %d does not exist", rule.what, index);
    return false;
  }
  // The index check above makes the lookup safe; this also checks the element type against the
  // rule.
  if (!ElementTypeFits(m, index, rule, error)) return false;
  const tinygltf::Accessor& a = m.accessors[size_t(index)];
  const std::string what = Format("%s accessor %d", rule.what, index);
  // Checked before `assign`, so an accessor's declared count cannot force a large allocation.
  if (a.count > maxCount) {
    *error = Format("%s has %zu elements, more than %zu", what.c_str(), a.count, maxCount);
    return false;
  }
  // Every component type that passes the rules has a nonzero size, so `elementSize` is never 0.
  const size_t components = size_t(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type)));
  const size_t componentSize = ComponentSize(a.componentType);
  const size_t elementSize = components * componentSize;
  // Zero-filled first, so an accessor without a buffer view yields zeros, as glTF defines.
  out->assign(a.count * components, T(0));
  auto readElement = [&](const unsigned char* p, size_t element) {
    for (size_t c = 0; c < components; ++c)
      (*out)[element * components + c] = static_cast<T>(Component(p + c * componentSize, a.componentType, a.normalized));
  };
  // Without a buffer view the elements are zeros, unless sparse values replace them.
  if (a.bufferView >= 0) {
    Span dense;
    if (!ViewSpan(m, a.bufferView, a.byteOffset, a.count, elementSize, true, what, &dense, error)) return false;
    // ViewSpan bounded element `a.count - 1` plus one element, so each `i * stride` read stays
    // inside the view.
    for (size_t i = 0; i < a.count; ++i) readElement(dense.base + i * dense.stride, i);
  } else if (a.byteOffset != 0) {
    *error = Format("%s has a byte offset but no buffer view", what.c_str());
    return false;
  }
  // A dense-only accessor is complete at this point.
  if (!a.sparse.isSparse) return true;

  const auto& sparse = a.sparse;
  // Allows from one to `a.count` substitutions; zero is refused rather than treated as none.
  if (sparse.count < 1 || size_t(sparse.count) > a.count) {
    *error = Format("%s has %d sparse elements for %zu elements", what.c_str(), sparse.count, a.count);
    return false;
  }
  const int indexType = sparse.indices.componentType;
  if (indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
      indexType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
    *error = Format("%s has sparse indices of component type %d", what.c_str(), indexType);
    return false;
  }
  // Rejected while the offsets are still signed, before they are converted to uint64_t.
  if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0) {
    *error = Format("%s has a negative sparse byte offset", what.c_str());
    return false;
  }
  const size_t count = size_t(sparse.count);
  Span indices, values;
  // Both sparse arrays are packed (no view stride), with `count` entries each.
  if (!ViewSpan(m, sparse.indices.bufferView, uint64_t(sparse.indices.byteOffset), count, ComponentSize(indexType),
                false, what + " (sparse indices)", &indices, error) ||
      !ViewSpan(m, sparse.values.bufferView, uint64_t(sparse.values.byteOffset), count, elementSize, false,
                what + " (sparse values)", &values, error))
    return false;
  for (size_t i = 0; i < count; ++i) {
    // Read through double, which holds every UNSIGNED_INT value exactly, so the comparison below
    // sees the true index.
    const double target = Component(indices.base + i * indices.stride, indexType, false);
    // Checking before the write keeps every substitution inside `out`; a repeated index is
    // allowed, and the later value overwrites the earlier one.
    if (target >= double(a.count)) {
      *error = Format("%s has sparse index %.0f, out of range for %zu elements", what.c_str(), target, a.count);
      return false;
    }
    // Applied after the dense read, so sparse values replace dense or zero elements.
    readElement(values.base + i * values.stride, size_t(target));
  }
  return true;
}

}  // namespace

// The float form of ReadAccessor; callers choose the rule and therefore which attribute is being
// read.
bool ReadFloats(const tinygltf::Model& m, int index, const AccessorRule& rule, size_t maxCount,
                std::vector<float>* out, std::string* error) {
  return ReadAccessor(m, index, rule, maxCount, out, error);
}

// Checks the whole view as a single element of its own length. An out-of-range `view` gives a
// length of 0, but ViewSpan then reports the missing view before any length is used. A view of
// length 0 passes, since its one element is empty.
bool ViewBytes(const tinygltf::Model& m, int view, const unsigned char** data, size_t* size, std::string* error) {
  const size_t length = view >= 0 && size_t(view) < m.bufferViews.size() ? m.bufferViews[size_t(view)].byteLength : 0;
  Span span;
  if (!ViewSpan(m, view, 0, 1, length, false, Format("buffer view %d", view), &span, error)) return false;
  *data = span.base;
  *size = length;
  return true;
}

// Every admitted index type is unsigned and at most 32 bits, so converting through double to
// uint32_t is exact.
bool ReadIndices(const tinygltf::Model& m, int index, size_t maxCount, std::vector<uint32_t>* out,
                 std::string* error) {
  return ReadAccessor(m, index, IndicesRule(), maxCount, out, error);
}

}  // namespace rxmodel
