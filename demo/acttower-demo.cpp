// Usage: acttower-demo <output folder>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "actTowerVersion.h"
#include "kivCommandLine.h"
#include "kivFileOut.h"
#include "kivQObjClass.h"
#include "rxKernel.h"
#include "rxMemLeak.h"

namespace {

// Module settings the demo exposes; parameters point at them.
struct Settings {
  char title[64] = "demo tower";
  int32_t count = -7;
  float range = 40.0f;
  uint32_t color = 0xFF800000u;
  float offset[2] = {-0.5f, 2.0f};
  float position[3] = {1.0f, 2.5f, -3.0f};
  float plane[4] = {0.0f, 1.0f, 0.0f, -10.0f};
  float curve[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  int32_t size[2] = {640, 480};
  int32_t cell[3] = {1, 2, 3};
  int32_t rect[4] = {0, 0, 320, 200};
  int32_t levels[5] = {1, 2, 4, 8, 16};
  unsigned char blob[16] = {};
  int32_t mode = 2;
  char note[1] = "";
};

// Writes the name for the int32_t mode that `value` points at into `buffer`, which must hold
// KIV_VALUE_TEXT_SIZE bytes; 0, 1 and 2 give "off", "low" and "high", and any other value, such as
// 3 or -1, gives "?".
void WriteMode(char* buffer, void* value, int /*mode*/) {
  static const char* const names[] = {"off", "low", "high"};
  const int32_t mode = *static_cast<const int32_t*>(value);
  std::snprintf(buffer, KIV_VALUE_TEXT_SIZE, "%s", mode >= 0 && mode <= 2 ? names[mode] : "?");
}

constexpr const char* kUsage =
    "Usage: acttower-demo FOLDER\n"
    "       acttower-demo --help | --version\n"
    "Builds a module with a parameter of every type, lists the parameters, writes the\n"
    "settings file FOLDER/demo.cfg and a time-stamped backup of it beside it, and ends with\n"
    "the allocation tracker's report. FOLDER must exist.\n";

int Run(int argc, char** argv) {
  kivCommandLineGiven given;
  // A result of zero or more is the exit status (help, version or a usage error) and ends the run.
  // A negative result means the run goes on, and the code then reads the first word as the folder.
  const int usage = kivCommandLine_Read({"acttower-demo", kUsage, actTower_VersionLine("acttower-demo"), {}, 1, "one folder"},
                                        argc, argv, &given);
  if (usage >= 0) return usage;
  const std::string& folder = given.words.front();
  const std::string settingsFile = folder + "/demo.cfg";
  // Each parameter below points into this object, so it must outlive the module, which is deleted
  // before the run returns.
  Settings settings;
  // Starts at 0 and becomes 1 if the save or the backup fails. The run still attempts both steps
  // either way.
  int status = 0;

  kivObjClass* module = KIV_NEW kivObjClass;
  if (module == nullptr) return 1;
  module->Setup("demo", settingsFile.c_str(), "acttower-demo", nullptr);
  module->AddParam(KIV_NEW kivParam("title", PARAM_STRING, settings.title));
  module->AddParam(KIV_NEW kivParam("count", PARAM_INT, &settings.count));
  module->AddParam(KIV_NEW kivParam("range", PARAM_FLOAT, &settings.range));
  module->AddParam(KIV_NEW kivParam("color", PARAM_BYTE4, &settings.color));
  module->AddParam(KIV_NEW kivParam("offset", PARAM_FLOAT2, settings.offset));
  module->AddParam(KIV_NEW kivParam("position", PARAM_FLOAT3, settings.position));
  module->AddParam(KIV_NEW kivParam("plane", PARAM_FLOAT4, settings.plane));
  module->AddParam(KIV_NEW kivParam("curve", PARAM_FLOAT5, settings.curve));
  module->AddParam(KIV_NEW kivParam("size", PARAM_INT2, settings.size));
  module->AddParam(KIV_NEW kivParam("cell", PARAM_INT3, settings.cell));
  module->AddParam(KIV_NEW kivParam("rect", PARAM_INT4, settings.rect));
  module->AddParam(KIV_NEW kivParam("levels", PARAM_INT5, settings.levels));
  module->AddParam(KIV_NEW kivParam("blob", PARAM_OPAQUE, settings.blob));
  // The only parameter given a writer: WriteMode turns the stored number into its name for the
  // listing.
  module->AddParam(KIV_NEW kivParam("Mode", PARAM_CUSTOM, &settings.mode, &WriteMode));
  module->AddParam(KIV_NEW kivParam("_note", PARAM_STRING, settings.note));

  module->Create();
  kivConsole_Print("\nModule '%s' (%s), %d parameters:", module->GetName(), module->GetModule(), module->paramCount);
  module->PrintParams();

  // The object is made only to show that the class can create one. It is deleted as soon as its
  // name has been printed.
  kivObj* object = module->CreateObj();
  if (object != nullptr) kivConsole_Print("\nObject of class '%s' created", object->GetName());
  kivDelete(object);

  // Saving with nullptr writes to the file given to Setup. The backup below is attempted even when
  // this save fails.
  if (module->Save(nullptr)) {
    kivConsole_Print("\nSettings written to %s", settingsFile.c_str());
  } else {
    kivConsole_UrgentPrint("\nCould not write %s", settingsFile.c_str());
    status = 1;
  }
  if (module->Backup()) {
    kivConsole_Print("\nBackup of %s made", settingsFile.c_str());
  } else {
    kivConsole_UrgentPrint("\nCould not back up %s", settingsFile.c_str());
    status = 1;
  }

  // The module is deleted before the tracker's report, so that report is taken after the module's
  // own allocation is freed.
  kivDelete(module);
  kivMemLeak_Report();
  kivConsole_Print("\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The listing is the demo's output: one that could not be written fails the run.
  int stdoutClosed = 0;
  // If this step fails, nothing is run and the exit status is 1. The reason, taken from errno,
  // goes to standard error.
  if (!kivFileOut_HoldStandardStreams(&stdoutClosed)) {
    std::fprintf(stderr, "acttower-demo: cannot open '/dev/null' for a closed standard stream: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return kivFileOut_FinishStandardOutput("acttower-demo", Run(argc, argv), stdoutClosed);
}
