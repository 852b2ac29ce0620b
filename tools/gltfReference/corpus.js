// Writes the corpus of files as artists' tools write them into OUT, with glTF-Transform's
// document API and its functions (quantize, draco, meshopt, instance, sparse), and beside
// each model NAME the reference reader's triangles, NAME.corners (reference.js), read back
// from the file written. OUT/cases.json lists the models. The tower models of data/ are
// the source of some cases.
//
// `node corpus.js OUT DATA` does nothing when OUT already holds the corpus of these very
// scripts and packages (OUT/stamp), so a test run makes it once per build.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Document } from '@gltf-transform/core';
import { EXTMeshGPUInstancing } from '@gltf-transform/extensions';
import { draco, instance, meshopt, quantize, sparse } from '@gltf-transform/functions';
import { MeshoptEncoder } from 'meshoptimizer';
import { corpusUpToDate, makeIO, multiply, stampCorpus, worldTriangles } from './reference.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const [out, data] = process.argv.slice(2);
if (!out || !data) {
  console.error('usage: node corpus.js OUT DATA');
  process.exit(2);
}

const stamp = crypto.createHash('sha256');
for (const file of ['corpus.js', 'reference.js', 'package-lock.json']) stamp.update(fs.readFileSync(path.join(here, file)));
stamp.update(fs.readFileSync(path.join(data, 'tower.gltf')));
stamp.update(process.version);
const digest = stamp.digest('hex');
if (corpusUpToDate(out, digest)) process.exit(0);

const io = await makeIO();
const cases = [];

function buffer(doc) {
  return doc.getRoot().listBuffers()[0] || doc.createBuffer();
}

function accessor(doc, type, array) {
  return doc.createAccessor().setType(type).setArray(array).setBuffer(buffer(doc));
}

// A closed cylinder about y from y0 to y1, of `rings` rings of `sides` vertices; `weight`
// gives a ring's [joint 0, joint 1] weights.
function cylinder(doc, radius, y0, y1, rings, sides, weight) {
  const positions = [], normals = [], joints = [], weights = [], indices = [];
  for (let r = 0; r < rings; r++) {
    const y = y0 + ((y1 - y0) * r) / (rings - 1);
    for (let s = 0; s < sides; s++) {
      const a = (2 * Math.PI * s) / sides;
      positions.push(radius * Math.cos(a), y, radius * Math.sin(a));
      normals.push(Math.cos(a), 0, Math.sin(a));
      joints.push(0, 1, 0, 0);
      const [w0, w1] = weight(r / (rings - 1));
      weights.push(w0, w1, 0, 0);
    }
  }
  for (let r = 0; r + 1 < rings; r++)
    for (let s = 0; s < sides; s++) {
      const a = r * sides + s, b = r * sides + ((s + 1) % sides), c = a + sides, d = b + sides;
      indices.push(a, c, b, b, c, d);
    }
  const prim = doc.createPrimitive()
    .setAttribute('POSITION', accessor(doc, 'VEC3', new Float32Array(positions)))
    .setAttribute('NORMAL', accessor(doc, 'VEC3', new Float32Array(normals)))
    .setAttribute('JOINTS_0', accessor(doc, 'VEC4', new Uint16Array(joints)))
    .setAttribute('WEIGHTS_0', accessor(doc, 'VEC4', new Float32Array(weights)))
    .setIndices(accessor(doc, 'SCALAR', new Uint16Array(indices)));
  return prim;
}

function invert(m) {
  // General 4x4 inverse by cofactors (column-major).
  const inv = new Array(16);
  const a = (r, c) => m[c * 4 + r];
  const minor = (r, c) => {
    const rs = [0, 1, 2, 3].filter((i) => i !== r), cs = [0, 1, 2, 3].filter((i) => i !== c);
    const b = (i, j) => a(rs[i], cs[j]);
    return b(0, 0) * (b(1, 1) * b(2, 2) - b(1, 2) * b(2, 1)) - b(0, 1) * (b(1, 0) * b(2, 2) - b(1, 2) * b(2, 0)) +
      b(0, 2) * (b(1, 0) * b(2, 1) - b(1, 1) * b(2, 0));
  };
  let det = 0;
  for (let c = 0; c < 4; c++) det += a(0, c) * ((c % 2 ? -1 : 1) * minor(0, c));
  for (let r = 0; r < 4; r++) for (let c = 0; c < 4; c++) inv[r * 4 + c] = (((r + c) % 2 ? -1 : 1) * minor(r, c)) / det;
  return inv;
}

function quat(axis, degrees) {
  const h = (degrees * Math.PI) / 360, s = Math.sin(h);
  const [x, y, z] = axis, l = Math.hypot(x, y, z);
  return [(x / l) * s, (y / l) * s, (z / l) * s, Math.cos(h)];
}

// A cylinder modelled in centimetres (4 m tall) under an armature that is moved, turned
// and scaled to metres, the way a rig made in other units exports: two bones, the upper
// one bent, the mesh node carrying a transform of its own that a skinned mesh ignores.
function skinnedCylinder() {
  const doc = new Document();
  const scene = doc.createScene();
  const armature = doc.createNode('Armature').setTranslation([3, 1, -2]).setRotation(quat([0, 1, 0], 40))
    .setScale([0.01, 0.01, 0.01]);
  const lower = doc.createNode('Lower').setTranslation([0, 0, 0]);
  const upper = doc.createNode('Upper').setTranslation([0, 200, 0]);
  lower.addChild(upper);
  armature.addChild(lower);
  scene.addChild(armature);
  // Bind pose: the bones straight; then the upper one is bent for the pose in the file.
  const ibm = [invert(lower.getWorldMatrix()), invert(upper.getWorldMatrix())].map((m) =>
    // The mesh is bound in the armature's space.
    multiply(m, armature.getWorldMatrix()));
  upper.setRotation(quat([0, 0, 1], 30));
  const skin = doc.createSkin().addJoint(lower).addJoint(upper)
    .setInverseBindMatrices(accessor(doc, 'MAT4', new Float32Array(ibm.flat())));
  const mesh = doc.createMesh('Cylinder').addPrimitive(
    cylinder(doc, 50, 0, 400, 9, 16, (t) => (t < 0.4 ? [1, 0] : t > 0.6 ? [0, 1] : [1 - (t - 0.4) / 0.2, (t - 0.4) / 0.2])));
  const body = doc.createNode('Body').setMesh(mesh).setSkin(skin).setTranslation([10, 0, 0]).setScale([2, 2, 2]);
  armature.addChild(body);
  return doc;
}

// A unit cube of 24 vertices (flat faces), or of 8 shared vertices and no normals.
function cube(doc, withNormals) {
  const faces = [
    [[1, 0, 0], [0, 1, 0], [0, 0, 1]], [[-1, 0, 0], [0, 0, 1], [0, 1, 0]],
    [[0, 1, 0], [0, 0, 1], [1, 0, 0]], [[0, -1, 0], [1, 0, 0], [0, 0, 1]],
    [[0, 0, 1], [1, 0, 0], [0, 1, 0]], [[0, 0, -1], [0, 1, 0], [1, 0, 0]]];
  const prim = doc.createPrimitive();
  if (!withNormals) {
    const corners = [];
    for (let i = 0; i < 8; i++) corners.push(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
    const index = (v) => ((v[0] > 0 ? 1 : 0) | (v[1] > 0 ? 2 : 0) | (v[2] > 0 ? 4 : 0));
    const indices = [];
    for (const [n, u, w] of faces) {
      const at = (su, sw) => index([0, 1, 2].map((c) => n[c] + su * u[c] + sw * w[c]));
      indices.push(at(-1, -1), at(1, -1), at(1, 1), at(-1, -1), at(1, 1), at(-1, 1));
    }
    return prim.setAttribute('POSITION', accessor(doc, 'VEC3', new Float32Array(corners)))
      .setIndices(accessor(doc, 'SCALAR', new Uint16Array(indices)));
  }
  const positions = [], normals = [], indices = [];
  for (const [n, u, w] of faces) {
    const base = positions.length / 3;
    for (const [su, sw] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
      positions.push(...[0, 1, 2].map((c) => n[c] + su * u[c] + sw * w[c]));
      normals.push(...n);
    }
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  return prim.setAttribute('POSITION', accessor(doc, 'VEC3', new Float32Array(positions)))
    .setAttribute('NORMAL', accessor(doc, 'VEC3', new Float32Array(normals)))
    .setIndices(accessor(doc, 'SCALAR', new Uint16Array(indices)));
}

function sceneWith(doc, ...nodes) {
  const scene = doc.createScene();
  nodes.forEach((n) => scene.addChild(n));
  return doc;
}

async function write(name, doc, what) {
  const file = path.join(out, name);
  await io.write(file, doc);
  const corners = await worldTriangles(file, io);
  fs.writeFileSync(`${file}.corners`, Buffer.from(new Float32Array(corners).buffer));
  cases.push({ name, what, triangles: corners.length / 18 });
}

// Skins, plain and as glTF-Transform's quantize, meshopt and draco leave them.
await write('skinned_cylinder.gltf', skinnedCylinder(), 'skin under a moved, turned and scaled armature');
await write('skinned_cylinder_quantized.glb', await skinnedCylinder().transform(quantize()), 'skin, quantized');
await write('skinned_cylinder_meshopt.glb', await skinnedCylinder().transform(quantize(), meshopt({ encoder: MeshoptEncoder })),
  'skin, quantized and meshopt-compressed');
await write('skinned_cylinder_draco.glb', await skinnedCylinder().transform(quantize(), draco()), 'skin, quantized and Draco-compressed');

// The tower as other tools rewrite it.
const tower = () => io.read(path.join(data, 'tower.gltf'));
await write('tower_quantized_draco.glb', await (await tower()).transform(quantize(), draco()), 'quantized, then Draco');
await write('tower_quantized_meshopt.glb', await (await tower()).transform(quantize(), meshopt({ encoder: MeshoptEncoder, level: 'high' })),
  'quantized, then meshopt with filters');
await write('tower_separate.gltf', await tower(), 'the tower with its buffer in a .bin of its own');

// Six posts, merged into one node's instances; the extension used as written, then required.
function posts() {
  const doc = new Document();
  const mesh = doc.createMesh('Post').addPrimitive(cube(doc, true));
  const nodes = [];
  for (let i = 0; i < 6; i++)
    nodes.push(doc.createNode(`Post${i}`).setMesh(mesh).setTranslation([4 * i, 1, i % 2])
      .setRotation(quat([0, 1, 0], 15 * i)).setScale([0.25, 1 + 0.1 * i, 0.25]));
  return sceneWith(doc, ...nodes);
}
const instanced = await posts().transform(instance({ min: 2 }));
await write('posts_instanced.glb', instanced, 'six posts as instances, the extension used');
const required = await posts().transform(instance({ min: 2 }));
required.getRoot().listExtensionsUsed().find((e) => e.extensionName === EXTMeshGPUInstancing.EXTENSION_NAME).setRequired(true);
await write('posts_instanced_required.glb', required, 'six posts as instances, the extension required');

// Three primitives over one vertex array, each with its own indices and material, as a
// multi-material mesh is written by some exporters.
{
  const doc = new Document();
  const shared = cube(doc, true);
  const mesh = doc.createMesh('Shared');
  const indices = shared.getIndices().getArray();
  for (let p = 0; p < 3; p++) {
    mesh.addPrimitive(doc.createPrimitive()
      .setAttribute('POSITION', shared.getAttribute('POSITION')).setAttribute('NORMAL', shared.getAttribute('NORMAL'))
      .setIndices(accessor(doc, 'SCALAR', new Uint16Array(indices.slice(12 * p, 12 * p + 12))))
      .setMaterial(doc.createMaterial(`m${p}`).setBaseColorFactor([p / 2, 0.5, 1 - p / 2, 1])));
  }
  shared.dispose();
  await write('shared_vertex_array.gltf', sceneWith(doc, doc.createNode('Shared').setMesh(mesh)), 'three primitives sharing a vertex array');
}

// A shape key left at 1.0 by the artist, then overridden by the node, then as sparse data.
function shapeKey(nodeWeights) {
  const doc = new Document();
  const prim = cube(doc, true);
  const positions = prim.getAttribute('POSITION').getArray();
  const lift = new Float32Array(positions.length);
  for (let i = 0; i < positions.length; i += 3) if (positions[i + 1] > 0) lift[i + 1] = 5.5;
  prim.addTarget(doc.createPrimitiveTarget().setAttribute('POSITION', accessor(doc, 'VEC3', lift)));
  const mesh = doc.createMesh('Keyed').addPrimitive(prim).setWeights([1.0]);
  const node = doc.createNode('Keyed').setMesh(mesh);
  if (nodeWeights) node.setWeights(nodeWeights);
  return sceneWith(doc, node);
}
await write('shape_key.gltf', shapeKey(null), 'a shape key at 1.0');
await write('shape_key_node_weight.gltf', shapeKey([0.25]), "a shape key weighted by the node's own weights");
await write('shape_key_sparse.glb', await shapeKey(null).transform(sparse({ ratio: 0.6 })), 'a shape key as sparse data');

// A cube of shared corners without normals, and a cube under a mirroring node.
{
  const doc = new Document();
  await write('cube_without_normals.gltf', sceneWith(doc, doc.createNode('Cube').setMesh(doc.createMesh().addPrimitive(cube(doc, false)))),
    'a cube without normals');
}
{
  const doc = new Document();
  const node = doc.createNode('Mirror').setScale([-1, 1, 1]).setTranslation([2, 0, 0])
    .addChild(doc.createNode('Cube').setMesh(doc.createMesh().addPrimitive(cube(doc, true))).setTranslation([1.5, 0, 0]));
  await write('mirrored_cube.gltf', sceneWith(doc, node), 'a cube under a mirroring node');
  const flat = new Document();
  const plain = flat.createNode('Mirror').setScale([1, -1, 1])
    .addChild(flat.createNode('Cube').setMesh(flat.createMesh().addPrimitive(cube(flat, false))));
  await write('mirrored_cube_without_normals.gltf', sceneWith(flat, plain), 'a cube without normals under a mirroring node');
}

// Many loose objects, each a mesh of its own, as a scene of scattered props exports.
{
  const doc = new Document();
  const nodes = [];
  for (let i = 0; i < 20000; i++) {
    const x = i % 200, z = Math.floor(i / 200);
    const prim = doc.createPrimitive()
      .setAttribute('POSITION', accessor(doc, 'VEC3', new Float32Array([0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5])))
      .setIndices(accessor(doc, 'SCALAR', new Uint16Array([0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3])));
    nodes.push(doc.createNode(`Prop${i}`).setMesh(doc.createMesh().addPrimitive(prim)).setTranslation([x, 0, z]));
  }
  await write('loose_objects.glb', sceneWith(doc, ...nodes), '20,000 loose objects');
}

fs.writeFileSync(path.join(out, 'cases.json'), JSON.stringify(cases, null, 1));
stampCorpus(out, digest);
