#include "session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "actActor.h"
#include "kivFileCheck.h"
#include "rxKernel.h"
#include "rxMemLeak.h"

namespace towerhost {
namespace {

const char* g_program = "towerhost";
// Failures the engine reported on its urgent console; any of them fails the run.
int g_urgentMessages = 0;
ConsoleListener g_listener;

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
  if (g_listener) g_listener(urgent != 0, text);
}

void PrintPart(int first, const char* name, int second, int third, void* /*user*/) {
  std::printf("  part %d: %s (%d, %d)\n", first, name, second, third);
}

void PrintSound(const char* name, void* /*user*/) { std::printf("  sound: %s\n", name); }

}  // namespace

void SetProgramName(const char* name) { g_program = name; }

std::string Reason() { return errno != 0 ? std::strerror(errno) : "no reason given by the system"; }

int Fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", g_program, message.c_str());
  return 1;
}

bool HoldClosedStandardStreams(bool* stdoutClosed) {
  *stdoutClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      std::fprintf(stderr, "%s: cannot open '/dev/null' for a closed standard stream: %s\n", g_program,
                   std::strerror(errno));
      return false;
    }
    if (fd == STDOUT_FILENO) *stdoutClosed = true;
  }
  return true;
}

int CheckStandardOutput(int status, bool stdoutClosed) {
  errno = stdoutClosed ? EBADF : 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdoutClosed) {
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", g_program,
                 errno != 0 ? std::strerror(errno) : "an earlier write failed");
    status = 1;
  }
  return status;
}

HostSession::~HostSession() {
  DropClass();
  if (scriptFd_ >= 0) ::close(scriptFd_);
  g_listener = nullptr;
}

void HostSession::SetConsoleListener(ConsoleListener listener) { g_listener = std::move(listener); }

void HostSession::DropClass() {
  delete class_;
  class_ = nullptr;
}

int HostSession::Open(const HostOptions& options) {
  std::error_code ec;
  const std::filesystem::path out = options.out;
  out_ = options.out;
  std::string error;
  if (!options.script.empty()) {
    scriptFd_ = kivFile_OpenChecked(options.script, O_RDONLY, 0, kivFileKinds::Regular, &error);
    if (scriptFd_ < 0) return Fail("the script: " + error);
  }

  const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
  const std::string modelDir = options.models.empty() ? DefaultModelDir() : options.models;
  if (!std::filesystem::is_directory(modelDir, ec))
    return Fail("no model folder '" + modelDir + "': " + (ec ? ec.message() : std::string("not a folder")));

  kivConsole_SetSink(ConsoleSink, nullptr);
  if (!plugin_.Open(pluginPath, &error)) return Fail(error);
  std::printf("%s: plug-in %s\n", g_program, pluginPath.c_str());

  towers_ = options.towers;
  frames_ = options.frames;
  kivText_Copy(outText_, sizeof outText_, options.out.c_str());
  kivText_Copy(modelText_, sizeof modelText_, modelDir.c_str());
  kivText_Copy(pluginText_, sizeof pluginText_, pluginPath.c_str());

  class_ = plugin_.CreateObjClass();
  if (!class_) return Fail("CreateObjClass of " + pluginPath + " returned no class object");
  class_->AddParam(KIV_NEW kivParam("towers", PARAM_INT, &towers_));
  class_->AddParam(KIV_NEW kivParam("frames", PARAM_INT, &frames_));
  class_->AddParam(KIV_NEW kivParam("out", PARAM_STRING, outText_));
  class_->AddParam(KIV_NEW kivParam("models", PARAM_STRING, modelText_));
  class_->AddParam(KIV_NEW kivParam("plugin", PARAM_STRING, pluginText_));
  // AddParam drops a parameter it has no room for; a settings file without it would
  // not record the run.
  for (const char* name : {"towers", "frames", "out", "models", "plugin"}) {
    if (class_->GetParam(name) == nullptr) {
      DropClass();
      return Fail(std::string("cannot add the parameter '") + name + "' to the tower class");
    }
  }

  settings_ = (out / "acttower.settings").string();
  class_->Setup("acttower", settings_.c_str(), "actTower tower actor", nullptr);
  // Refused now rather than after the whole scene: a settings file the module cannot hold,
  // or a previous one that could not be backed up before it is replaced.
  if (std::strcmp(class_->file, settings_.c_str()) != 0) {
    const size_t longest = sizeof class_->file - 1;
    DropClass();
    return Fail("the settings file '" + settings_ + "' cannot be used: its name is longer than " +
                std::to_string(longest) + " characters");
  }
  kivLocalTime now;
  kivFile_LocalTime(&now);
  char backup[sizeof class_->file];
  if (kivFile_Exists(settings_.c_str()) && !kivSettings_BackupName(settings_.c_str(), now, backup, sizeof backup)) {
    DropClass();
    return Fail("the settings file '" + settings_ + "' cannot be backed up: its backup name would be longer than " +
                std::to_string(sizeof backup - 1) + " characters");
  }
  // Before anything is written there, so two hosts never interleave their files; after the
  // checks above, so a refused run leaves no folder or lock file behind.
  if (!lock_.Acquire(options.out, options.lockWait, &error)) {
    DropClass();
    return Fail(error);
  }
  kivActorLib_SetModelDir(modelDir.c_str());
  std::printf("%s: models %s\n", g_program, modelDir.c_str());
  std::fflush(stdout);
  if (class_->Create() < 0) {
    DropClass();
    return Fail("Create failed: no usable \"tower\" model in '" + modelDir + "'");
  }
  std::printf("%s: class '%s' answers to \"acttower\": %d\n", g_program, class_->GetName(),
              class_->Identify("acttower"));
  class_->EnumParts(PrintPart, nullptr);
  class_->EnumSounds(PrintSound, nullptr);
  return 0;
}

int HostSession::Close(int status, int sessionErrors) {
  std::string error;
  // The settings are written in place into anything but a regular file, where a FIFO's
  // reader could hold them.
  if (status == 0 && !kivFile_CheckKind(settings_, kivFileKinds::Regular, &error))
    status = Fail("the settings file: " + error);
  if (status == 0) {
    // Like every save into the folder, this one first clears what killed saves left there.
    RemoveStaleTemporaries(out_, &lock_);
    // The backup keeps the previous run's settings; the new ones are written only once
    // they are safe, and a failed save leaves no backup of its own making.
    const bool hadSettings = kivFile_Exists(settings_.c_str()) != 0;
    errno = 0;
    if (hadSettings && !class_->Backup()) {
      status = Fail("cannot back up the settings file '" + settings_ + "': " + Reason());
    } else {
      errno = 0;
      if (!class_->Save(nullptr)) status = Fail("cannot write the settings file '" + settings_ + "': " + Reason());
      else if (hadSettings) std::printf("\nsettings written to %s, the previous ones backed up beside it\n", settings_.c_str());
      else std::printf("\nsettings written to %s\n", settings_.c_str());
    }
    std::printf("\nparameters of '%s':\n", class_->GetName());
    class_->PrintParams();
  }
  std::fflush(stdout);
  DropClass();
  plugin_.Close();
  kivMemLeak_Report();
  kivMemLeakStats stats{};
  kivMemLeak_GetStats(&stats);
  if (stats.live != 0 && status == 0) status = Fail(std::to_string(stats.live) + " blocks leaked");
  if (sessionErrors > 0 && status == 0)
    status = Fail(std::to_string(sessionErrors) + (sessionErrors == 1 ? " line" : " lines") + " of the session failed");
  if (g_urgentMessages > 0 && status == 0) status = Fail("the engine reported a failure (above)");
  return status;
}

}  // namespace towerhost
