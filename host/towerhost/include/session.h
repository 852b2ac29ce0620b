// One host run's engine side, shared by the host programs (towerhost, towerview): the
// kernel console's output, the plug-in module and its tower class set up with the run's
// options as parameters, the output folder's lock, and at the end the settings file, the
// unloading of the module and the allocation tracker's report.
#pragma once

#include <functional>
#include <string>

#include "options.h"
#include "outputFolder.h"
#include "plugin.h"

class kivActorClass;

namespace towerhost {

// Names the program in failure messages ("towerhost" unless set).
void SetProgramName(const char* name);
// Prints "<program>: <message>" on standard error, after what standard output holds.
// Returns 1, the status of a failed run.
int Fail(const std::string& message);
// The system's reason for the last failure, where the failing layer left one.
std::string Reason();

// A standard stream the caller closed would be taken by the next file opened: output
// would go into the lock file, console lines would come from it. /dev/null holds each one
// instead; *stdoutClosed says that output had nowhere to go, which CheckStandardOutput
// fails. False, after saying why, when /dev/null cannot be opened.
bool HoldClosedStandardStreams(bool* stdoutClosed);
// The run's status, failed when standard output could not be written (a full disk, a closed
// pipe or stream), which buffered output shows only at the end.
int CheckStandardOutput(int status, bool stdoutClosed);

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

  kivActorClass* TowerClass() const { return class_; }
  const FolderLock& Lock() const { return lock_; }
  // The script's descriptor (--script), or -1.
  int ScriptFd() const { return scriptFd_; }

  // Ends the run whose status so far is `status`, with `sessionErrors` failed console
  // lines: when all went well the settings are written (the previous ones backed up first)
  // and listed; then the class is deleted, the module unloaded and the tracker reports.
  // Returns the run's final status, failed by leaks, failed lines or urgent messages.
  int Close(int status, int sessionErrors);

 private:
  void DropClass();

  int scriptFd_ = -1;
  PluginModule plugin_;
  kivActorClass* class_ = nullptr;
  FolderLock lock_;
  std::string settings_;
  std::string out_;
  // The run's settings, kept as the class's parameters so the settings file records them.
  // They must outlive the class object, which points at them.
  int32_t towers_ = 0, frames_ = 0;
  char outText_[256] = {}, modelText_[256] = {}, pluginText_[256] = {};
};

}  // namespace towerhost
