// One host run's engine side, shared by the host programs (towerhost, towerview): the
// kernel console's output, the plug-in module and its tower class set up with the run's
// options as parameters, the output folder's lock, and at the end the settings file, the
// unloading of the module and the allocation tracker's report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "options.h"
#include "outputFolder.h"
#include "plugin.h"

class kivActorClass;
struct kivPluginThrew;

namespace towerhost {

// Names the program in failure messages ("towerhost" unless set).
void SetProgramName(const char* name);
const char* ProgramName();
// Prints "<program>: <message>" on standard error, after what standard output holds.
// Returns 1, the status of a failed run.
int Fail(const std::string& message);
// Prints "<program>: warning: <message>" on standard error, after what standard output holds.
void Warn(const std::string& message);
// Readies the software rasterizer for the threads the process may start (see
// towerrender::FitDriverThreads), warning when it must draw without threads of its own.
// Called before the first GL context.
void FitRasterizerThreads();
// Fail for memory that ran out during the scene: the run stops there, and says which files
// it had written (NoteWritten), the others of the output folder being as they were.
int FailOutOfMemory();
// Notes a file the run wrote whole (a save, the settings file or its backup, a picture), told
// as `what` and the path in quotes ("a backup of 'x'"), for FailOutOfMemory. Allocates
// nothing: memory may run out just after.
void NoteWritten(const char* what, const std::string& path);
// The system's reason for the last failure, where the failing layer left one.
std::string Reason();

// Makes the standard streams safe for a run. A reader that goes away must not end the run
// unannounced: SIGPIPE is ignored, so its writes fail with EPIPE, the run goes on (saves,
// settings) and the lost output fails it at the end. A standard stream the caller closed
// would be taken by the next file opened: output would go into the lock file, console lines
// would come from it. /dev/null holds each one instead; *stdoutClosed says that output had
// nowhere to go, which CheckStandardOutput fails. False, after saying why, when /dev/null
// cannot be opened.
bool HoldClosedStandardStreams(bool* stdoutClosed);
// The run's status, failed when standard output could not be written (a full disk, a closed
// pipe or stream), which buffered output shows only at the end.
int CheckStandardOutput(int status, bool stdoutClosed);

// Runs the program's `run` on its command line in UTF-8, the platform layer told that the
// names the host passes are UTF-8 (kivProcess_Utf8CommandLine); memory that runs out, or a
// plug-in that throws, where nothing closer could take it still ends the program with a
// message and a failed status.
int RunProgram(int (*run)(int argc, char** argv), int argc, char** argv);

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
  ~TowerClass();
  TowerClass(const TowerClass&) = delete;
  TowerClass& operator=(const TowerClass&) = delete;

  // Creates the class object, adds the run's settings as its parameters and sets it up
  // with the settings file. Refused when the settings file could not be used at the end
  // of the run: a path the settings file cannot record, a name the module cannot hold, or
  // a previous file whose backup name would not fit.
  bool Make(const PluginModule& plugin, const HostOptions& options, const RunPaths& paths, std::string* error);
  // Loads the models; false with the reason when no usable tower model is there.
  bool Create(const std::string& modelDir, std::string* error);
  // Deletes the class object, which must go before its module is unloaded.
  void Delete();

  kivActorClass* get() const { return class_.get(); }

 private:
  int32_t towers_ = 0, frames_ = 0;
  char outText_[256] = {}, modelText_[256] = {}, pluginText_[256] = {};
  struct DeleteClass {
    void operator()(kivActorClass* object) const;  // kivPluginHost_Delete
  };
  std::unique_ptr<kivActorClass, DeleteClass> class_;  // declared last: deleted before what it points at
};

// Receives every kernel console message as well, without its leading line break.
using ConsoleListener = std::function<void(bool urgent, const std::string& text)>;

class HostSession {
 public:
  HostSession() = default;
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void SetConsoleListener(ConsoleListener listener);

  // Opens the script (first, so one that cannot be read is refused before anything is
  // made), loads the module, sets its class up with the settings file OUT/acttower.settings,
  // takes the output folder's lock and runs Create. 0, or the failed run's status after
  // the reason was printed; nothing is left made then.
  int Open(const HostOptions& options);

  kivActorClass* Class() const { return class_.get(); }
  const FolderLock& Lock() const { return lock_; }
  // The script's descriptor (--script), or -1.
  int ScriptFd() const { return scriptFd_; }

  // Fails the run for what the plug-in threw (kivPluginCall), naming the plug-in.
  int FailPlugin(const kivPluginThrew& threw) const;

  // Backs up the previous settings file and writes the new one, then lists the parameters.
  // The run's status; memory that runs out fails it with the files as they were.
  int WriteSettings();

  // Ends the run whose status so far is `status`, with `sessionErrors` failed console
  // lines: the class is deleted, the module unloaded and the tracker reports. Returns the
  // run's final status, failed by leaks, failed lines or urgent messages.
  int Close(int status, int sessionErrors);

 private:
  int scriptFd_ = -1;
  RunPaths paths_;
  std::string out_;
  PluginModule plugin_;
  FolderLock lock_;
  TowerClass class_;  // declared after the module: deleted before it is unloaded
};

}  // namespace towerhost
