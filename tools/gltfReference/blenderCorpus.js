// The Blender corpus: the files Blender's exporter wrote (tests/rxModel/blender, made by
// tools/blenderFixtures/make.py), a Blender-style export of many loose objects made here
// from them, and beside each model NAME the triangles three.js's own glTF reader
// (GLTFLoader, a reader this project did not write) gives, NAME.corners: every drawn
// triangle's corners in world space, position then unit normal, as float32. Morph targets,
// skins and instances are applied as three.js applies them; winding is turned under a
// mirroring world matrix and a primitive without normals gets its faces' normals, as glTF
// draws them. OUT/cases.json lists the models.
//
// `node blenderCorpus.js OUT SOURCE` does nothing when OUT already holds the corpus of
// these very scripts, packages and files (OUT/stamp).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { LoadingManager, Matrix3, Matrix4, Vector3 } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { corpusUpToDate, stampCorpus } from './reference.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const [out, source] = process.argv.slice(2);
if (!out || !source) {
  console.error('usage: node blenderCorpus.js OUT SOURCE');
  process.exit(2);
}
const LOOSE_OBJECTS = 20000;

const sources = fs.readdirSync(source).filter((f) => /\.(gltf|glb|bin)$/.test(f)).sort();
const stamp = crypto.createHash('sha256');
for (const file of ['blenderCorpus.js', 'reference.js', 'package-lock.json']) stamp.update(fs.readFileSync(path.join(here, file)));
for (const file of sources) stamp.update(file).update(fs.readFileSync(path.join(source, file)));
stamp.update(process.version);
const digest = stamp.digest('hex');
if (corpusUpToDate(out, digest)) process.exit(0);
for (const file of sources) fs.copyFileSync(path.join(source, file), path.join(out, file));

// Blender's export of loose objects, grown to LOOSE_OBJECTS as Blender writes each: a node
// with its name and place, a mesh of its own, accessors and views of its own (over the
// bytes of the exported objects, in turn).
function growLooseObjects(from, to, count) {
  const doc = JSON.parse(fs.readFileSync(path.join(out, from), 'utf8'));
  const meshes = doc.meshes.length, nodes = doc.nodes.length;
  const roots = doc.scenes[doc.scene ?? 0].nodes;
  for (let i = nodes; i < count; i++) {
    const pattern = doc.nodes[i % nodes], mesh = doc.meshes[pattern.mesh];
    const copy = JSON.parse(JSON.stringify(mesh));
    copy.name = `${mesh.name}.${i}`;
    for (const primitive of copy.primitives) {
      const remap = (accessor) => {
        const a = JSON.parse(JSON.stringify(doc.accessors[accessor]));
        doc.bufferViews.push(JSON.parse(JSON.stringify(doc.bufferViews[a.bufferView])));
        a.bufferView = doc.bufferViews.length - 1;
        doc.accessors.push(a);
        return doc.accessors.length - 1;
      };
      for (const name of Object.keys(primitive.attributes)) primitive.attributes[name] = remap(primitive.attributes[name]);
      if (primitive.indices !== undefined) primitive.indices = remap(primitive.indices);
    }
    doc.meshes.push(copy);
    const node = { ...pattern, mesh: doc.meshes.length - 1, name: `${pattern.name}.${i}` };
    node.translation = [3 * (i % 150), (i % 7) * 0.5, 3 * Math.floor(i / 150)];
    doc.nodes.push(node);
    roots.push(doc.nodes.length - 1);
  }
  void meshes;
  fs.writeFileSync(path.join(out, to), JSON.stringify(doc, null, 4));
}
growLooseObjects('loose_props.gltf', 'loose_objects_20000.gltf', LOOSE_OBJECTS);

// The reader's file loading reports progress with the browser's ProgressEvent, which Node
// lacks; buffers beside a .gltf are handed to it as data URIs (Node's fetch reads those).
globalThis.ProgressEvent ??= class ProgressEvent extends Event {
  constructor(type, init = {}) {
    super(type);
    Object.assign(this, init);
  }
};
function loaderFor(folder) {
  const manager = new LoadingManager();
  manager.setURLModifier((url) =>
    url.startsWith('data:') ? url : `data:application/octet-stream;base64,${fs.readFileSync(path.join(folder, decodeURIComponent(url))).toString('base64')}`);
  return new GLTFLoader(manager);
}

function parse(file) {
  const bytes = fs.readFileSync(file);
  const data = file.endsWith('.glb') ? bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)
    : bytes.toString('utf8');
  return new Promise((resolve, reject) => loaderFor(path.dirname(file)).parse(data, '', resolve, reject));
}

// The matrix a skinned vertex is moved by, in world space.
function skinMatrix(mesh, index) {
  const g = mesh.geometry, skinIndex = g.attributes.skinIndex, skinWeight = g.attributes.skinWeight;
  const sum = new Matrix4().set(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const bone = new Matrix4();
  for (let k = 0; k < 4; k++) {
    const weight = skinWeight.getComponent(index, k);
    if (weight === 0) continue;
    const j = skinIndex.getComponent(index, k);
    bone.multiplyMatrices(mesh.skeleton.bones[j].matrixWorld, mesh.skeleton.boneInverses[j]);
    for (let e = 0; e < 16; e++) sum.elements[e] += weight * bone.elements[e];
  }
  return new Matrix4().multiplyMatrices(mesh.matrixWorld, mesh.bindMatrixInverse).multiply(sum).multiply(mesh.bindMatrix);
}

function triangles(scene) {
  scene.updateMatrixWorld(true);
  const corners = [];
  scene.traverse((mesh) => {
    if (!mesh.isMesh) return;
    const g = mesh.geometry, position = g.attributes.position, normal = g.attributes.normal;
    const count = g.index ? g.index.count : position.count;
    const vertex = (i) => (g.index ? g.index.getX(i) : i);
    const instances = mesh.isInstancedMesh ? mesh.count : 1;
    for (let n = 0; n < instances; n++) {
      const world = mesh.matrixWorld.clone();
      if (mesh.isInstancedMesh) {
        const m = new Matrix4();
        mesh.getMatrixAt(n, m);
        world.multiply(m);
      }
      const placed = (v) => {
        const p = new Vector3();
        mesh.getVertexPosition(v, p);  // morph targets, and the skin for a skinned mesh
        const m = mesh.isSkinnedMesh ? new Matrix4() : world;
        p.applyMatrix4(m);
        if (!normal) return [p, null, m];
        const nv = new Vector3().fromBufferAttribute(normal, v);
        const targets = g.morphAttributes.normal;
        if (targets && mesh.morphTargetInfluences)
          targets.forEach((t, k) => nv.addScaledVector(new Vector3().fromBufferAttribute(t, v), mesh.morphTargetInfluences[k]));
        nv.applyMatrix3(new Matrix3().getNormalMatrix(mesh.isSkinnedMesh ? skinMatrix(mesh, v) : world)).normalize();
        return [p, nv];
      };
      const mirrored = (mesh.isSkinnedMesh ? mesh.matrixWorld : world).determinant() < 0;
      for (let t = 0; t + 2 < count; t += 3) {
        const order = mirrored ? [0, 2, 1] : [0, 1, 2];
        const three = order.map((k) => placed(vertex(t + k)));
        let face = null;
        if (!normal) {
          const [a, b, c] = three.map(([p]) => p);
          face = new Vector3().subVectors(b, a).cross(new Vector3().subVectors(c, a)).normalize();
        }
        for (const [p, nv] of three) corners.push(p.x, p.y, p.z, ...(nv ?? face).toArray());
      }
    }
  });
  return corners;
}

const cases = [];
for (const name of fs.readdirSync(out).filter((f) => /\.(gltf|glb)$/.test(f)).sort()) {
  const gltf = await parse(path.join(out, name));
  const corners = triangles(gltf.scene);
  fs.writeFileSync(path.join(out, `${name}.corners`), Buffer.from(new Float32Array(corners).buffer));
  cases.push({ name, triangles: corners.length / 18 });
}
fs.writeFileSync(path.join(out, 'cases.json'), JSON.stringify(cases, null, 1));
stampCorpus(out, digest);
