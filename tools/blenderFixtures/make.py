# Writes glTF files as Blender's own exporter writes them, for the model tests to load and
# to compare with three.js's reader (tools/gltfReference/threeReader.js). Run headless:
#
#   blender -b --factory-startup --python tools/blenderFixtures/make.py -- OUT
#
# Each scene is built from nothing with Blender's own operators and data, then exported
# with the exporter's defaults but for the options named. The files are small and
# committed (tests/rxModel/blender/): Blender takes about half a minute to start and
# export them, too long for every test run.
import math
import sys

import bmesh
import bpy

out = sys.argv[sys.argv.index('--') + 1]


def fresh():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def cube_mesh(name, size=1.0):
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    bmesh.ops.create_cube(bm, size=size, calc_uvs=True)
    bm.to_mesh(mesh)
    bm.free()
    return mesh


def link(obj):
    bpy.context.scene.collection.objects.link(obj)
    return obj


def export(name, **options):
    bpy.ops.export_scene.gltf(filepath=f'{out}/{name}', export_apply=False, **options)


# 40 loose cubes, each a mesh of its own (positions, normals, texture coordinates), placed,
# turned and scaled: the shape of a scene of scattered props.
fresh()
for i in range(40):
    obj = link(bpy.data.objects.new(f'Prop.{i:03d}', cube_mesh(f'Prop.{i:03d}', 0.5 + 0.05 * i)))
    obj.location = (3.0 * (i % 8), 0.25 * i, 3.0 * (i // 8))
    obj.rotation_euler = (0.1 * i, 0.2 * i, 0.05 * i)
    obj.scale = (1.0, 1.0 + 0.1 * (i % 3), 1.0)
export('loose_props.gltf', export_format='GLTF_SEPARATE')

# A smooth subdivided sphere (vertex normals shared across faces) and, beside it, the same
# sphere exported without normals, which glTF draws flat.
fresh()
bm = bmesh.new()
bmesh.ops.create_uvsphere(bm, u_segments=24, v_segments=12, radius=1.5)
sphere = bpy.data.meshes.new('Sphere')
bm.to_mesh(sphere)
bm.free()
for polygon in sphere.polygons:
    polygon.use_smooth = True
obj = link(bpy.data.objects.new('Sphere', sphere))
obj.location = (0, 1.5, 0)
export('smooth_sphere.glb')
export('sphere_without_normals.glb', export_normals=False)

# A mirrored object (negative scale on one axis) under a turned parent.
fresh()
parent = link(bpy.data.objects.new('Rig', None))
parent.rotation_euler = (0, 0, math.radians(30))
parent.location = (1, 2, 3)
child = link(bpy.data.objects.new('Mirrored', cube_mesh('Mirrored')))
child.parent = parent
child.scale = (-1.0, 1.0, 2.0)
child.location = (2, 0, 0)
export('mirrored_under_parent.glb')

# Shape keys: a cube whose top rises under a key left at 0.6.
fresh()
obj = link(bpy.data.objects.new('Blob', cube_mesh('Blob', 2.0)))
obj.shape_key_add(name='Basis')
key = obj.shape_key_add(name='Raise')
for point in key.data:
    if point.co.z > 0:
        point.co.z += 1.5
key.value = 0.6
export('shape_keys.glb')

# A two-bone armature bending a cylinder, posed.
fresh()
armature = bpy.data.armatures.new('Armature')
rig = link(bpy.data.objects.new('Armature', armature))
bpy.context.view_layer.objects.active = rig
bpy.ops.object.mode_set(mode='EDIT')
lower = armature.edit_bones.new('Lower')
lower.head, lower.tail = (0, 0, 0), (0, 0, 2)
upper = armature.edit_bones.new('Upper')
upper.head, upper.tail = (0, 0, 2), (0, 0, 4)
upper.parent = lower
bpy.ops.object.mode_set(mode='OBJECT')
bm = bmesh.new()
bmesh.ops.create_cone(bm, cap_ends=True, segments=12, radius1=0.5, radius2=0.5, depth=4)
bmesh.ops.translate(bm, vec=(0, 0, 2), verts=bm.verts)
bmesh.ops.subdivide_edges(bm, edges=[e for e in bm.edges if abs(e.verts[0].co.z - e.verts[1].co.z) > 1e-6], cuts=7)
body = bpy.data.meshes.new('Body')
bm.to_mesh(body)
bm.free()
obj = link(bpy.data.objects.new('Body', body))
obj.parent = rig
for bone in ('Lower', 'Upper'):
    group = obj.vertex_groups.new(name=bone)
    for v in body.vertices:
        t = min(max((v.co.z - 1.5) / 1.0, 0.0), 1.0)
        group.add([v.index], 1.0 - t if bone == 'Lower' else t, 'REPLACE')
obj.modifiers.new('Armature', 'ARMATURE').object = rig
rig.pose.bones['Upper'].rotation_mode = 'XYZ'
rig.pose.bones['Upper'].rotation_euler = (math.radians(40), 0, 0)
export('skinned_bend.glb', export_current_frame=True)
