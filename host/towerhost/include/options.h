// towerhost's command line. Every option is parsed here, from one table in options.cpp; a
// host with options of its own (towerview) adds rows to that table and parses them the same
// way (ParseCommandLine).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace towerhost {

struct HostOptions {
  int towers = 4;          // --towers N: towers of the default scene (and the console's start)
  int frames = 240;        // --frames N: frames of the default scene
  std::string out = "towerhost-out";  // --out DIR: settings, backup and save files
  std::string plugin;      // --plugin PATH: empty means the module beside the program; a
                           // name without a slash is the file in the current folder
  std::string models;      // --models DIR: empty means the shipped models
  bool console = false;    // --console: commands from standard input
  std::string script;      // --script FILE: commands from a file
  int lockWait = 10;       // --lock-wait SECONDS: how long to wait for another host's --out
  bool fullTable = false;  // --full-table: the tables list every tower, however many
  bool help = false;       // --help
  bool version = false;    // --version
  // Pictures of the frames (host/render): --png DIR, --png-every N, --size WxH.
  std::string png;
  int pngEvery = 30;
  int pngWidth = 640;
  int pngHeight = 360;
};

// One option: "--name" alone (a flag), with one value ("--name VALUE" or "--name=VALUE") or
// with two ("--name A B" or "--name=A B").
struct OptionRow {
  std::string name;    // "--towers"
  std::string values;  // what its values are called, "N" or "FRAME FILE"; empty for a flag
  std::string help;    // what it does, with its default
  std::function<bool(const std::vector<std::string>& values, std::string* error)> apply;
  bool listed = true;  // shown by --help
};

// towerhost's options, each applied to `options`; the help names the defaults `options`
// holds when the rows are made.
std::vector<OptionRow> HostOptionRows(HostOptions* options);
// Applies the command line to the rows. False with a one-line reason for an unknown option,
// a missing or malformed value, a value for a flag, or a value out of range.
bool ParseCommandLine(int argc, const char* const* argv, const std::vector<OptionRow>& rows, std::string* error);
// The listed rows, one line each, their names aligned.
std::string OptionsText(const std::vector<OptionRow>& rows);

// Fills `options` from argv. Returns false with a one-line reason in `error` for an unknown
// option, a missing or malformed value, or a value out of range.
bool ParseOptions(int argc, const char* const* argv, HostOptions* options, std::string* error);

// The --help text.
std::string UsageText(const char* program);

// How many towers the run's tables list one by one (Scene::SetTableRows).
size_t TableRows(const HostOptions& options);

// Strict decimal integer in [min, max]: no sign games, no trailing text.
bool ParseInt(const std::string& text, long long min, long long max, long long& value);
// The same into an int field, or false with "NAME needs a whole number from MIN to MAX, not 'TEXT'".
bool ParseIntOption(const std::string& name, const std::string& text, long long min, long long max, int* field,
                    std::string* error);

}  // namespace towerhost
