// towerhost's console: one command per line, from standard input or a script. The
// commands are those of Console::Commands(), which drives the parsing, `help` and the
// README's command table alike.
//
// A line that is empty or starts with '#' is skipped. An unknown command, a bad argument
// or a line holding a NUL byte gets a message starting with "error:" and changes nothing;
// the session goes on, and Errors() counts such lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rxKernel.h"

class kivActorClass;

namespace towerhost {

class FolderLock;
class Scene;

// Lines of a descriptor, each without its line break (LF or CR LF) and the first without a
// UTF-8 byte order mark. A line longer than kMaxLine bytes is skipped whole and reported, so a
// file without line breaks cannot grow the host.
class LineReader {
 public:
  static constexpr size_t kMaxLine = kivConsole_LineLimit;
  enum class Got { Line, TooLong, End, Error };

  // `name` names the source in messages.
  LineReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // The next line; at Error, `error` names the source and the system's reason.
  Got Next(std::string* line, std::string* error);

 private:
  int fd_;
  std::string name_;
  std::string buffer_;
  size_t start_ = 0;
  bool end_ = false;
  bool begun_ = false;  // a line was given: a byte order mark can begin only the first
};

class Console {
 public:
  // `lock` (may be null) is the output folder this host holds; saves clear stale
  // temporaries under it.
  Console(Scene& scene, kivActorClass* towerClass, const FolderLock* lock);

  // A row's maxArgs when it takes any number of words.
  static constexpr int kManyArgs = LineReader::kMaxLine;

  // One row of the command table.
  struct Command {
    const char* name;   // the line's first word; null for the row of a console variable's name
    const char* usage;  // e.g. "spawn [X Y Z]"
    const char* does;   // what the command does
    int minArgs, maxArgs;  // words after the command
    bool (Console::*run)(const std::vector<std::string>& words);  // words[0] is the command
  };
  static const std::vector<Command>& Commands();
  // The `help` listing, from Commands().
  static std::string HelpText();

  // Runs one line. Returns false when the line ends the session.
  bool Execute(const std::string& line);
  // Runs lines until quit or the end of the input; with `echo`, each line is shown after
  // a "> " prompt first, so a scripted session reads like a typed one. A read error is
  // reported and counted, and ends the session.
  void Run(LineReader& in, bool echo);

  int Errors() const { return errors_; }

  // `text` as the console echoes it and its messages show a word of the line, a file's name
  // among them: every control byte escaped (a line break as \n, ESC as \x1B), everything else
  // as it is, a backslash too (kivSettings_Visible, the one rule of every message), so a line
  // or a name cannot send the terminal a sequence of its own.
  static std::string Visible(const std::string& text);

 private:
  // Prints "error: <message>", control bytes escaped, and counts the failed line.
  bool Fail(const std::string& message);
  // Shows the variable `name`, first setting it to `value` when `set`.
  bool ShowOrSet(const std::string& name, bool set, const std::string& value);
  bool Help(const std::vector<std::string>& words);
  bool Variable(const std::vector<std::string>& words);
  bool Set(const std::vector<std::string>& words);
  bool Vars(const std::vector<std::string>& words);
  bool Spawn(const std::vector<std::string>& words);
  bool Remove(const std::vector<std::string>& words);
  bool Step(const std::vector<std::string>& words);
  bool Show(const std::vector<std::string>& words);
  bool Save(const std::vector<std::string>& words);
  bool Load(const std::vector<std::string>& words);
  bool Params(const std::vector<std::string>& words);
  bool Quit(const std::vector<std::string>& words);

  Scene& scene_;
  kivActorClass* class_;
  const FolderLock* lock_;
  const std::string* line_ = nullptr;  // the line Execute runs, for the rows that take its rest
  int errors_ = 0;
};

// Writes the scene's towers to a save file, first clearing the temporaries that killed
// saves left in its folder (see RemoveStaleTemporaries; `lock` may be null). False with a
// reason naming the file on failure. `blocks` (may be null) receives the blocks written.
bool SaveScene(const Scene& scene, const std::string& path, const FolderLock* lock, std::string* error,
               std::vector<std::vector<uint8_t>>* blocks = nullptr);
// Reads and checks a save file completely, then replaces the scene's towers by the
// loaded ones, all or nothing: on failure every tower stays as it was and `error` names
// the file and the cause.
bool LoadScene(Scene& scene, const std::string& path, std::string* error);

}  // namespace towerhost
