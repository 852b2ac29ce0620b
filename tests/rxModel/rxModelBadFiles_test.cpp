// Model files that must be refused: each with a failure status, no instance, and an
// urgent console message that names the file and the reason. None may crash, hang or
// allocate without bound (the sanitizer build runs these too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "GltfFixture.h"

namespace {

// A document of its asset and an array `name` of `count` copies of `element`.
std::string LongArray(const ModelFolder& f, const char* name, const std::string& element, int count) {
  // The text is built by hand, not through json, so that a million-element array costs only its
  // text. The first element is written outside the loop, so a count of 0 or less still gives one
  // element. For example, count 3 of "{}" gives "nodes":[{},{},{}].
  std::string text = std::string(R"({"asset":{"version":"2.0"},")") + name + "\":[" + element;
  for (int i = 1; i < count; ++i) text += "," + element;
  WriteFile(f.File("model.gltf"), text + "]}");
  return f.File("model.gltf");
}

using nlohmann::json;

// The lengths are taken as given, never computed from `body`, so a case can make the header
// disagree with the bytes that follow. The header, the JSON chunk header and then the body are
// written in that order. Glb(2, 48, 28, kMinimalJson) is a consistent 48-byte file.
std::string Glb(uint32_t version, uint32_t length, uint32_t jsonLength, const std::string& body) {
  auto le = [](uint32_t v) {
    std::string s(4, '\0');
    // Byte i holds bits 8i to 8i+7, so the output is little-endian on any host: 0x01020304 becomes
    // the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) s[size_t(i)] = static_cast<char>(v >> (8 * i));
    return s;
  };
  return "glTF" + le(version) + le(length) + le(jsonLength) + "JSON" + body;
}

// 28 bytes, so that a chunk after it stays 4-byte aligned.
const std::string kMinimalJson = R"({"asset":{"version":"2.0"}} )";

struct BadFile {
  // This also becomes the test's name once every character that is not a letter or digit is
  // dropped.
  const char* what;
  std::function<std::string(const ModelFolder&)> write;  // writes the model, returns its path
  const char* reason;                                    // part of the message
};

// This lets gtest show a failing case by its description instead of dumping the struct's bytes.
void PrintTo(const BadFile& bad, std::ostream* os) { *os << bad.what; }

// The edit is captured by value, so the returned function outlives the temporary lambda passed in.
// Each call edits a fresh TriangleDoc, so no case sees another's edits.
std::function<std::string(const ModelFolder&)> Edit(std::function<void(json&)> edit) {
  return [edit](const ModelFolder& folder) {
    json doc = TriangleDoc();
    edit(doc);
    return folder.Write(doc);
  };
}

// The bytes are written verbatim under `name`; the GLB cases pass model.glb. `name` is kept as a
// pointer, which holds only because every caller passes a string literal.
std::function<std::string(const ModelFolder&)> Bytes(std::string bytes, const char* name = "model.gltf") {
  return [bytes, name](const ModelFolder& folder) {
    WriteFile(folder.File(name), bytes);
    return folder.File(name);
  };
}

// Each reason is looked for as a substring of the urgent message, so a short one such as "mesh 3"
// passes for any message that contains it. In the GLB cases the header and chunk lengths are
// passed as given. For example, "GLB version 1" declares 20 + 28 = 48 bytes, which is the true
// size. The near-4 GiB case keeps that total but claims a JSON chunk of 0xFFFFFFF0 bytes. The BIN
// case declares 60 bytes, as written, but its chunk header claims 0xF0 = 240 bytes while only 4
// follow.
const BadFile kBadFiles[] = {
    {"not glTF at all", Bytes("hello, this is no model"), "not valid JSON"},
    {"an empty file", Bytes(""), "not valid JSON"},
    {"truncated JSON", [](const ModelFolder& f) {
       // Cutting the dump at half its length leaves unclosed brackets.
       const std::string text = TriangleDoc().dump();
       WriteFile(f.File("model.gltf"), text.substr(0, text.size() / 2));
       return f.File("model.gltf");
     },
     "not valid JSON"},
    {"a JSON array", Bytes("[1, 2, 3]"), "root is not an object"},
    {"no asset version", Bytes(R"({"asset":{}})"), "asset"},
    {"GLB shorter than its header", Bytes(std::string("glTF\x02\0\0\0", 8), "model.glb"), "shorter than"},
    {"GLB version 1", Bytes(Glb(1, 20 + 28, 28, kMinimalJson), "model.glb"), "version 1"},
    {"GLB JSON chunk length near 4 GiB", Bytes(Glb(2, 20 + 28, 0xFFFFFFF0u, kMinimalJson), "model.glb"),
     "does not fit"},
    {"GLB length beyond the file", Bytes(Glb(2, 4096, 28, kMinimalJson), "model.glb"), "the file has"},
    {"GLB BIN chunk beyond the file",
     Bytes(Glb(2, 20 + 28 + 8 + 4, 28, kMinimalJson) + std::string("\xF0\0\0\0BIN\0", 8) + "abcd", "model.glb"),
     "runs past the end"},
    {"tens of thousands of nested arrays in extras",
     Bytes(R"({"asset":{"version":"2.0"},"extras":)" + std::string(50000, '[') + std::string(50000, ']') + "}"),
     "nests deeper"},
    {"an index out of range", Edit([](json& d) { d["accessors"][0]["count"] = 2; }), "out of range"},
    {"a missing buffer file", Edit([](json& d) { d["buffers"][0]["uri"] = "missing.bin"; }),
     "buffer URI 'missing.bin': cannot open"},
    {"a buffer shorter than declared", Edit([](json& d) { d["buffers"][0]["byteLength"] = 100; }), "mismatch"},
    {"a buffer view past its buffer", Edit([](json& d) { d["bufferViews"][1]["byteOffset"] = 40; }),
     "past the end of buffer 0"},
    {"an accessor past its view", Edit([](json& d) { d["accessors"][0]["count"] = 4; }),
     "past the end of buffer view 0"},
    {"an accessor naming a view that does not exist", Edit([](json& d) { d["accessors"][0]["bufferView"] = 7; }),
     "names buffer view 7, which does not exist"},
    {"an absurd element count", Edit([](json& d) { d["accessors"][0]["count"] = 1000000000000ull; }), "more than"},
    {"a stride shorter than an element", Edit([](json& d) { d["bufferViews"][0]["byteStride"] = 4; }), "stride"},
    {"positions of the wrong type", Edit([](json& d) { d["accessors"][0]["type"] = "SCALAR"; }), "wrong element type"},
    {"a primitive without positions",
     Edit([](json& d) { d["meshes"][0]["primitives"][0]["attributes"] = {{"NORMAL", 0}}; }), "no POSITION"},
    {"an unknown primitive mode", Edit([](json& d) { d["meshes"][0]["primitives"][0]["mode"] = 9; }), "mode 9"},
    {"an extension required and not supported", Edit([](json& d) { d["extensionsRequired"] = {"EXT_unknown_geometry"}; }),
     "requires extensions this library does not support: EXT_unknown_geometry"},
    {"a buffer URI above the model's folder", Edit([](json& d) { d["buffers"][0]["uri"] = "../outside.bin"; }),
     "buffer URI '../outside.bin' is outside the model folder"},
    {"a buffer URI above the folder that names nothing", Edit([](json& d) { d["buffers"][0]["uri"] = "../none.bin"; }),
     "buffer URI '../none.bin' is outside the model folder"},
    {"a percent-encoded URI above the folder", Edit([](json& d) { d["buffers"][0]["uri"] = "%2e%2e/outside.bin"; }),
     "buffer URI '../outside.bin' is outside the model folder"},
    {"an absolute buffer URI", Edit([](json& d) { d["buffers"][0]["uri"] = "/etc/hostname"; }),
     "buffer URI '/etc/hostname' is outside the model folder"},
    {"a symbolic link out of the folder",
     [](const ModelFolder& f) {
       // The link itself lies inside the folder, and its target, outside.bin, exists because the
       // test body writes it before the case runs. The refusal must therefore come from where the
       // link leads, not from its name or from a missing file.
       std::filesystem::create_symlink(f.Outside("outside.bin"), f.File("link.bin"));
       json doc = TriangleDoc();
       doc["buffers"][0]["uri"] = "link.bin";
       return f.Write(doc);
     },
     "buffer URI 'link.bin' is outside the model folder"},
    {"a buffer URI naming a folder",
     [](const ModelFolder& f) {
       std::filesystem::create_directory(f.File("sub"));
       json doc = TriangleDoc();
       doc["buffers"][0]["uri"] = "sub";
       return f.Write(doc);
     },
     "buffer URI 'sub': '"},  // ... is a directory, not a regular file
    {"a node cycle", Edit([](json& d) { d["nodes"][1]["children"] = {0}; }), "the node graph must be a tree"},
    {"a node cycle outside the scene",
     Edit([](json& d) {
       // The expected message calls these two nodes 2 and 3. Each names the other as its child,
       // and no scene reaches either, so the cycle check has to cover nodes outside every scene.
       d["nodes"].push_back({{"name", "a"}, {"children", {3}}});
       d["nodes"].push_back({{"name", "b"}, {"children", {2}}});
     }),
     "node 2 is its own ancestor; the node graph must be a tree"},
    {"a node that is its own child outside the scene",
     Edit([](json& d) { d["nodes"].push_back({{"name", "a"}, {"children", {2}}}); }), "node 2 is its own ancestor"},
    {"a node with two parents outside the scene",
     Edit([](json& d) {
       // Node 4 is appended after the two nodes that name it, so both children lists point
       // forward.
       d["nodes"].push_back({{"name", "a"}, {"children", {4}}});
       d["nodes"].push_back({{"name", "b"}, {"children", {4}}});
       d["nodes"].push_back({{"name", "c"}});
     }),
     "node 4 is a child of node 2 and of node 3; the node graph must be a tree"},
    {"a default scene in a file without scenes",
     Edit([](json& d) {
       // With "scenes" gone, the count the message reports is 0.
       d.erase("scenes");
       d["scene"] = 0;
     }),
     "default scene 0 does not exist (the file has 0)"},
    {"a negative default scene", Edit([](json& d) { d["scene"] = -1; }), "default scene -1 does not exist"},
    {"an http buffer URI", Edit([](json& d) { d["buffers"][0]["uri"] = "http://example.com/tri.bin"; }),
     "buffer 0 URI 'http://example.com/tri.bin': remote buffers are not fetched"},
    {"an https buffer URI", Edit([](json& d) { d["buffers"][0]["uri"] = "HTTPS://example.com/tri.bin"; }),
     "remote buffers are not fetched"},
    {"a buffer URI of another scheme", Edit([](json& d) { d["buffers"][0]["uri"] = "file:///etc/hostname"; }),
     "remote buffers are not fetched"},
    {"a data URI that is not base64", Edit([](json& d) { d["buffers"][0]["uri"] = "data:application/gltf-buffer,0"; }),
     "buffer 0 URI 'data:application/gltf-buffer' is a data URI that is not base64-encoded"},
    {"an image in a buffer view past its buffer",
     Edit([](json& d) {
       // This appended view is 2. Eight bytes from offset 40 run past buffer 0, just as offset 40
       // does for view 1 in the "buffer view past its buffer" case.
       d["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", 40}, {"byteLength", 8}});
       d["images"] = json::array({{{"bufferView", 2}, {"mimeType", "image/png"}}});
     }),
     "image 0 names a buffer view that does not lie inside its buffer"},
    {"an image in a buffer view that does not exist",
     Edit([](json& d) { d["images"] = json::array({{{"bufferView", 9}, {"mimeType", "image/png"}}}); }),
     "image 0 names a buffer view that does not lie inside its buffer"},
    {"an image in a buffer view with a huge offset",
     Edit([](json& d) {
       // The offset is 2^64 − 1. Adding the length 8 in 64-bit unsigned arithmetic wraps to 7, so
       // this case expects the same refusal as a plain view past its buffer.
       d["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", 18446744073709551615ull}, {"byteLength", 8}});
       d["images"] = json::array({{{"bufferView", 2}, {"mimeType", "image/png"}}});
     }),
     "image 0 names a buffer view that does not lie inside its buffer"},
    {"JSON whose parsed form would pass the limit: 1.3 million empty nodes, 3.9 MB of text",
     [](const ModelFolder& f) { return LongArray(f, "nodes", "{}", 1300000); },
     "JSON would take more than 1024 MiB once parsed (each object, array and value in it counted at what its kind "
     "may cost), the limit"},
    {"JSON whose parsed form would pass the limit: 5.2 million values in an extra",
     [](const ModelFolder& f) { return LongArray(f, "extras", "0", 5200000); }, "JSON would take more than 1024 MiB once parsed"},
    {"a view past a compressed file's fallback buffer",
     Edit([](json& d) {
       // Buffer 1 is an 8-byte fallback. View 2 declares 100 bytes over it (count 25 × stride 4)
       // while its compressed bytes come from buffer 0. The expected message measures the view
       // against buffer 1.
       d["buffers"].push_back({{"byteLength", 8}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});
       d["bufferViews"].push_back(
           {{"buffer", 1},
            {"byteLength", 100},
            {"extensions",
             {{"EXT_meshopt_compression",
               {{"buffer", 0}, {"byteLength", 42}, {"byteStride", 4}, {"count", 25}, {"mode", "ATTRIBUTES"}}}}}});
     }),
     "buffer view 2 reaches past the end of buffer 1 (8 bytes)"},
    {"a percent-encoded NUL in a buffer URI", Edit([](json& d) { d["buffers"][0]["uri"] = "tri.bin%00.png"; }),
     "buffer 0 URI 'tri.bin%00.png' holds a NUL byte"},
    {"glTF version 3", Edit([](json& d) { d["asset"]["version"] = "3.0"; }), "glTF version '3.0' is not 2.x"},
    {"a glTF version that is no number", Edit([](json& d) { d["asset"]["version"] = "x"; }),
     "glTF version 'x' is not 2.x"},
    {"a glTF 1.0 file",
     Bytes(R"({"asset":{"version":"1.0"},"scene":"defaultScene","scenes":{"defaultScene":{"nodes":[]}}})"),
     "glTF version '1.0' is not 2.x"},
    {"a minimum glTF version above 2.0", Edit([](json& d) { d["asset"]["minVersion"] = "2.1"; }),
     "glTF minVersion '2.1' is not 2.0"},
    {"a child that does not exist", Edit([](json& d) { d["nodes"][0]["children"] = {5}; }), "node 5 does not exist"},
    {"a mesh that does not exist", Edit([](json& d) { d["nodes"][0]["mesh"] = 3; }), "mesh 3"},
    {"a default scene that does not exist", Edit([](json& d) { d["scene"] = 4; }), "default scene 4"},
    {"a material that does not exist", Edit([](json& d) { d["meshes"][0]["primitives"][0]["material"] = 2; }),
     "material 2"},
    {"a translation beyond float range", Edit([](json& d) { d["nodes"][1]["translation"] = {1e39, 0, 0}; }),
     "non-finite transform"},
    {"a matrix of the wrong size", Edit([](json& d) { d["nodes"][1]["matrix"] = {1, 0, 0, 1}; }), "malformed"},
    {"a model path that is a folder",
     [](const ModelFolder& f) {
       // The folder takes the model's own name, so the path exists but is not a file.
       std::filesystem::create_directory(f.File("model.gltf"));
       return f.File("model.gltf");
     },
     "is a directory, not a regular file"},
    {"a model path that is a device", [](const ModelFolder&) { return std::string("/dev/zero"); },
     "'/dev/zero' is a character device, not a regular file"},
    {"a model larger than the size limit",
     [](const ModelFolder& f) {
       const std::string path = f.File("model.gltf");
       // ftruncate to 65 << 20 = 68,157,440 bytes makes a file that holds no data yet reports that
       // size.
       const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
       EXPECT_EQ(ftruncate(fd, off_t(65) << 20), 0);  // sparse: costs no disk
       close(fd);
       return path;
     },
     "larger than"},
    {"a model that does not exist", [](const ModelFolder& f) { return f.File("nothing.gltf"); }, "nothing.gltf"},
};

class BadModelFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadModelFile, IsRefusedWithAMessage) {
  const BadFile& bad = GetParam();
  ModelFolder folder;
  // Every case gets outside.bin, and it is written before the case's own file, which the
  // symbolic-link case needs.
  WriteFile(folder.Outside("outside.bin"), TriangleBin());
  const std::string path = bad.write(folder);
  ConsoleCapture console;
  // The pointer starts at a real address, so the null check proves that a refused load clears it
  // rather than leaving it untouched.
  int sentinel;
  void* model = &sentinel;
  EXPECT_LT(kivQModel_LoadModel(path.c_str(), &model), 0);
  EXPECT_EQ(model, nullptr);
  const std::string& message = console.Urgent();
  // rfind with position 0 matches only at the start, so the message must begin with this prefix,
  // newline included.
  EXPECT_EQ(message.rfind("\nrxModel: cannot load '", 0), 0u) << message;
  // The path must appear exactly as it was passed, /dev/zero included.
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_NE(message.find(bad.reason), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Refused, BadModelFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& info) {
                           // The name keeps only letters and digits, which gtest accepts. For
                           // example, "GLB version 1" becomes "GLBversion1", so two descriptions
                           // that differ only in punctuation would collide.
                           std::string name;
                           for (const char* p = info.param.what; *p != '\0'; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST(BadModelMemory, BuffersNeedAFolderAndStayInIt) {
  const std::string text = TriangleDoc().dump();
  ConsoleCapture console;
  void* model = nullptr;
  // With no folder, the external buffer the document names cannot be read, and the message must
  // name it.
  EXPECT_LT(kivQModel_LoadModelFromMemory(text.data(), text.size(), nullptr, &model), 0)
      << "no folder: no external buffer may be read";
  EXPECT_EQ(model, nullptr);
  EXPECT_NE(console.Urgent().find("tri.bin"), std::string::npos) << console.Urgent();

  ModelFolder folder;
  // The ModelFolder's folder holds the document's buffer, so the same text loads once a folder is
  // given.
  EXPECT_EQ(kivQModel_LoadModelFromMemory(text.data(), text.size(), folder.Dir().c_str(), &model), S_OK);
  // The loaded model is released before `model` is reused by the calls that must fail.
  kivQModel_DestroyModel(&model);
  // A folder path that does not exist is refused.
  EXPECT_LT(kivQModel_LoadModelFromMemory(text.data(), text.size(), folder.File("gone").c_str(), &model), 0);
  // A null data pointer with a nonzero size must be refused.
  EXPECT_LT(kivQModel_LoadModelFromMemory(nullptr, 10, nullptr, &model), 0);
  EXPECT_LT(kivQModel_LoadModel(nullptr, &model), 0);
  // A null output pointer is refused even for a path that might load.
  EXPECT_LT(kivQModel_LoadModel(folder.File("model.gltf").c_str(), nullptr), 0);
}

// Runs `body` in a child process and gives its exit status. A child still running after
// ten seconds is killed: the call it made would have hung the engine (-1).
int InChild(const std::function<int()>& body) {
  // The parent only polls, so a call that blocks forever stays confined to the child.
  const pid_t pid = fork();
  // _exit skips atexit handlers and stdio flushing, so the child does not run the parent's copies
  // of gtest's and the library's teardown.
  if (pid == 0) _exit(body());
  // The loop runs 1000 ticks of 10 ms each, giving the ten seconds.
  for (int tick = 0; tick < 1000; ++tick) {
    int status = 0;
    // A signal death maps to 128 plus the signal, as shells report it; SIGSEGV, for example, gives
    // 139. -1 therefore only ever means a timeout.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  // Waiting after the kill reaps the child so that no zombie is left.
  waitpid(pid, nullptr, 0);
  return -1;
}

// A FIFO where the library expects a file, with no writer: a blocking open or read of it
// never returns.
struct FifoCase {
  // This labels the case in the trace.
  const char* what;
  const char* fifo;                                    // its name in the model folder
  std::function<HRESULT(const ModelFolder&)> call;     // the library call that meets it
  const char* message;                                 // the start of the urgent message
};

// Opening a FIFO for reading blocks until there is a writer, and opening one for writing blocks
// until there is a reader. Each case must therefore notice the FIFO before it opens it.
const FifoCase kFifoCases[] = {
    {"the model file", "tower.gltf",
     [](const ModelFolder& f) {
       void* model = nullptr;
       return kivQModel_LoadModel(f.File("tower.gltf").c_str(), &model);
     },
     "\nrxModel: cannot load '"},
    {"the rotor model file", "tower_rotor.gltf",
     [](const ModelFolder& f) {
       void* model = nullptr;
       return kivQModel_LoadModel(f.File("tower_rotor.gltf").c_str(), &model);
     },
     "\nrxModel: cannot load '"},
    {"a buffer file", "fifo.bin",
     [](const ModelFolder& f) {
       // Only the buffer is a FIFO; the model itself is written as a regular file.
       json doc = TriangleDoc();
       doc["buffers"][0]["uri"] = "fifo.bin";
       void* model = nullptr;
       return kivQModel_LoadModel(f.Write(doc).c_str(), &model);
     },
     "\nrxModel: cannot load '"},
    {"the file a model is saved to", "saved.gltf",
     [](const ModelFolder& f) {
       // A one-vertex mesh with no triangles is enough to reach the save path.
       const float positions[3] = {0, 0, 0};
       kivQModelMesh mesh{};
       mesh.positions = positions;
       mesh.vertexCount = 1;
       void* model = nullptr;
       kivQModel_CreateModel(&mesh, nullptr, 0, &model);
       // The save must refuse the FIFO, which has no reader, without opening it for writing.
       const HRESULT saved = kivQModel_SaveModel(model, f.File("saved.gltf").c_str());
       kivQModel_DestroyModel(&model);
       return saved;
     },
     "\nrxModel: cannot save '"},
};

TEST(BadModelFifo, IsRefusedAsAFifoWithoutHanging) {
  for (const FifoCase& c : kFifoCases) {
    SCOPED_TRACE(c.what);
    ModelFolder folder;
    const std::string fifo = folder.File(c.fifo);
    // mkfifo sets errno on failure, which is printed.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // The child gets its own copy of the folder and the case. An EXPECT inside it would not reach
    // the parent's results, so it reports only by its exit status.
    const int status = InChild([&] {
      ConsoleCapture console;
      const HRESULT result = c.call(folder);
      const std::string& message = console.Urgent();
      // The message must start with the case's prefix and quote the FIFO's full path.
      const bool named = message.rfind(c.message, 0) == 0 &&
                         message.find("'" + fifo + "' is a FIFO, not a regular file") != std::string::npos;
      // This stderr line is the only way the details of a failure reach the parent's log.
      if (result >= 0 || !named) std::fprintf(stderr, "status %ld, message: %s\n", long(result), message.c_str());
      return result < 0 && named ? 0 : 1;
    });
    EXPECT_NE(status, -1) << "hung on the FIFO";
    EXPECT_EQ(status, 0);
    struct stat st;
    // lstat inspects the path itself, so a save that replaced the FIFO with a regular file or a
    // link would fail this check.
    EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
  }
}

// The position of the second vertex of the model's triangle.
float SecondX(void* model) {
  // positions[3] is the x of vertex 1, at three floats per vertex. Any vertex count other than 3
  // gives -1, so a wrong model shows as a wrong value and nothing out of range is read.
  kivQModelMesh mesh{};
  EXPECT_EQ(kivQModel_GetMesh(model, &mesh), S_OK);
  return mesh.vertexCount == 3 ? mesh.positions[3] : -1.0f;
}

// A name loaded by before is followed only while it leads to the same file from the same
// folder: a link swapped (the file's own, or a folder's on the way), each while every model
// stays loaded, so that each name has a model to find.
TEST(ModelNames, ALinkSwappedLeadsToWhatItNamesNow) {
  // Two folders, each a model beside its buffer file: the same model file (hard-linked) in
  // both, the buffers differing (reach 1 and 5), and a model three times the size in "b".
  ModelFolder folder;
  const std::string a = folder.Dir(), b = folder.Outside("b"), links = folder.Outside("links");
  folder.Write(TriangleDoc());
  std::filesystem::create_directory(b);
  std::filesystem::create_directory(links);
  // The hard link makes both model paths one file, so only the folder, and the buffer beside it,
  // tells the two apart.
  std::filesystem::create_hard_link(a + "/model.gltf", b + "/model.gltf");
  std::string bin = TriangleBin();
  const float five = 5.0f;
  // Byte 12 starts the second vertex's x. Setting it to 5 makes b's buffer give a reach of 5.
  // big.gltf reads that same buffer scaled by 3, so its reach is 15.
  std::memcpy(&bin[12], &five, sizeof five);
  WriteFile(b + "/tri.bin", bin);
  nlohmann::json doc = TriangleDoc();
  doc["nodes"][0]["scale"] = {3, 3, 3};
  WriteFile(b + "/big.gltf", doc.dump());
  // Each link is made anew and renamed over the old one, as a swap is done.
  const auto point = [&](const std::string& link, const std::string& target) {
    // A symbolic link cannot be created over an existing name. Renaming a fresh link over the old
    // one replaces it in one step, so the name is never missing.
    std::filesystem::create_symlink(target, link + ".new");
    std::filesystem::rename(link + ".new", link);
  };
  const struct {
    const char* what;
    std::string link, target, name;
    float reach;
  } steps[] = {
      {"a file's link", links + "/m.gltf", a + "/model.gltf", links + "/m.gltf", 1},
      {"swapped to another file", links + "/m.gltf", b + "/big.gltf", links + "/m.gltf", 15},
      {"swapped back", links + "/m.gltf", a + "/model.gltf", links + "/m.gltf", 1},
      {"swapped to the same file beside another buffer", links + "/m.gltf", b + "/model.gltf", links + "/m.gltf", 5},
      {"a folder's link", links + "/dir", a, links + "/dir/model.gltf", 1},
      {"swapped to a folder with the same file beside another buffer", links + "/dir", b, links + "/dir/model.gltf", 5},
      {"swapped back", links + "/dir", a, links + "/dir/model.gltf", 1},
  };
  // Each model is kept loaded until the test ends.
  std::vector<std::unique_ptr<Model>> held;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    point(step.link, step.target);
    // `name` is the path passed to the loader. For the folder steps, it passes through the swapped
    // link.
    held.push_back(std::make_unique<Model>(Load(step.name)));
    EXPECT_EQ(SecondX(held.back()->handle), step.reach);
  }
}

}  // namespace
