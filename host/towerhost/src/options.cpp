/*
 * Describes each command-line option as an OptionRow: its name, its value words, its help text and
 * an apply closure that writes into a HostOptions field. HostOptionRows binds these rows to one
 * HostOptions. ParseCommandLine matches each argument to a row, gathers the row's values from
 * after '=' or from the following arguments, and calls apply. OptionsText lays out the help from
 * the same rows. ParseOptions adds the checks that span several options, and UsageText renders the
 * rows of a fresh HostOptions so the help quotes the built-in defaults.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "kivFileCheck.h"
#include "kivModuleLoad.h"
#include "saveFile.h"
#include "scene.h"
#include "towerPictures.h"

namespace towerhost {
namespace {

using Values = std::vector<std::string>;

// On empty text the field keeps its old value and the error names the option.
bool NonEmpty(std::string& field, const std::string& name, const std::string& text, std::string* error) {
  if (text.empty()) {
    *error = name + " needs a non-empty value";
    return false;
  }
  field = text;
  return true;
}

// A flag's value words are empty, so the parser hands it no value; repeating the flag only sets
// the field again.
OptionRow Flag(std::string name, std::string help, bool* field) {
  return {std::move(name), "", std::move(help), [field](const Values&, std::string*) {
            *field = true;
            return true;
          }};
}

OptionRow Whole(std::string name, std::string valueName, std::string help, int* field, long long min, long long max) {
  // The name is copied before it is moved into the row, because the braced list moves `name`
  // before the lambda is built. A lambda capturing `name` would hold the emptied string.
  const std::string spelled = name;
  return {std::move(name), std::move(valueName), std::move(help), [=](const Values& v, std::string* e) {
            return ParseIntOption(spelled, v[0], min, max, field, e);
          }};
}

// One value word ("DIR", "FILE"), so v[0] is always present when apply runs.
OptionRow Text(std::string name, std::string valueName, std::string help, std::string* field) {
  const std::string spelled = name;
  return {std::move(name), std::move(valueName), std::move(help), [=](const Values& v, std::string* e) {
            return NonEmpty(*field, spelled, v[0], e);
          }};
}

// A picture option, as it is where the build makes pictures; where it makes none, unlisted
// and refused with the renderer's reason, so that no picture option is taken in silence.
OptionRow Picture(OptionRow row) {
  std::string why;
  if (towerrender::PicturesAvailable(&why)) return row;
  row.listed = false;
  // The row keeps its name, so a picture option in a build without pictures fails with this reason
  // instead of being reported as unknown.
  row.apply = [refusal = row.name + ": " + why](const Values&, std::string* e) {
    *e = refusal;
    return false;
  };
  return row;
}

// Counts the blank-separated words of a row's value text: "" gives 0, "WxH" gives 1, "A B" gives
// 2.
size_t Words(const std::string& text) {
  return text.empty() ? 0 : static_cast<size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
}

}  // namespace

bool ParseInt(const std::string& text, long long min, long long max, long long& value) {
  // Only an optional leading '-' followed by digits passes, so "+5", " 5" and "-" are refused.
  // Nineteen characters is the length of LLONG_MAX, and a longer string is refused before strtoll.
  if (text.empty() || text.size() > 19) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  // errno is cleared so that an ERANGE left from an earlier call is not read as this one's
  // overflow.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // On any failure `value` is left untouched.
  if (errno != 0 || v < min || v > max) return false;
  value = v;
  return true;
}

// A failure reads, for example, "--towers needs a whole number from 1 to N, not 'x'", with the
// option's real bounds.
bool ParseIntOption(const std::string& name, const std::string& text, long long min, long long max, int* field,
                    std::string* error) {
  long long value = 0;
  if (!ParseInt(text, min, max, value)) {
    *error = name + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
             text + "'";
    return false;
  }
  *field = static_cast<int>(value);
  return true;
}

// The rows hold pointers into *o, and their help quotes o's current values as defaults, so o must
// outlive the rows.
std::vector<OptionRow> HostOptionRows(HostOptions* o) {
  const std::string pngSize = std::to_string(o->pngWidth) + "x" + std::to_string(o->pngHeight);
  return {
      Whole("--towers", "N", "actors in the scene (default " + std::to_string(o->towers) + ")", &o->towers, 1, kMaxTowers),
      Whole("--frames", "N", "frames of the default scene (default " + std::to_string(o->frames) + ")", &o->frames, 1,
            10000000),
      Text("--out", "DIR", "folder for the settings, backup and save files (default " + o->out + ")", &o->out),
      {"--plugin", "PATH", "the actor plug-in module (default: the tower's, installed beside the program)",
       [o](const Values& v, std::string* e) {
         // The path is stored as kivModuleLoad_UserPath returns it, and is refused when that
         // result is empty.
         return NonEmpty(o->plugin, "--plugin", kivModuleLoad_UserPath(v[0]), e);
       }},
      Text("--models", "DIR", "the model folder (default: the shipped models)", &o->models),
      Whole("--lock-wait", "SECONDS", "how long to wait for another host to free the --out folder (default " +
                               std::to_string(o->lockWait) + ")",
            &o->lockWait, 0, 3600),
      Flag("--full-table",
           "list every tower in the tables, however many (default: up to " + std::to_string(kTableRows) +
               ", then a summary)",
           &o->fullTable),
      Flag("--console", "read console commands from standard input", &o->console),
      Text("--script", "FILE", "read console commands from FILE", &o->script),
      Picture(Text("--png", "DIR", "write chosen frames as PNG pictures, and a contact sheet of them, into DIR", &o->png)),
      Picture(Whole("--png-every", "N",
                    "with --png, picture every Nth frame from frame 0 (default " + std::to_string(o->pngEvery) + ")",
                    &o->pngEvery, 1, 10000000)),
      Picture({"--size", "WxH", "with --png, the pictures' size in pixels (default " + pngSize + ")",
               [o](const Values& v, std::string* e) {
                 if (towerrender::ParseSize(v[0], &o->pngWidth, &o->pngHeight, e)) return true;
                 *e = "--size: " + *e;
                 return false;
               }}),
      Flag("--help", "print this text", &o->help),
      Flag("--version", "print the version of the program and of the SDK whose plug-ins it loads", &o->version),
  };
}

// argv[0] is skipped. Options apply in order, so a repeated option's last value wins, and parsing
// stops at the first error.
bool ParseCommandLine(int argc, const char* const* argv, const std::vector<OptionRow>& rows, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  for (int i = 1; i < argc; ++i) {
    // -h is --help, as most programs take it.
    std::string arg = std::string(argv[i]) == "-h" ? "--help" : argv[i];
    // A bare "-" passes this test and then fails the lookup as an unknown option.
    if (arg.rfind("-", 0) != 0) {
      *error = "'" + arg + "' is no option, and the program takes no other argument (see --help)";
      return false;
    }
    Values values;
    bool inlineValue = false;
    // Only "--" forms split, at the first '=': "--out=a=b" gives the name "--out" and the value
    // "a=b".
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      values.push_back(arg.substr(eq + 1));
      arg.resize(eq);
      inlineValue = true;
    }
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const OptionRow& r) { return r.name == arg; });
    if (row == rows.end()) {
      *error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
    const size_t wanted = Words(row->values);
    if (wanted == 0 && inlineValue) {
      *error = arg + " takes no value";
      return false;
    }
    // Example: "--towers" as the last argument has 0 arguments left, fewer than the 1 it needs.
    if (values.size() + static_cast<size_t>(argc - 1 - i) < wanted) {
      *error = arg + (wanted == 1 ? " needs a value " : " needs " + std::to_string(wanted) + " values, ") + row->values;
      return false;
    }
    while (values.size() < wanted) values.push_back(argv[++i]);
    if (!row->apply(values, error)) return false;
  }
  return true;
}

std::string OptionsText(const std::vector<OptionRow>& rows) {
  constexpr size_t kLine = 100;  // a help line is cut at a blank before this column
  size_t width = 0;
  for (const OptionRow& r : rows)
    if (r.listed) width = std::max(width, r.name.size() + (r.values.empty() ? 0 : r.values.size() + 1));
  // Four more columns leave room for the two-blank indent and at least two blanks before the help.
  const size_t column = width + 4;
  std::string text;
  for (const OptionRow& r : rows) {
    if (!r.listed) continue;
    std::string line = "  " + r.name + (r.values.empty() ? "" : " " + r.values);
    line.resize(column, ' ');
    // Help gets the columns up to kLine, but never fewer than 20: a column of 24 leaves 76
    // columns.
    size_t room = kLine > column + 20 ? kLine - column : 20;
    for (std::string help = r.help; !help.empty();) {
      // The cut falls at the last blank within `room`. When there is no such blank, or only one at
      // position 0, the text is cut hard at `room`.
      size_t cut = help.size() <= room ? help.size() : help.rfind(' ', room);
      if (cut == std::string::npos || cut == 0) cut = std::min(help.size(), room);
      text += line + help.substr(0, cut) + "\n";
      help.erase(0, std::min(help.size(), cut + 1));
      // Continuation lines are indented to the help column.
      line.assign(column, ' ');
    }
  }
  return text;
}

// Parsing writes into *options over its existing values, and the --console/--script clash is
// checked only after every option is applied.
bool ParseOptions(int argc, const char* const* argv, HostOptions* options, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!ParseCommandLine(argc, argv, HostOptionRows(options), error)) return false;
  if (options->console && !options->script.empty()) {
    *error = "--console and --script exclude each other";
    return false;
  }
  return true;
}

// A fresh HostOptions is used so that the help shows the built-in defaults, not values already
// parsed.
std::string UsageText(const char* program) {
  HostOptions defaults;
  return std::string("Usage: ") + program + " [options]\n"
      "Loads an actor plug-in (the tower unless --plugin names another), runs a scene of its\n"
      "actors seen from a moving camera, saves and reloads their state, writes the class\n"
      "settings and ends with the allocation report.\n\n"
      "Options:\n" + OptionsText(HostOptionRows(&defaults));
}

size_t TableRows(const HostOptions& options) {
  // The largest size_t means no row limit at all.
  return options.fullTable ? std::numeric_limits<size_t>::max() : kTableRows;
}

}  // namespace towerhost
