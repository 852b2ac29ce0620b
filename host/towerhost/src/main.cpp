// towerhost: an engine host for the tower plug-in.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "actActor.h"
#include "console.h"
#include "kivFileCheck.h"
#include "options.h"
#include "outputFolder.h"
#include "plugin.h"
#include "rxKernel.h"
#include "rxMemLeak.h"
#include "saveFile.h"
#include "scene.h"
#include "towerPictures.h"

namespace towerhost {
namespace {

// The system's reason for the last failure, where the failing layer left one.
std::string Reason() { return errno != 0 ? std::strerror(errno) : "no reason given by the system"; }

int Fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "towerhost: %s\n", message.c_str());
  return 1;
}

// Failures the engine reported on its urgent console; any of them fails the run.
int g_urgentMessages = 0;

// Kernel messages begin with their line break; the host's own lines end with one. The sink
// puts each kernel message on a line of its own so both read together.
void ConsoleSink(void* /*context*/, int urgent, const char* text) {
  if (urgent) ++g_urgentMessages;
  FILE* stream = urgent ? stderr : stdout;
  if (*text == '\n') ++text;
  if (*text == '\0') return;
  if (urgent) std::fflush(stdout);
  std::fputs(text, stream);
  if (text[std::strlen(text) - 1] != '\n') std::fputc('\n', stream);
}

void PrintPart(int first, const char* name, int second, int third, void* /*user*/) {
  std::printf("  part %d: %s (%d, %d)\n", first, name, second, third);
}

void PrintSound(const char* name, void* /*user*/) { std::printf("  sound: %s\n", name); }

// The frames at which the default scene prints its table.
std::set<int> TableFrames(int frames) { return {0, frames / 4, frames / 2, 3 * frames / 4, frames - 1}; }

// Saves the scene, replaces every tower by a new one loaded from the file and checks that
// the new towers save exactly the same state.
bool SaveLoadCheck(Scene& scene, const std::string& path, const FolderLock& lock, std::string* error) {
  const auto before = scene.SaveBlocks();
  if (!SaveScene(scene, path, &lock, error)) return false;
  std::printf("\nsaved %zu towers to %s\n", before.size(), path.c_str());
  std::fflush(stdout);
  if (!LoadScene(scene, path, error)) return false;
  const auto after = scene.SaveBlocks();
  if (after != before) {
    *error = "the towers reloaded from '" + path + "' differ from the saved ones";
    return false;
  }
  std::printf("\nreloaded %zu new towers from %s: state identical (%zu bytes each)\n",
              after.size(), path.c_str(), after.empty() ? size_t{0} : after.front().size());
  return true;
}

// --- Pictures of the frames (--png) -------------------------------------------------------
// Null without --png. When no picture can be made the reason is printed and the run goes on
// without pictures; *failed tells the caller to end with a failure status.
std::unique_ptr<towerrender::FramePictures> StartPictures(const HostOptions& options, bool* failed) {
  if (options.png.empty()) return nullptr;
  std::string error;
  auto pictures = towerrender::FramePictures::Create(
      {options.png, options.pngEvery, options.pngWidth, options.pngHeight}, towerrender::ModelLibraryMeshes(), &error);
  if (!pictures) {
    *failed = true;
    Fail("--png: no pictures, the scene runs without them: " + error);
    return nullptr;
  }
  std::printf("towerhost: a %dx%d picture every %d frames into %s (%s)\n", options.pngWidth, options.pngHeight,
              options.pngEvery, options.png.c_str(), pictures->renderer().description().c_str());
  return pictures;
}

void PictureFrame(towerrender::FramePictures& pictures, const FrameView& view) {
  towerrender::Camera camera;
  const MXVECTOR3* from[3] = {&view.camera.eye, &view.camera.target, &view.camera.up};
  float* to[3] = {camera.eye, camera.target, camera.up};
  for (int i = 0; i < 3; ++i) {
    to[i][0] = from[i]->x;
    to[i][1] = from[i]->y;
    to[i][2] = from[i]->z;
  }
  pictures.Frame(view.frame, {view.draws, view.drawCount}, camera);
}

// Writes the contact sheet and says where the pictures are. False when any went missing.
bool FinishPictures(towerrender::FramePictures& pictures) {
  const bool sheet = pictures.Finish();
  const auto& files = pictures.written();
  if (!files.empty()) {
    const std::filesystem::path first = files.front(), last = files.back();
    std::printf("\npictures: %zu frames written to %s (%s to %s)", files.size(), first.parent_path().c_str(),
                first.filename().c_str(), last.filename().c_str());
    if (sheet) std::printf(", contact sheet %s", pictures.sheet().c_str());
    if (sheet && files.size() > towerrender::FramePictures::kSheetFrames)
      std::printf(" (the first %zu frames)", towerrender::FramePictures::kSheetFrames);
    std::printf("\n");
  }
  if (pictures.skipped() > 0)
    std::printf("pictures: %zu draw-list entries without a usable mesh were left out\n", pictures.skipped());
  if (!pictures.failed()) return true;
  Fail("--png: " + pictures.error());
  return false;
}

// Creates the scene's first towers; a failure message on failure.
bool SpawnRow(Scene& scene, int towers) {
  std::string error;
  for (int i = 0; i < towers; ++i) {
    if (scene.SpawnInRow(&error) < 0) {
      Fail("tower " + std::to_string(i) + ": " + error);
      return false;
    }
  }
  return true;
}

int RunScene(Scene& scene, const HostOptions& options, const std::filesystem::path& out, const FolderLock& lock) {
  if (!SpawnRow(scene, options.towers)) return 1;
  std::fflush(stdout);
  const std::set<int> tableFrames = TableFrames(options.frames);
  for (int f = 0; f < options.frames; ++f) {
    scene.Step();
    if (tableFrames.count(f)) {
      const FrameCamera c = CameraOnPath(options.towers, f, options.frames);
      std::printf("\nframe %d, camera at (%.1f %.1f %.1f)\n", f, static_cast<double>(c.eye.x),
                  static_cast<double>(c.eye.y), static_cast<double>(c.eye.z));
      std::fputs(scene.Table().c_str(), stdout);
    }
  }
  std::printf("\n");
  for (const Tower& t : scene.Towers()) {
    std::printf("tower %d was drawn at levels", t.id);
    for (int level = 0; level < 3; ++level)
      if (t.levelsSeen & (1u << level)) std::printf(" %d", level);
    std::printf("\n");
  }
  std::fflush(stdout);
  std::string error;
  if (!SaveLoadCheck(scene, (out / "towers.sav").string(), lock, &error)) return Fail(error);
  return 0;
}

// The script's descriptor, open for the whole run.
struct ScriptFile {
  int fd = -1;
  ~ScriptFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs the console on the script (opened already) or on standard input; `errors` counts
// the session's failed lines.
void RunSession(Console& console, const HostOptions& options, const ScriptFile& script, int* errors) {
  if (options.console) {
    std::printf("towerhost console: one command per line; 'help' lists the commands, 'quit' ends\n");
    LineReader in(STDIN_FILENO, "standard input");
    console.Run(in, false);
  } else {
    LineReader in(script.fd, options.script);
    console.Run(in, true);
  }
  *errors = console.Errors();
}

int Run(const HostOptions& options) {
  std::error_code ec;
  const std::filesystem::path out = options.out;
  FolderLock lock;
  std::string error;
  // First of all, so a script that cannot be read is refused before anything is made.
  ScriptFile script;
  if (!options.script.empty()) {
    script.fd = kivFile_OpenChecked(options.script, O_RDONLY, 0, kivFileKinds::Regular, &error);
    if (script.fd < 0) return Fail("the script: " + error);
  }

  const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
  const std::string modelDir = options.models.empty() ? DefaultModelDir() : options.models;
  if (!std::filesystem::is_directory(modelDir, ec))
    return Fail("no model folder '" + modelDir + "': " + (ec ? ec.message() : std::string("not a folder")));

  kivConsole_SetSink(ConsoleSink, nullptr);
  PluginModule plugin;
  if (!plugin.Open(pluginPath, &error)) return Fail(error);
  std::printf("towerhost: plug-in %s\n", pluginPath.c_str());

  // The run's settings, kept as the class's parameters so the settings file records them.
  // They must outlive the class object, which points at them.
  int32_t towers = options.towers, frames = options.frames;
  char outText[256], modelText[256], pluginText[256];
  kivText_Copy(outText, sizeof outText, options.out.c_str());
  kivText_Copy(modelText, sizeof modelText, modelDir.c_str());
  kivText_Copy(pluginText, sizeof pluginText, pluginPath.c_str());

  int status = 0;
  int sessionErrors = 0;
  kivActorClass* towerClass = plugin.CreateObjClass();
  if (!towerClass) return Fail("CreateObjClass of " + pluginPath + " returned no class object");
  towerClass->AddParam(KIV_NEW kivParam("towers", PARAM_INT, &towers));
  towerClass->AddParam(KIV_NEW kivParam("frames", PARAM_INT, &frames));
  towerClass->AddParam(KIV_NEW kivParam("out", PARAM_STRING, outText));
  towerClass->AddParam(KIV_NEW kivParam("models", PARAM_STRING, modelText));
  towerClass->AddParam(KIV_NEW kivParam("plugin", PARAM_STRING, pluginText));
  // AddParam drops a parameter it has no room for; a settings file without it would
  // not record the run.
  for (const char* name : {"towers", "frames", "out", "models", "plugin"}) {
    if (towerClass->GetParam(name) == nullptr) {
      delete towerClass;
      return Fail(std::string("cannot add the parameter '") + name + "' to the tower class");
    }
  }

  const std::string settings = (out / "acttower.settings").string();
  towerClass->Setup("acttower", settings.c_str(), "actTower tower actor", nullptr);
  // Refused now rather than after the whole scene: a settings file the module cannot hold,
  // or a previous one that could not be backed up before it is replaced.
  if (std::strcmp(towerClass->file, settings.c_str()) != 0) {
    delete towerClass;
    return Fail("the settings file '" + settings + "' cannot be used: its name is longer than " +
                std::to_string(sizeof towerClass->file - 1) + " characters");
  }
  kivLocalTime now;
  kivFile_LocalTime(&now);
  char backup[sizeof towerClass->file];
  if (kivFile_Exists(settings.c_str()) && !kivSettings_BackupName(settings.c_str(), now, backup, sizeof backup)) {
    delete towerClass;
    return Fail("the settings file '" + settings + "' cannot be backed up: its backup name would be longer than " +
                std::to_string(sizeof backup - 1) + " characters");
  }
  // Before anything is written there, so two hosts never interleave their files; after the
  // checks above, so a refused run leaves no folder or lock file behind.
  if (!lock.Acquire(options.out, options.lockWait, &error)) {
    delete towerClass;
    return Fail(error);
  }
  kivActorLib_SetModelDir(modelDir.c_str());
  std::printf("towerhost: models %s\n", modelDir.c_str());
  std::fflush(stdout);
  if (towerClass->Create() < 0) {
    delete towerClass;
    return Fail("Create failed: no usable \"tower\" model in '" + modelDir + "'");
  }
  std::printf("towerhost: class '%s' answers to \"acttower\": %d\n", towerClass->GetName(),
              towerClass->Identify("acttower"));
  towerClass->EnumParts(PrintPart, nullptr);
  towerClass->EnumSounds(PrintSound, nullptr);

  {
    Scene scene(towerClass, options.towers, options.frames);
    bool picturesFailed = false;
    auto pictures = StartPictures(options, &picturesFailed);
    if (pictures) scene.SetObserver([&pictures](const FrameView& view) { PictureFrame(*pictures, view); });
    if (options.console || !options.script.empty()) {
      Console console(scene, towerClass, &lock);
      if (SpawnRow(scene, options.towers)) RunSession(console, options, script, &sessionErrors);
      else status = 1;
    } else {
      status = RunScene(scene, options, out, lock);
    }
    if (pictures && !FinishPictures(*pictures)) picturesFailed = true;
    if (picturesFailed && status == 0) status = 1;
  }

  // The settings are written in place into anything but a regular file, where a FIFO's
  // reader could hold them.
  if (status == 0 && !kivFile_CheckKind(settings, kivFileKinds::Regular, &error))
    status = Fail("the settings file: " + error);
  if (status == 0) {
    // Like every save into the folder, this one first clears what killed saves left there.
    RemoveStaleTemporaries(options.out, &lock);
    // The backup keeps the previous run's settings; the new ones are written only once
    // they are safe, and a failed save leaves no backup of its own making.
    const bool hadSettings = kivFile_Exists(settings.c_str()) != 0;
    errno = 0;
    if (hadSettings && !towerClass->Backup()) {
      status = Fail("cannot back up the settings file '" + settings + "': " + Reason());
    } else {
      errno = 0;
      if (!towerClass->Save(nullptr)) status = Fail("cannot write the settings file '" + settings + "': " + Reason());
      else if (hadSettings) std::printf("\nsettings written to %s, the previous ones backed up beside it\n", settings.c_str());
      else std::printf("\nsettings written to %s\n", settings.c_str());
    }
    std::printf("\nparameters of '%s':\n", towerClass->GetName());
    towerClass->PrintParams();
  }
  std::fflush(stdout);
  delete towerClass;
  plugin.Close();
  kivMemLeak_Report();
  kivMemLeakStats stats{};
  kivMemLeak_GetStats(&stats);
  if (stats.live != 0 && status == 0) status = Fail(std::to_string(stats.live) + " blocks leaked");
  if (sessionErrors > 0 && status == 0)
    status = Fail(std::to_string(sessionErrors) + (sessionErrors == 1 ? " line" : " lines") + " of the session failed");
  if (g_urgentMessages > 0 && status == 0) status = Fail("the engine reported a failure (above)");
  return status;
}

}  // namespace
}  // namespace towerhost

int main(int argc, char** argv) {
  // A standard stream the caller closed would be taken by the next file opened: output
  // would go into the lock file, console lines would come from it. /dev/null holds each
  // one instead; output that had nowhere to go still fails the run below.
  bool stdoutClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      std::fprintf(stderr, "towerhost: cannot open '/dev/null' for a closed standard stream: %s\n",
                   std::strerror(errno));
      return 1;
    }
    if (fd == STDOUT_FILENO) stdoutClosed = true;
  }
  towerhost::HostOptions options;
  std::string error;
  if (!towerhost::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "towerhost: %s\n", error.c_str());
    return 2;
  }
  int status = 0;
  if (options.help) std::fputs(towerhost::UsageText("towerhost").c_str(), stdout);
  else status = towerhost::Run(options);
  // Buffered output fails only here when standard output is a full disk or a closed pipe.
  errno = stdoutClosed ? EBADF : 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdoutClosed) {
    std::fprintf(stderr, "towerhost: cannot write standard output: %s\n",
                 errno != 0 ? std::strerror(errno) : "an earlier write failed");
    status = 1;
  }
  return status;
}
