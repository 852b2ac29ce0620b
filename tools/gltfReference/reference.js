// A glTF reader of its own, to hold the model library's loads against: it parses a file
// with glTF-Transform (which decodes Draco and meshopt data and densifies sparse
// accessors) and does the rest as glTF 2.0 defines it, in double precision:
// the default scene's node tree, morph targets at the node's (else the mesh's) weights,
// skins as joint world matrix times inverse bind matrix, weighted, EXT_mesh_gpu_instancing
// instances, strips and fans, the winding turned under a world matrix of negative
// determinant, and flat normals where a primitive has none.
//
// worldTriangles(path) gives every drawn triangle's three corners in order (scene order,
// then instance, then primitive, then triangle), 6 numbers per corner: position, unit
// normal. `node reference.js MODEL OUT` writes them as little-endian float32.
import fs from 'node:fs';
import path from 'node:path';
import { NodeIO } from '@gltf-transform/core';
import { ALL_EXTENSIONS } from '@gltf-transform/extensions';
import draco3d from 'draco3dgltf';
import { MeshoptDecoder, MeshoptEncoder } from 'meshoptimizer';

// Whether OUT already holds the corpus that `digest` names (OUT/stamp, written by
// `stampCorpus` once it is whole); when it does not, OUT is emptied for a new one.
export function corpusUpToDate(out, digest) {
  const stampFile = path.join(out, 'stamp');
  if (fs.existsSync(stampFile) && fs.readFileSync(stampFile, 'utf8') === digest) return true;
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  return false;
}

export function stampCorpus(out, digest) {
  fs.writeFileSync(path.join(out, 'stamp'), digest);
}

export async function makeIO() {
  await MeshoptDecoder.ready;
  await MeshoptEncoder.ready;
  return new NodeIO().registerExtensions(ALL_EXTENSIONS).registerDependencies({
    'draco3d.decoder': await draco3d.createDecoderModule(),
    'draco3d.encoder': await draco3d.createEncoderModule(),
    'meshopt.decoder': MeshoptDecoder,
    'meshopt.encoder': MeshoptEncoder,
  });
}

// Column-major 4x4 matrices, as glTF stores them: m[c * 4 + r].
export function multiply(a, b) {
  const out = new Array(16).fill(0);
  for (let c = 0; c < 4; c++)
    for (let r = 0; r < 4; r++)
      for (let k = 0; k < 4; k++) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return out;
}

function compose(t, q, s) {
  const [x, y, z, w] = q;
  const rotation = [
    1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
    2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
    2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
    0, 0, 0, 1];
  const out = rotation.slice();
  for (let c = 0; c < 3; c++) for (let r = 0; r < 3; r++) out[c * 4 + r] *= s[c];
  out[12] = t[0], out[13] = t[1], out[14] = t[2];
  return out;
}

function localMatrix(node) {
  // glTF-Transform keeps a node's matrix as translation, rotation and scale.
  return compose(node.getTranslation(), node.getRotation(), node.getScale());
}

function transformPoint(m, p) {
  return [0, 1, 2].map((r) => m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]);
}

// The inverse transpose of the upper 3x3, as cofactors divided by the determinant.
function normalMatrix(m) {
  const a = (r, c) => m[c * 4 + r];
  const cof = (r, c) => {
    const rs = [0, 1, 2].filter((i) => i !== r), cs = [0, 1, 2].filter((i) => i !== c);
    const d = a(rs[0], cs[0]) * a(rs[1], cs[1]) - a(rs[0], cs[1]) * a(rs[1], cs[0]);
    return (r + c) % 2 === 0 ? d : -d;
  };
  const det = a(0, 0) * cof(0, 0) + a(0, 1) * cof(0, 1) + a(0, 2) * cof(0, 2);
  const out = [];
  for (let r = 0; r < 3; r++) out.push([0, 1, 2].map((c) => cof(r, c) / det));
  return { rows: out, det };
}

function transformNormal(nm, n) {
  const v = nm.rows.map((row) => row[0] * n[0] + row[1] * n[1] + row[2] * n[2]);
  return unit(v);
}

function unit(v) {
  const length = Math.hypot(v[0], v[1], v[2]);
  return length > 0 ? v.map((x) => x / length) : [0, 0, 0];
}

function cross(a, b) {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}

function sub(a, b) {
  return [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
}

function element(accessor, i) {
  return accessor.getElement(i, new Array(accessor.getElementSize()).fill(0));
}

// The triangles' vertex indices, with the winding of the primitive's mode.
function triangles(primitive) {
  const mode = primitive.getMode();
  const indices = primitive.getIndices();
  const count = indices ? indices.getCount() : primitive.getAttribute('POSITION').getCount();
  const v = (i) => (indices ? indices.getScalar(i) : i);
  const out = [];
  if (mode === 4) for (let i = 0; i + 2 < count; i += 3) out.push([v(i), v(i + 1), v(i + 2)]);
  else if (mode === 5) for (let i = 0; i + 2 < count; i++) out.push(i % 2 ? [v(i + 1), v(i), v(i + 2)] : [v(i), v(i + 1), v(i + 2)]);
  else if (mode === 6) for (let i = 1; i + 1 < count; i++) out.push([v(0), v(i), v(i + 1)]);
  return out;
}

// Each vertex's morphed position and normal (normal null when the primitive has none).
function morphedVertices(primitive, weights) {
  const position = primitive.getAttribute('POSITION'), normal = primitive.getAttribute('NORMAL');
  const vertices = [];
  for (let i = 0; i < position.getCount(); i++) {
    const p = element(position, i), n = normal ? element(normal, i) : null;
    primitive.listTargets().forEach((target, t) => {
      const w = weights[t] || 0;
      if (w === 0) return;
      const dp = target.getAttribute('POSITION'), dn = target.getAttribute('NORMAL');
      if (dp) element(dp, i).forEach((d, c) => (p[c] += w * d));
      if (dn && n) element(dn, i).forEach((d, c) => (n[c] += w * d));
    });
    vertices.push({ p, n });
  }
  return vertices;
}

// The skinning matrix of each vertex: its joints' matrices weighted, the weights scaled
// to add up to 1 (a vertex without weight follows its first joint).
function skinMatrices(primitive, jointMatrices) {
  const sets = [];
  for (let s = 0; primitive.getAttribute(`JOINTS_${s}`); s++)
    sets.push([primitive.getAttribute(`JOINTS_${s}`), primitive.getAttribute(`WEIGHTS_${s}`)]);
  const out = [];
  for (let i = 0; i < primitive.getAttribute('POSITION').getCount(); i++) {
    const influences = [];
    for (const [joints, weights] of sets) {
      const j = element(joints, i), w = element(weights, i);
      for (let k = 0; k < 4; k++) influences.push([j[k], w[k]]);
    }
    const sum = influences.reduce((total, [, w]) => total + w, 0);
    if (sum > 0) influences.forEach((inf) => (inf[1] /= sum));
    else influences[0][1] = 1;
    const m = new Array(16).fill(0);
    for (const [j, w] of influences) if (w !== 0) jointMatrices[j].forEach((x, e) => (m[e] += w * x));
    out.push(m);
  }
  return out;
}

function instanceMatrices(node) {
  const ext = node.getExtension('EXT_mesh_gpu_instancing');
  if (!ext) return [null];
  const t = ext.getAttribute('TRANSLATION'), r = ext.getAttribute('ROTATION'), s = ext.getAttribute('SCALE');
  const count = (t || r || s).getCount();
  const out = [];
  for (let i = 0; i < count; i++) {
    const q = r ? unit4(element(r, i)) : [0, 0, 0, 1];
    out.push(compose(t ? element(t, i) : [0, 0, 0], q, s ? element(s, i) : [1, 1, 1]));
  }
  return out;
}

function unit4(q) {
  const length = Math.hypot(...q);
  return length > 0 ? q.map((x) => x / length) : [0, 0, 0, 1];
}

function worldOf(node, cache) {
  if (cache.has(node)) return cache.get(node);
  const parent = node.getParentNode();
  const world = parent ? multiply(worldOf(parent, cache), localMatrix(node)) : localMatrix(node);
  cache.set(node, world);
  return world;
}

export function documentTriangles(document) {
  const root = document.getRoot();
  const scene = root.getDefaultScene() || root.listScenes()[0];
  const worlds = new Map();
  const out = [];
  const visit = (node) => {
    const mesh = node.getMesh();
    if (mesh) drawNode(node, mesh, worlds, out);
    node.listChildren().forEach(visit);
  };
  (scene ? scene.listChildren() : []).forEach(visit);
  return out;
}

function drawNode(node, mesh, worlds, out) {
  const world = worldOf(node, worlds);
  const weights = node.getWeights().length ? node.getWeights() : mesh.getWeights();
  const skin = node.getSkin();
  let jointMatrices = null;
  if (skin) {
    const ibm = skin.getInverseBindMatrices();
    jointMatrices = skin.listJoints().map((joint, j) =>
      multiply(worldOf(joint, worlds), ibm ? element(ibm, j) : compose([0, 0, 0], [0, 0, 0, 1], [1, 1, 1])));
  }
  for (const instance of instanceMatrices(node)) {
    const placement = instance ? multiply(world, instance) : world;
    const placementNormals = normalMatrix(placement);
    const mirrored = placementNormals.det < 0;
    for (const primitive of mesh.listPrimitives()) {
      if (![4, 5, 6].includes(primitive.getMode())) continue;
      const vertices = morphedVertices(primitive, weights);
      const skins = skin ? skinMatrices(primitive, jointMatrices) : null;
      const placed = vertices.map(({ p, n }, i) => {
        const m = skins ? skins[i] : placement;
        return { p: transformPoint(m, p), n: n ? transformNormal(skins ? normalMatrix(m) : placementNormals, n) : null };
      });
      for (let [a, b, c] of triangles(primitive)) {
        if (mirrored) [b, c] = [c, b];
        const face = unit(cross(sub(placed[b].p, placed[a].p), sub(placed[c].p, placed[a].p)));
        for (const v of [a, b, c]) out.push(...placed[v].p, ...(placed[v].n || face));
      }
    }
  }
}

export async function worldTriangles(path, io) {
  return documentTriangles(await (io || (await makeIO())).read(path));
}

if (process.argv[1] && import.meta.url.endsWith(process.argv[1].split('/').pop())) {
  const [model, output] = process.argv.slice(2);
  if (!model || !output) {
    console.error('usage: node reference.js MODEL OUT');
    process.exit(2);
  }
  const corners = await worldTriangles(model);
  fs.writeFileSync(output, Buffer.from(new Float32Array(corners).buffer));
}
