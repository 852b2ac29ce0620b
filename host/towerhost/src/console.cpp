#include "console.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>

#include "actActor.h"
#include "kivFileCheck.h"
#include "kivPluginCall.h"
#include "kivQModule.h"
#include "options.h"
#include "outputFolder.h"
#include "rxKernel.h"
#include "saveFile.h"
#include "scene.h"
#include "session.h"

namespace towerhost {
namespace {

const std::string kLongLine = "a line longer than " + std::to_string(LineReader::kMaxLine) + " bytes; refused whole";

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// A coordinate of a line: false, with why, for a word that is no number or a number no float
// holds as a finite value.
bool ParseFloat(const std::string& text, float& value, std::string* why) {
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end != '\0') {
    *why = "'" + Console::Visible(text) + "' is no number";
    return false;
  }
  if (!std::isfinite(v)) {
    *why = "'" + Console::Visible(text) + "' is no finite number a float holds";
    return false;
  }
  value = v;
  return true;
}

// The words after the first `skip` words of the line: the rest of it, blanks between its
// words kept and blanks at its end dropped.
std::string RawRest(const std::string& line, size_t skip) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t at = 0;
  for (size_t word = 0; word <= skip; ++word) {
    while (at < line.size() && blank(line[at])) ++at;
    if (word == skip) break;
    while (at < line.size() && !blank(line[at])) ++at;
  }
  size_t end = line.size();
  while (end > at && blank(line[end - 1])) --end;
  return line.substr(at, end - at);
}

bool Quoted(const std::string& text) { return text.size() >= 2 && text.front() == '"' && text.back() == '"'; }

// RawRest; in double quotes, the text between them, blanks at its ends included (`""` is the
// empty text).
std::string RestOfLine(const std::string& line, size_t skip) {
  const std::string rest = RawRest(line, skip);
  return Quoted(rest) ? rest.substr(1, rest.size() - 2) : rest;
}

// The file a `save` or `load` line names (RestOfLine): blanks inside it kept, and in double
// quotes blanks at its ends too. False for no name, and for a name that begins with a quote
// but is not one quoted text ("a" "b", "a b), a slip more likely than a name.
bool FileOfLine(const std::string& line, std::string* file) {
  const std::string rest = RawRest(line, 1);
  *file = RestOfLine(line, 1);
  if (!rest.empty() && rest.front() == '"' && (!Quoted(rest) || file->find('"') != std::string::npos)) return false;
  return !file->empty();
}

std::string FileUsage(const char* command) {
  return std::string("usage: ") + command + " FILE (the rest of the line), or " + command +
         " \"FILE\" (blanks at its ends kept; no quote inside)";
}

// A text the plug-in gave, escaped as the settings file holds it: a name (`isName`) with its
// '=' escaped too, so that the first " = " of a listing's line ends it.
std::string Shown(const char* text, bool isName = false) {
  return kivSettings_Escaped(text, std::strlen(text), isName);
}

}  // namespace

std::string Console::Visible(const std::string& text) { return kivSettings_Visible(text); }

bool SaveScene(const Scene& scene, const std::string& path, const FolderLock* lock, std::string* error,
               std::vector<std::vector<uint8_t>>* blocks) {
  const std::filesystem::path target = kivFile_Path(path);
  if (RefuseLockFileTarget(path, error)) {
    if (error != nullptr) *error += ", not a save file";
    return false;
  }
  SaveFile save;
  save.kind = scene.Kind();
  // A kind the format cannot hold would make a file that no host loads.
  if (save.kind.empty() || save.kind.size() > kMaxKindLength || save.kind.find('\0') != std::string::npos) {
    if (error != nullptr)
      *error = "cannot save '" + path + "': the class's name '" + save.kind + "' is no kind a save file holds (1 to " +
               std::to_string(kMaxKindLength) + " characters)";
    return false;
  }
  std::string why;
  if (!scene.SaveBlocks(&save.blocks, &why)) {
    if (error != nullptr) *error = "cannot save '" + path + "': " + why;
    return false;
  }
  RemoveStaleTemporaries(target.has_parent_path() ? kivFile_Name(target.parent_path()) : ".", lock);
  if (!WriteFileBytes(path, EncodeSaveFile(save), error)) return false;
  NoteWritten("", path);
  if (blocks != nullptr) *blocks = std::move(save.blocks);
  return true;
}

bool LoadScene(Scene& scene, const std::string& path, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  uint32_t blockSize = 0;
  if (!scene.BlockSize(&blockSize, error)) {
    *error = "cannot load '" + path + "': " + *error;
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!ReadSaveFile(path, blockSize, &bytes, error)) return false;
  SaveFile save;
  if (!DecodeSaveFile(bytes, blockSize, scene.Kind(), scene.Noun(), &save, error)) {
    *error = "'" + path + "' is not a save file of these " + scene.Noun() + "s: " + *error;
    return false;
  }
  // The blocks hold all it had: a large file's bytes need not stand beside the new towers.
  std::vector<uint8_t>().swap(bytes);
  if (!scene.ReplaceFromBlocks(save.blocks, error)) {
    *error = "cannot load '" + path + "': " + *error;
    return false;
  }
  return true;
}

Console::Console(Scene& scene, kivActorClass* towerClass, const FolderLock* lock)
    : scene_(scene), class_(towerClass), lock_(lock) {}

const std::vector<Console::Command>& Console::Commands() {
  static const std::vector<Command> commands = {
      {"help", "help", "the command list", 0, 0, &Console::Help},
      {nullptr, "NAME [VALUE...]", "show or set a console variable, e.g. LOD_range 20 (the tower's)",
       0, kManyArgs, &Console::Variable},
      {"set", "set NAME [VALUE...]", "show or set a console variable, also one named like a command", 1, kManyArgs,
       &Console::Set},
      {"vars", "vars", "list the console variables", 0, 0, &Console::Vars},
      {"spawn", "spawn [X Y Z]", "create a tower (default: the next place of the row)", 0, 3, &Console::Spawn},
      {"remove", "remove ID", "delete a tower", 1, 1, &Console::Remove},
      {"step", "step [N]", "run N frames (default 1)", 0, 1, &Console::Step},
      {"show", "show", "the frame, the camera and the tower table", 0, 0, &Console::Show},
      {"save", "save FILE", "write every tower's state to a save file", 1, kManyArgs, &Console::Save},
      {"load", "load FILE", "replace every tower by those of a save file, all or nothing", 1, kManyArgs,
       &Console::Load},
      {"params", "params", "the tower class's parameter listing", 0, 0, &Console::Params},
      {"quit", "quit", "end the session", 0, 0, &Console::Quit},
      {"exit", "exit", "end the session, as quit does", 0, 0, &Console::Quit},
  };
  return commands;
}

std::string Console::HelpText() {
  std::string text = "commands (a line starting with # is a comment; FILE is the rest of the line, blanks and all, or\n"
                     "the text between double quotes: save \"C:\\Program Files\\my towers.sav\"):\n";
  char line[256];
  for (const Command& c : Commands()) {
    std::snprintf(line, sizeof line, "  %-24s %s\n", c.usage, c.does);
    text += line;
  }
  return text;
}

bool Console::Fail(const std::string& message) {
  ++errors_;
  // Messages hold words of the line and texts of the plug-in's: no byte of them reaches the
  // terminal as a control character.
  std::printf("error: %s\n", kivSettings_Visible(message).c_str());
  return true;
}

LineReader::Got LineReader::Next(std::string* line, std::string* error) {
  bool tooLong = false;
  while (true) {
    const size_t newline = buffer_.find('\n', start_);
    if (newline != std::string::npos || (end_ && start_ < buffer_.size())) {
      size_t stop = newline != std::string::npos ? newline : buffer_.size();
      // A script written on Windows ends its lines with "\r\n".
      if (newline != std::string::npos && stop > start_ && buffer_[stop - 1] == '\r') --stop;
      line->assign(buffer_, start_, stop - start_);
      start_ = newline != std::string::npos ? newline + 1 : buffer_.size();
      // Editors on Windows begin a UTF-8 file with a byte order mark, which is no part of the
      // first command.
      if (!begun_ && line->compare(0, 3, "\xEF\xBB\xBF") == 0) line->erase(0, 3);
      begun_ = true;
      return tooLong || line->size() > kMaxLine ? Got::TooLong : Got::Line;
    }
    if (end_) return Got::End;
    buffer_.erase(0, start_);
    start_ = 0;
    if (buffer_.size() > kMaxLine) {
      // Keeps reading to the line's end, holding none of it.
      tooLong = true;
      buffer_.clear();
    }
    char chunk[4096];
    // Waits for a line as a blocking read would, also on a descriptor in non-blocking mode
    // (shared with whoever started us).
    const long n = kivFile_Read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (error != nullptr) *error = "cannot read '" + name_ + "': " + std::strerror(errno);
      return Got::Error;
    }
    if (n == 0) end_ = true;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void Console::Run(LineReader& in, bool echo) {
  std::string line, error;
  while (true) {
    std::fflush(stdout);
    const LineReader::Got got = in.Next(&line, &error);
    if (got == LineReader::Got::End) break;
    if (got == LineReader::Got::Error) {
      Fail(error);
      break;
    }
    if (got == LineReader::Got::TooLong) {
      Fail(kLongLine);
      continue;
    }
    if (echo) std::printf("> %s\n", Visible(line).c_str());
    if (!Execute(line)) break;
  }
  std::fflush(stdout);
}

bool Console::Execute(const std::string& line) {
  // Typed lines are held to the same length as read ones.
  if (line.size() > LineReader::kMaxLine) return Fail(kLongLine);
  // A NUL byte would cut the line short wherever it is passed on as C text.
  if (line.find('\0') != std::string::npos)
    return Fail("the line '" + Visible(line) + "' holds a NUL byte; refused whole");
  const std::vector<std::string> words = Split(line);
  if (words.empty() || words[0][0] == '#') return true;
  const std::string& command = words[0];
  // The host's commands come first: a plug-in's variable of a command's name is shown and set
  // through `set`, and never takes the command's place.
  const Command* row = nullptr;
  for (const Command& c : Commands())
    if (c.name != nullptr && command == c.name) row = &c;
  for (const Command& c : Commands())
    if (row == nullptr && c.name == nullptr && kivConsole_FindVar(command.c_str()) != nullptr) row = &c;
  if (row == nullptr) return Fail("unknown command '" + Visible(command) + "' (try 'help')");
  const int args = static_cast<int>(words.size()) - 1;
  if (args < row->minArgs || args > row->maxArgs) return Fail(std::string("usage: ") + row->usage);
  line_ = &line;
  // A command that runs out of memory fails like any other; the scene undoes what it began.
  try {
    return (this->*row->run)(words);
  } catch (const std::bad_alloc&) {
    return Fail("'" + Visible(command) + "' ran out of memory and stopped");
  }
}

bool Console::Help(const std::vector<std::string>&) {
  std::fputs(HelpText().c_str(), stdout);
  return true;
}

bool Console::Quit(const std::vector<std::string>&) { return false; }

bool Console::Set(const std::vector<std::string>& words) {
  if (kivConsole_FindVar(words[1].c_str()) == nullptr) return Fail("no console variable '" + Visible(words[1]) + "'");
  return ShowOrSet(words[1], words.size() > 2, RestOfLine(*line_, 2));
}

bool Console::Vars(const std::vector<std::string>&) {
  // Every name and value as the plug-in gave it, escaped: no text can forge a line.
  kivConsole_ForEachVar(
      [](void*, const char* name, PARAM_TYPE, const char* text) {
        std::printf("%s = %s\n", Shown(name, true).c_str(), Shown(text).c_str());
      },
      nullptr);
  return true;
}

bool Console::Show(const std::vector<std::string>&) {
  // Towers are placed, given their level and drawn by a frame; before one, every row of the
  // table would read as a tower at the origin.
  if (scene_.Frame() == 0) {
    std::printf("no frame has run yet, %s: 'step' places and draws them, then 'show' lists them\n",
                scene_.Count(scene_.Towers().size()).c_str());
    return true;
  }
  const FrameCamera c = scene_.LastCamera();
  std::printf("frame %d, camera at (%.2f %.2f %.2f), %s\n", scene_.Frame(), static_cast<double>(c.eye.x),
              static_cast<double>(c.eye.y), static_cast<double>(c.eye.z), scene_.Count(scene_.Towers().size()).c_str());
  std::fputs(scene_.Table().c_str(), stdout);
  return true;
}

bool Console::Params(const std::vector<std::string>&) {
  kivPluginCall("the class's PrintParams", [this] { class_->PrintParams(); });
  return true;
}

bool Console::Variable(const std::vector<std::string>& words) {
  return ShowOrSet(words[0], words.size() > 1, RestOfLine(*line_, 1));
}

bool Console::ShowOrSet(const std::string& name, bool set, const std::string& value) {
  kivVariable* var = kivConsole_FindVar(name.c_str());
  if (set) {
    // Checked here first so a bad value is one clear message and no change.
    const PARAM_TYPE type = static_cast<PARAM_TYPE>(var->type);
    constexpr size_t kLongest = sizeof(kivConsoleValue::text) - 1;
    if (kivParamType_Info(type).element == KIV_ELEMENT_TEXT && value.size() > kLongest)
      return Fail("a text of " + std::to_string(value.size()) + " bytes is longer than the " +
                  std::to_string(kLongest) + " the console variable '" + Visible(name) + "' holds");
    if (!kivConsole_ParseValue(type, value.c_str(), nullptr))
      return Fail("'" + Visible(value) + "' is not a value for " + Visible(name));
    std::fflush(stdout);
    // The variable's callback is the plug-in's code: what it throws fails the run, named.
    const std::string call = "the callback of the console variable '" + Visible(name) + "'";
    if (!kivPluginCall(call.c_str(), [&] { return kivConsole_SetVar(name.c_str(), value.c_str()); }))
      return Fail(Visible(name) + " refused '" + Visible(value) + "'");
  }
  char text[256];
  kivConsole_GetVarText(name.c_str(), text, sizeof text);
  std::printf("%s = %s\n", Shown(name.c_str(), true).c_str(), Shown(text).c_str());
  return true;
}

bool Console::Spawn(const std::vector<std::string>& words) {
  int id = -1;
  std::string error;
  if (words.size() == 1) {
    id = scene_.SpawnInRow(&error);
  } else if (words.size() == 4) {
    MXVECTOR3 p{};
    std::string why;
    if (!ParseFloat(words[1], p.x, &why) || !ParseFloat(words[2], p.y, &why) || !ParseFloat(words[3], p.z, &why))
      return Fail("spawn needs three numbers X Y Z: " + why);
    id = scene_.Spawn(p, &error);
  } else {
    return Fail("usage: spawn [X Y Z]");
  }
  if (id < 0) return Fail(error);
  const Tower& t = scene_.Towers().back();
  std::printf("spawned %s %d at (%.2f %.2f %.2f)\n", scene_.Noun(), id, static_cast<double>(t.position.x),
              static_cast<double>(t.position.y), static_cast<double>(t.position.z));
  return true;
}

bool Console::Remove(const std::vector<std::string>& words) {
  long long id = 0;
  if (!ParseInt(words[1], 0, INT32_MAX, id)) return Fail("usage: remove ID");
  if (!scene_.Remove(static_cast<int>(id))) return Fail(std::string("no ") + scene_.Noun() + " " + Visible(words[1]));
  std::printf("removed %s %lld\n", scene_.Noun(), id);
  return true;
}

bool Console::Step(const std::vector<std::string>& words) {
  long long frames = 1;
  if (words.size() == 2 && !ParseInt(words[1], 1, 1000000, frames)) return Fail("usage: step [N], N from 1 to 1000000");
  if (frames > scene_.FramesLeft())
    return Fail("the frame counter stands at " + std::to_string(scene_.Frame()) + " and ends at " +
                std::to_string(Scene::kLastFrame) + ": " + std::to_string(scene_.FramesLeft()) + " more frames at most");
  scene_.Step(static_cast<int>(frames));
  std::printf("frame %d\n", scene_.Frame());
  return true;
}

bool Console::Save(const std::vector<std::string>&) {
  std::string file, error;
  if (!FileOfLine(*line_, &file)) return Fail(FileUsage("save"));
  if (!SaveScene(scene_, file, lock_, &error)) return Fail(error);
  std::printf("saved %s to %s\n", scene_.Count(scene_.Towers().size()).c_str(), Visible(file).c_str());
  return true;
}

bool Console::Load(const std::vector<std::string>&) {
  std::string file, error;
  if (!FileOfLine(*line_, &file)) return Fail(FileUsage("load"));
  std::fflush(stdout);
  if (!LoadScene(scene_, file, &error)) return Fail(error + "; every " + scene_.Noun() + " stays as it was");
  std::printf("loaded %s from %s\n", scene_.Count(scene_.Towers().size()).c_str(), Visible(file).c_str());
  return true;
}

}  // namespace towerhost
