// towerhost: an engine host for the tower plug-in.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>

#include "actActor.h"
#include "console.h"
#include "kivFileCheck.h"
#include "kivFileOut.h"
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

// Why standard output failed, once a write to it has: the errno of the failing call, or
// for a write that failed earlier, the file writer's first failure on it or a pipe whose reader
// has gone (EPIPE).
std::string StdoutFailure() {
  if (errno != 0 || (errno = kivFileOut_StreamError(STDOUT_FILENO)) != 0) return std::strerror(errno);
  pollfd out{STDOUT_FILENO, 0, 0};
  if (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) return std::strerror(EPIPE);
  return "an earlier write failed";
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
  RemoveStaleTemporaries(options.png, nullptr);  // pictures that a killed run was writing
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
    std::printf("\n");
  }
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

// Opens the script first of all, so a script that cannot be read is refused before
// anything is made. Nothing to open without --script.
bool OpenScript(const HostOptions& options, ScriptFile* script, std::string* error) {
  if (options.script.empty()) return true;
  script->fd = kivFile_OpenChecked(options.script, O_RDONLY, 0, kivFileKinds::Regular, error);
  if (script->fd >= 0) return true;
  *error = "the script: " + *error;
  return false;
}

// Runs the console on the script (opened already) or on standard input; `errors` counts
// the session's failed lines.
void RunSession(Console& console, const HostOptions& options, const ScriptFile& script, int* errors) {
  if (options.console) {
    LineReader in(STDIN_FILENO, "standard input");
    console.Run(in, false);
  } else {
    LineReader in(script.fd, options.script);
    console.Run(in, true);
  }
  *errors = console.Errors();
}

// The paths a run works with, the defaults resolved.
struct RunPaths {
  std::string plugin;
  std::string models;
  std::string settings;
};

// The tower class object and the run's settings, which it keeps as its parameters so the
// settings file records them. The one owner of the class object: it is deleted here, on
// every path, and before the settings it points at.
class TowerClass {
 public:
  TowerClass() = default;
  TowerClass(const TowerClass&) = delete;
  TowerClass& operator=(const TowerClass&) = delete;

  // Creates the class object, adds the run's settings as its parameters and sets it up
  // with the settings file. Refused when the settings file could not be used at the end
  // of the run: a name the module cannot hold, or a previous file whose backup name
  // would not fit.
  bool Make(const PluginModule& plugin, const HostOptions& options, const RunPaths& paths, std::string* error);
  // Loads the models; false with the reason when no usable tower model is there.
  bool Create(const std::string& modelDir, std::string* error);

  kivActorClass& get() const { return *class_; }

 private:
  int32_t towers_ = 0, frames_ = 0;
  char outText_[256] = {}, modelText_[256] = {}, pluginText_[256] = {};
  std::unique_ptr<kivActorClass> class_;  // declared last: deleted before what it points at
};

bool TowerClass::Make(const PluginModule& plugin, const HostOptions& options, const RunPaths& paths,
                      std::string* error) {
  // A path cut to fit its parameter would name another folder in the settings file.
  const struct {
    const char* option;
    const std::string& path;
  } limited[] = {{"--out", options.out}, {"--models", paths.models}, {"--plugin", paths.plugin}};
  for (const auto& p : limited) {
    if (p.path.size() >= sizeof outText_) {
      *error = std::string("the ") + p.option + " path '" + p.path + "' has " + std::to_string(p.path.size()) +
               " characters; the settings file records at most " + std::to_string(sizeof outText_ - 1);
      return false;
    }
  }
  towers_ = options.towers;
  frames_ = options.frames;
  kivText_Copy(outText_, sizeof outText_, options.out.c_str());
  kivText_Copy(modelText_, sizeof modelText_, paths.models.c_str());
  kivText_Copy(pluginText_, sizeof pluginText_, paths.plugin.c_str());
  class_.reset(plugin.CreateObjClass());
  if (!class_) {
    *error = "CreateObjClass of " + paths.plugin + " returned no class object";
    return false;
  }
  class_->AddParam(KIV_NEW kivParam("towers", PARAM_INT, &towers_));
  class_->AddParam(KIV_NEW kivParam("frames", PARAM_INT, &frames_));
  class_->AddParam(KIV_NEW kivParam("out", PARAM_STRING, outText_));
  class_->AddParam(KIV_NEW kivParam("models", PARAM_STRING, modelText_));
  class_->AddParam(KIV_NEW kivParam("plugin", PARAM_STRING, pluginText_));
  // AddParam drops a parameter it has no room for; a settings file without it would
  // not record the run.
  for (const char* name : {"towers", "frames", "out", "models", "plugin"}) {
    if (class_->GetParam(name) == nullptr) {
      *error = std::string("cannot add the parameter '") + name + "' to the tower class";
      return false;
    }
  }
  class_->Setup("acttower", paths.settings.c_str(), "actTower tower actor", nullptr);
  // Refused now rather than after the whole scene: a settings file the module cannot hold,
  // or a previous one that could not be backed up before it is replaced.
  if (std::strcmp(class_->file, paths.settings.c_str()) != 0) {
    *error = "the settings file '" + paths.settings + "' cannot be used: its name is longer than " +
             std::to_string(sizeof class_->file - 1) + " characters";
    return false;
  }
  kivLocalTime now;
  kivFile_LocalTime(&now);
  char backup[sizeof class_->file];
  if (kivFile_Exists(paths.settings.c_str()) &&
      !kivSettings_BackupName(paths.settings.c_str(), now, backup, sizeof backup)) {
    *error = "the settings file '" + paths.settings + "' cannot be backed up: its backup name would be longer than " +
             std::to_string(sizeof backup - 1) + " characters";
    return false;
  }
  return true;
}

bool TowerClass::Create(const std::string& modelDir, std::string* error) {
  kivActorLib_SetModelDir(modelDir.c_str());
  std::printf("towerhost: models %s\n", modelDir.c_str());
  std::fflush(stdout);
  if (class_->Create() < 0) {
    *error = "Create failed: no usable \"tower\" model in '" + modelDir + "'";
    return false;
  }
  std::printf("towerhost: class '%s' answers to \"acttower\": %d\n", class_->GetName(),
              class_->Identify("acttower"));
  class_->EnumParts(PrintPart, nullptr);
  class_->EnumSounds(PrintSound, nullptr);
  return true;
}

// The scene of the run: the console session, the script or the default scene, with its
// pictures. The scene's status; `picturesFailed` tells whether pictures went missing, which
// fails the run but leaves the settings to be written. `sessionErrors` counts a session's
// failed lines.
int RunTowers(kivActorClass& towerClass, const HostOptions& options, const ScriptFile& script,
              const FolderLock& lock, bool* picturesFailed, int* sessionErrors) {
  int status = 0;
  Scene scene(&towerClass, options.towers, options.frames);
  auto pictures = StartPictures(options, picturesFailed);
  if (pictures) scene.SetObserver([&pictures](const FrameView& view) { PictureFrame(*pictures, view); });
  if (options.console || !options.script.empty()) {
    Console console(scene, &towerClass, &lock);
    if (SpawnRow(scene, options.towers)) RunSession(console, options, script, sessionErrors);
    else status = 1;
  } else {
    status = RunScene(scene, options, options.out, lock);
  }
  if (pictures && !FinishPictures(*pictures)) *picturesFailed = true;
  // The plug-in draws a tower without its rotor when the models lack the tag or a level of
  // the rotor; it says nothing, so the host does.
  if (scene.RotorlessRenders() > 0) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "towerhost: warning: %llu tower renderings were drawn without the rotor: the tower models in the "
                 "model folder have no \"tag_rotor\", or fewer rotor levels than tower levels\n",
                 static_cast<unsigned long long>(scene.RotorlessRenders()));
  }
  return status;
}

// Backs up the previous settings file and writes the new one, then lists the parameters.
// The run's status.
int WriteSettings(kivActorClass& towerClass, const std::string& settings, const HostOptions& options,
                  const FolderLock& lock) {
  std::string error;
  // The settings are written in place into anything but a regular file, where a FIFO's
  // reader could hold them.
  if (!kivFile_CheckKind(settings, kivFileKinds::Regular, &error)) return Fail("the settings file: " + error);
  // Like every save into the folder, this one first clears what killed saves left there.
  RemoveStaleTemporaries(options.out, &lock);
  // The backup keeps the previous run's settings; the new ones are written only once
  // they are safe, and a failed save leaves no backup of its own making.
  int status = 0;
  const bool hadSettings = kivFile_Exists(settings.c_str()) != 0;
  errno = 0;
  if (hadSettings && !towerClass.Backup()) {
    status = Fail("cannot back up the settings file '" + settings + "': " + Reason());
  } else {
    errno = 0;
    if (!towerClass.Save(nullptr)) status = Fail("cannot write the settings file '" + settings + "': " + Reason());
    else if (hadSettings) std::printf("\nsettings written to %s, the previous ones backed up beside it\n", settings.c_str());
    else std::printf("\nsettings written to %s\n", settings.c_str());
  }
  std::printf("\nparameters of '%s':\n", towerClass.GetName());
  towerClass.PrintParams();
  return status;
}

// Everything the loaded module takes part in: the class object from the factory to its
// deletion. The run's status.
int RunWithPlugin(const PluginModule& plugin, const HostOptions& options, const RunPaths& paths,
                  const ScriptFile& script, int* sessionErrors) {
  std::string error;
  TowerClass towerClass;
  if (!towerClass.Make(plugin, options, paths, &error)) return Fail(error);
  // Before anything is written there, so two hosts never interleave their files; after the
  // checks above, so a refused run leaves no folder or lock file behind.
  FolderLock lock;
  if (!lock.Acquire(options.out, options.lockWait, &error)) return Fail(error);
  if (!towerClass.Create(paths.models, &error)) return Fail(error);
  int status = 0;
  bool picturesFailed = false;
  // Memory that runs out stops the run here, with every tower deleted on the way out and
  // the files as they were; commands and pictures that can go on without it catch it
  // themselves.
  try {
    status = RunTowers(towerClass.get(), options, script, lock, &picturesFailed, sessionErrors);
    if (status == 0) status = WriteSettings(towerClass.get(), paths.settings, options, lock);
  } catch (const std::bad_alloc&) {
    status = Fail("out of memory: the run stopped, the files of the output folder stay as they were");
  }
  if (picturesFailed && status == 0) status = 1;
  std::fflush(stdout);
  return status;
}

// The tracker's report and the failures that only show at the end. The run's status.
int FinalStatus(int status, int sessionErrors) {
  kivMemLeak_Report();
  kivMemLeakStats stats{};
  kivMemLeak_GetStats(&stats);
  if (stats.live != 0 && status == 0) status = Fail(std::to_string(stats.live) + " blocks leaked");
  if (sessionErrors > 0 && status == 0)
    status = Fail(std::to_string(sessionErrors) + (sessionErrors == 1 ? " line" : " lines") + " of the session failed");
  if (g_urgentMessages > 0 && status == 0) status = Fail("the engine reported a failure (above)");
  return status;
}

int Run(const HostOptions& options) {
  std::string error;
  ScriptFile script;
  if (!OpenScript(options, &script, &error)) return Fail(error);

  RunPaths paths;
  paths.plugin = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
  paths.models = options.models.empty() ? DefaultModelDir() : options.models;
  paths.settings = (std::filesystem::path(options.out) / "acttower.settings").string();
  std::error_code ec;
  if (!std::filesystem::is_directory(paths.models, ec))
    return Fail("no model folder '" + paths.models + "': " + (ec ? ec.message() : std::string("not a folder")));

  kivConsole_SetSink(ConsoleSink, nullptr);
  PluginModule plugin;
  if (!plugin.Open(paths.plugin, &error)) return Fail(error);
  std::printf("towerhost: plug-in %s\n", paths.plugin.c_str());
  int sessionErrors = 0;
  const int status = RunWithPlugin(plugin, options, paths, script, &sessionErrors);
  // Unloaded only once its class object is gone; the report then counts every block.
  plugin.Close();
  return FinalStatus(status, sessionErrors);
}

}  // namespace
}  // namespace towerhost

namespace {

int Main(int argc, char** argv) {
  // A reader that goes away must not end the run unannounced: its writes fail with EPIPE,
  // the run goes on (saves, settings) and the lost output fails it at the end.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // likewise a file size limit: the write fails with EFBIG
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
  towerhost::BlockOnStandardOutput();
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
    std::fprintf(stderr, "towerhost: cannot write standard output: %s\n", towerhost::StdoutFailure().c_str());
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory that runs out where nothing closer could take it still ends with a message.
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("towerhost: out of memory: the run stopped\n", stderr);
    return 1;
  }
}
