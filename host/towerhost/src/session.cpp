#include "session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

#include "actActor.h"
#include "actActorLib.h"
#include "console.h"
#include "kivFile.h"
#include "kivFileCheck.h"
#include "kivFileOut.h"
#include "kivPluginCall.h"
#include "kivProcess.h"
#include "progress.h"
#include "rxKernel.h"
#include "towerRender.h"
#include "rxMemLeak.h"
#include "rxPluginHost.h"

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
  if (urgent) {
    std::fflush(stdout);
    ClearProgressLine();
  }
  std::fputs(text, stream);
  if (text[std::strlen(text) - 1] != '\n') std::fputc('\n', stream);
  if (g_listener) g_listener(urgent != 0, text);
}

// A name the plug-in gave, escaped as the settings file holds it: it cannot forge a line of
// the host's output.
std::string Shown(const char* text) {
  char shown[4 * 256 + 1];
  kivSettings_EscapeInto(shown, sizeof shown, text, false);
  return shown;
}

void PrintPart(int first, const char* name, int second, int third, void* /*user*/) {
  std::printf("  part %d: %s (%d, %d)\n", first, Shown(name).c_str(), second, third);
}

void PrintSound(const char* name, void* /*user*/) { std::printf("  sound: %s\n", Shown(name).c_str()); }

}  // namespace

void SetProgramName(const char* name) { g_program = name; }
const char* ProgramName() { return g_program; }

std::string Reason() { return errno != 0 ? kivFile_Reason(errno) : "no reason given by the system"; }

int Fail(const std::string& message) {
  std::fflush(stdout);
  ClearProgressLine();
  // A message holds names of others (files, the plug-in's words): none of them can forge a line.
  std::fprintf(stderr, "%s: %s\n", g_program, kivSettings_Visible(message).c_str());
  return 1;
}

void Warn(const std::string& message) { Fail("warning: " + message); }

void FitRasterizerThreads() {
  if (const std::string why = towerrender::FitDriverThreads(); !why.empty()) Warn(why);
}

int HostSession::FailPlugin(const kivPluginThrew& threw) const { return Fail(kivPluginHost_Failure(threw)); }

namespace {

// What the run wrote, for FailOutOfMemory: how many files, and the last one, told.
struct Written {
  unsigned long count = 0;
  char last[8192] = "";
};
Written g_written;

}  // namespace

void NoteWritten(const char* what, const std::string& path) {
  ++g_written.count;
  std::snprintf(g_written.last, sizeof g_written.last, "%s'%s'", what, path.c_str());
}

int FailOutOfMemory() {
  if (g_written.count == 0)
    return Fail("out of memory: the run stopped, the files of the output folder stay as they were");
  const unsigned long others = g_written.count - 1;
  return Fail(std::string("out of memory: the run stopped after writing ") + g_written.last +
              (others == 0 ? "" : " and " + std::to_string(others) + (others == 1 ? " other file" : " other files")) +
              "; the other files of the output folder stay as they were");
}

bool HoldClosedStandardStreams(bool* stdoutClosed) {
  int closed = 0;
  if (!kivFileOut_HoldStandardStreams(&closed)) {
    std::fprintf(stderr, "%s: cannot open '/dev/null' for a closed standard stream: %s\n", g_program,
                 std::strerror(errno));
    return false;
  }
  *stdoutClosed = closed != 0;
  kivFileOut_BlockingStandardOutput();
  return true;
}

int CheckStandardOutput(int status, bool stdoutClosed) {
  return kivFileOut_FinishStandardOutput(g_program, status, stdoutClosed ? 1 : 0);
}

int RunProgram(int (*run)(int argc, char** argv), int argc, char** argv) {
  // The names the host passes on are UTF-8, whatever the system's code page.
  if (!kivProcess_Utf8CommandLine(&argc, &argv)) return Fail(std::string("cannot read the command line: ") + Reason());
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory: the run stopped\n", g_program);
    return 1;
  } catch (const kivPluginThrew& threw) {
    return Fail(kivPluginHost_Failure(threw));
  }
}

TowerClass::~TowerClass() { Delete(); }

void TowerClass::DeleteClass::operator()(kivActorClass* object) const { kivPluginHost_Delete(object); }

void TowerClass::Delete() { class_.reset(); }

namespace {

// The name of the plug-in's class: its module file's name without the extension, in small
// letters ("acttower" for actTower.so), which is also the name the plug-ins of this project
// answer to (Identify).
std::string ClassName(const std::string& plugin) {
  std::string name = kivFile_Name(kivFile_Path(plugin).stem());
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace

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
  const bool tower = kivPluginCall("the class's Identify", [this] { return class_->Identify("acttower"); }) != 0;
  const char* const kind = tower ? "tower" : "actor";
  const struct {
    const char* name;
    PARAM_TYPE type;
    void* value;
  } params[] = {{"towers", PARAM_INT, &towers_},
                {"frames", PARAM_INT, &frames_},
                {"out", PARAM_STRING, outText_},
                {"models", PARAM_STRING, modelText_},
                {"plugin", PARAM_STRING, pluginText_}};
  for (const auto& p : params) {
    // A parameter of the plug-in's under one of these names would be listed beside the
    // host's in the settings file and the listing, and GetParam would find the plug-in's.
    if (kivPluginCall("the class's GetParam", [&] { return class_->GetParam(p.name); }) != nullptr) {
      *error = "the plug-in '" + paths.plugin + "' has a parameter named '" + p.name + "', one of " + g_program +
               "'s own; refusing it";
      return false;
    }
    kivPluginCall("the class's AddParam", [&] { class_->AddParam(KIV_NEW kivParam(p.name, p.type, p.value)); });
    // AddParam drops a parameter it has no room for; a settings file without it would
    // not record the run.
    if (kivPluginCall("the class's GetParam", [&] { return class_->GetParam(p.name); }) == nullptr) {
      *error = std::string("cannot add the parameter '") + p.name + "' to the " + kind + " class";
      return false;
    }
  }
  // The class is named for its module, and its module text says what it is: the settings
  // file's first lines, the parameter listing and the save files' kind show them.
  const std::string name = ClassName(paths.plugin);
  const std::string module = kivFile_Name(kivFile_Path(paths.plugin).stem()) + (tower ? " tower" : "") + " actor";
  kivPluginCall("the class's Setup",
                [&] { class_->Setup(name.c_str(), paths.settings.c_str(), module.c_str(), nullptr); });
  const auto answered = [this](const char* call, const char* (kivActorClass::*get)()) {
    return kivPluginCall(call, [&] {
      const char* text = (class_.get()->*get)();
      return std::string(text != nullptr ? text : "");
    });
  };
  if (answered("the class's GetName", &kivActorClass::GetName) != name ||
      answered("the class's GetModule", &kivActorClass::GetModule) != module) {
    *error = "the plug-in's name '" + name + "' cannot name its class: a class name and its module text hold at most " +
             std::to_string(sizeof class_->name - 1) + " characters";
    return false;
  }
  // Refused now rather than after the whole scene: a settings file the module cannot hold,
  // or a previous one that could not be backed up before it is replaced.
  if (std::strcmp(class_->file, paths.settings.c_str()) != 0) {
    *error = "the settings file '" + paths.settings + "' cannot be used: its name is longer than " +
             std::to_string(sizeof class_->file - 1) + " characters";
    return false;
  }
  // The longest name a backup may take, whatever the clock says and however many backups of
  // one second there are: the same command is refused on every run, or on none.
  const kivLocalTime latest{9999, 12, 31, 23, 59, 59};
  char backup[sizeof class_->file];
  if (kivFile_Exists(paths.settings.c_str()) &&
      !kivSettings_BackupName(paths.settings.c_str(), latest, backup, sizeof backup, INT_MAX)) {
    *error = "the settings file '" + paths.settings + "' cannot be backed up: its backup name would be longer than " +
             std::to_string(sizeof backup - 1) + " characters";
    return false;
  }
  return true;
}

bool TowerClass::Create(const std::string& modelDir, std::string* error) {
  kivActorLib_SetModelDir(modelDir.c_str());
  std::printf("%s: models %s\n", g_program, kivSettings_Visible(modelDir).c_str());
  std::fflush(stdout);
  // The words every host says, with the plug-in's reason or none: the host knows none.
  const std::string name = kivPluginCall("the class's GetName", [this] {
    const char* text = class_->GetName();
    return std::string(text != nullptr ? text : "");
  });
  *error = kivPluginHost_Create(*class_, name, modelDir);
  if (!error->empty()) return false;
  kivPluginCall("the class's GetName, Identify, EnumParts or EnumSounds", [this] {
    std::printf("%s: class '%s' answers to \"acttower\": %d\n", g_program, Shown(class_->GetName()).c_str(),
                class_->Identify("acttower"));
    class_->EnumParts(PrintPart, nullptr);
    class_->EnumSounds(PrintSound, nullptr);
  });
  return true;
}

HostSession::~HostSession() {
  class_.Delete();
  if (scriptFd_ >= 0) ::close(scriptFd_);
  g_listener = nullptr;
  // An exception leaving the run (memory that ran out) ends it; a thread's forced unwinding,
  // which is no exception, leaves the watch to say whose doing it was.
  if (std::uncaught_exceptions() > 0) kivPluginHost_End();
}

void HostSession::SetConsoleListener(ConsoleListener listener) { g_listener = std::move(listener); }

int HostSession::Open(const HostOptions& options) {
  std::string error;
  if (!options.script.empty()) {
    scriptFd_ = kivFile_OpenChecked(options.script, O_RDONLY, 0, kivFileKinds::Regular, &error);
    if (scriptFd_ < 0) return Fail("the script: " + error);
  }
  out_ = options.out;
  paths_.plugin = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
  paths_.models = options.models.empty() ? DefaultModelDir() : options.models;
  paths_.settings = kivFile_Name(kivFile_Path(options.out) / "acttower.settings");
  std::error_code ec;
  if (!std::filesystem::is_directory(kivFile_Path(paths_.models), ec)) {
    const std::string why = ec ? ec.message() : std::string("not a folder");
    // The shipped models are found relative to the program, wherever the package was put.
    if (options.models.empty())
      return Fail("the shipped models are not beside the program: no model folder '" + paths_.models +
                  "' (looked for as ../" TOWERHOST_DATADIR " from the program's folder '" + ProgramDir() + "'): " + why);
    return Fail("no model folder '" + paths_.models + "': " + why);
  }

  kivConsole_SetSink(ConsoleSink, nullptr);
  kivPluginHost_Begin(g_program, paths_.plugin);
  // A run refused here ends here: the watch ends with it.
  const auto refuse = [this](int status) {
    class_.Delete();
    plugin_.Close();
    kivPluginCall_TakePending();
    kivPluginHost_End();
    return status;
  };
  try {
    if (!plugin_.Open(paths_.plugin, &error)) return refuse(Fail(error));
    std::printf("%s: plug-in %s\n", g_program, kivSettings_Visible(paths_.plugin).c_str());
    // Before anything is written there, so two hosts never interleave their files; after the
    // checks of Make, so a refused run leaves no folder or lock file behind.
    if (!class_.Make(plugin_, options, paths_, &error) || !lock_.Acquire(options.out, options.lockWait, &error) ||
        !class_.Create(paths_.models, &error))
      return refuse(Fail(error));
  } catch (const kivPluginThrew& threw) {
    return refuse(FailPlugin(threw));
  }
  return 0;
}

int HostSession::WriteSettings() {
  kivActorClass& towerClass = *class_.get();
  const std::string& settings = paths_.settings;
  std::string error;
  int status = 0;
  try {
    // The settings are written in place into anything but a regular file, where a FIFO's
    // reader could hold them.
    if (!kivFile_CheckKind(settings, kivFileKinds::Regular, &error) || !NoLinkAt(settings, &error))
      return Fail("the settings file: " + error);
    // Like every save into the folder, this one first clears what killed saves left there.
    RemoveStaleTemporaries(out_, &lock_);
    // The backup keeps the previous run's settings; the new ones are written only once
    // they are safe, and a failed save leaves no backup of its own making.
    const bool hadSettings = kivFile_Exists(settings.c_str()) != 0;
    errno = 0;
    if (hadSettings && !kivPluginCall("the class's Backup", [&] { return towerClass.Backup(); })) {
      status = Fail("cannot back up the settings file '" + settings + "': " + Reason());
    } else {
      if (hadSettings) NoteWritten("a backup of ", settings);
      errno = 0;
      const bool saved = kivPluginCall("the class's Save", [&] { return towerClass.Save(nullptr); });
      if (saved) NoteWritten("", settings);
      if (!saved)
        status = Fail("cannot write the settings file '" + settings + "': " + Reason());
      else if (hadSettings) std::printf("\nsettings written to %s, the previous ones backed up beside it\n", settings.c_str());
      else std::printf("\nsettings written to %s\n", settings.c_str());
    }
    kivPluginCall("the class's GetName or PrintParams", [&] {
      std::printf("\nparameters of '%s':\n", Shown(towerClass.GetName()).c_str());
      towerClass.PrintParams();
    });
  } catch (const std::bad_alloc&) {
    status = FailOutOfMemory();
  } catch (const kivPluginThrew& threw) {
    status = FailPlugin(threw);
  }
  return status;
}

int HostSession::Close(int status, int sessionErrors) {
  std::fflush(stdout);
  class_.Delete();
  // Unloaded only once its class object is gone; the report then counts every block.
  plugin_.Close();
  // What the destructors and the unloading left, which no call came after to tell.
  if (std::optional<std::string> pending = kivPluginCall_TakePending(); pending && status == 0)
    status = FailPlugin({*pending});
  kivMemLeak_Report();
  kivMemLeakStats stats{};
  kivMemLeak_GetStats(&stats);
  if (stats.live != 0 && status == 0) status = Fail(std::to_string(stats.live) + " blocks leaked");
  if (sessionErrors > 0 && status == 0)
    status = Fail(std::to_string(sessionErrors) + (sessionErrors == 1 ? " line" : " lines") + " of the session failed");
  if (g_urgentMessages > 0 && status == 0) status = Fail("the engine reported a failure (above)");
  kivPluginHost_End();
  return status;
}

}  // namespace towerhost
