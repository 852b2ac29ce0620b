// The renderer's two programs: sky and ground behind everything, and the lit models.
#pragma once

#include <GLES3/gl3.h>

#include <string>

namespace towerrender {

extern const char* const kBackgroundVs;
extern const char* const kBackgroundFs;
extern const char* const kMeshVs;
extern const char* const kMeshFs;
// The mesh program's vertex shader taking the world matrix per instance (locations 2 to 5).
std::string MeshVsInstanced();

// Compiles and links a program; 0 with the compiler's or linker's log in *error.
GLuint LinkProgram(const char* vertexSource, const char* fragmentSource, std::string* error);

}  // namespace towerrender
