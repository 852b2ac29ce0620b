#include "towerShaders.h"

namespace towerrender {

// Sky and ground where no model stands: each pixel's view ray either meets the ground plane
// y = 0 (a checker that fades with distance so it does not shimmer) or the sky. The ray is
// linear across the screen, so the vertices give it and the pixels only normalize it; the
// triangle stands at the far plane, so the depth test leaves out the pixels models cover.
const char* const kBackgroundVs = R"(#version 300 es
uniform vec3 u_right, u_up, u_forward;
uniform vec2 u_tanHalf;
out vec3 v_ray;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
  v_ray = u_forward + p.x * u_tanHalf.x * u_right + p.y * u_tanHalf.y * u_up;
  gl_Position = vec4(p, 1.0, 1.0);
})";

const char* const kBackgroundFs = R"(#version 300 es
precision highp float;
in vec3 v_ray;
uniform vec3 u_eye;
out vec4 o_color;
const vec3 kSkyHorizon = vec3(0.80, 0.87, 0.95);
const vec3 kSkyZenith = vec3(0.33, 0.52, 0.84);
const vec3 kGroundA = vec3(0.40, 0.50, 0.30);
const vec3 kGroundB = vec3(0.34, 0.44, 0.26);
void main() {
  vec3 ray = normalize(v_ray);
  if (ray.y < 0.0) {
    vec3 ground = kGroundA;
    if (u_eye.y > 0.0) {
      float t = -u_eye.y / ray.y;
      vec2 p = u_eye.xz + t * ray.xz;
      float checker = mod(floor(p.x / 10.0) + floor(p.y / 10.0), 2.0);
      ground = mix(kGroundA, kGroundB, checker * (1.0 - smoothstep(60.0, 400.0, t)));
    }
    o_color = vec4(ground, 1.0);
  } else {
    o_color = vec4(mix(kSkyHorizon, kSkyZenith, pow(ray.y, 0.6)), 1.0);
  }
})";

// Models: one directional light plus a hemisphere ambient term.
const char* const kMeshVs = R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
#ifdef INSTANCED
layout(location = 2) in mat4 a_world;
#define WORLD a_world
#else
uniform mat4 u_world;
#define WORLD u_world
#endif
uniform mat4 u_viewProj;
out vec3 v_normal;
void main() {
  v_normal = transpose(inverse(mat3(WORLD))) * a_normal;
  gl_Position = u_viewProj * (WORLD * vec4(a_position, 1.0));
})";

std::string MeshVsInstanced() {
  std::string source = kMeshVs;
  source.insert(source.find('\n') + 1, "#define INSTANCED\n");
  return source;
}

const char* const kMeshFs = R"(#version 300 es
precision highp float;
in vec3 v_normal;
uniform vec4 u_color;
uniform vec3 u_lightDir;
out vec4 o_color;
void main() {
  vec3 n = normalize(v_normal);
  float diffuse = max(dot(n, u_lightDir), 0.0);
  float ambient = mix(0.28, 0.45, n.y * 0.5 + 0.5);
  o_color = vec4(u_color.rgb * (ambient + 0.70 * diffuse), 1.0);
})";

namespace {

// Whether a shader or program reached `status`; if not, its log goes into *error.
bool Reached(GLuint object, GLenum status, void (*getParameter)(GLuint, GLenum, GLint*),
             void (*getLog)(GLuint, GLsizei, GLsizei*, GLchar*), const char* failure, std::string* error) {
  GLint ok = GL_FALSE;
  getParameter(object, status, &ok);
  if (ok) return true;
  char log[1024] = {};
  getLog(object, sizeof log, nullptr, log);
  *error = std::string(failure) + log;
  return false;
}

GLuint Compile(GLenum type, const char* source, std::string* error) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  if (!Reached(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "shader compilation failed: ", error)) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

GLuint LinkProgram(const char* vs, const char* fs, std::string* error) {
  GLuint v = Compile(GL_VERTEX_SHADER, vs, error);
  if (!v) return 0;
  GLuint f = Compile(GL_FRAGMENT_SHADER, fs, error);
  if (!f) {
    glDeleteShader(v);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);
  if (!Reached(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "shader link failed: ", error)) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace towerrender
