// Reference actor library: what a host tells it beside the SDK's actor classes
// (actActor.h, which includes this header), which it implements: the folders that models
// come from and go to.
#pragma once

extern "C" {

// Where the actor library finds and saves models. The host sets both before the first
// class is created; the texts are copied. The model folder starts as "." (the current
// folder); the save folder starts unset, and SaveLods fails until it is set.
//
// Model files: level 0 of a model "name" is "<model folder>/name.gltf" (or "name.glb"),
// level i > 0 is "name_i.gltf" (or "name_i.glb"); ".gltf" wins when both exist. Model
// names are plain file-name stems: letters, digits, '_' and '-'.
// @{
void kivActorLib_SetModelDir(const char* dir);
void kivActorLib_SetSaveDir(const char* dir);
const char* kivActorLib_GetModelDir(void);
const char* kivActorLib_GetSaveDir(void);
// @}

}  // extern "C"
