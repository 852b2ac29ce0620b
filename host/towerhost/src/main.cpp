// towerhost: an engine host for the tower plug-in.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "actActor.h"
#include "actTowerVersion.h"
#include "console.h"
#include "kivFileCheck.h"
#include "kivPluginCall.h"
#include "options.h"
#include "progress.h"
#include "outputFolder.h"
#include "rxPluginHost.h"
#include "saveFile.h"
#include "scene.h"
#include "session.h"
#include "towerPictures.h"

namespace towerhost {
namespace {

// The frames at which the default scene prints its table.
std::set<int> TableFrames(int frames) { return {0, frames / 4, frames / 2, 3 * frames / 4, frames - 1}; }

// Saves the scene, checks that the file holds exactly the scene's state, and replaces every
// tower by a new one loaded from the file, which every new tower takes whole (LoadScene
// judges each by what it saves back before anything else is called on it).
bool SaveLoadCheck(Scene& scene, const std::string& path, const FolderLock& lock, std::string* error) {
  // Read back after the save, so it must be a file: a FIFO's reader would take the save.
  if (!kivFile_CheckKind(path, kivFileKinds::Regular, error) || !NoLinkAt(path, error)) {
    *error = "the save file: " + *error;
    return false;
  }
  SaveFile saved;
  saved.kind = scene.Kind();
  if (!SaveScene(scene, path, &lock, error, &saved.blocks)) return false;
  std::printf("\nsaved %s to %s\n", scene.Count(saved.blocks.size()).c_str(), kivSettings_Visible(path).c_str());
  std::fflush(stdout);
  // The file is compared with the state saved before the load, not after: neither the
  // saved blocks nor the file's bytes then stand beside the two sets of towers the load
  // holds (a million towers' blocks take 116 MB).
  const size_t count = saved.blocks.size(), blockSize = saved.blocks.empty() ? 0 : saved.blocks.front().size();
  std::vector<uint8_t> file;
  if (!ReadSaveFile(path, static_cast<uint32_t>(blockSize), &file, error)) return false;
  const bool same = file == EncodeSaveFile(saved);
  std::vector<uint8_t>().swap(file);
  std::vector<std::vector<uint8_t>>().swap(saved.blocks);
  if (!same) {
    *error = std::string("the ") + scene.Noun() + "s reloaded from '" + path + "' differ from the saved ones";
    return false;
  }
  if (!LoadScene(scene, path, error)) return false;
  std::printf("\nreloaded %s from %s: state identical (%zu bytes each)\n",
              Counted(count, std::string("new ") + scene.Noun()).c_str(), kivSettings_Visible(path).c_str(),
              blockSize);
  return true;
}

// --- Pictures of the frames (--png) -------------------------------------------------------
// Null without --png. When no picture can be made the reason is printed and the run goes on
// without pictures; *failed tells the caller to end with a failure status.
std::unique_ptr<towerrender::FramePictures> StartPictures(const HostOptions& options, bool* failed) {
  if (options.png.empty()) return nullptr;
  RemoveStaleTemporaries(options.png, nullptr);  // pictures that a killed run was writing
  FitRasterizerThreads();
  std::string error;
  auto pictures = towerrender::FramePictures::Create(
      {options.png, options.pngEvery, options.pngWidth, options.pngHeight}, towerrender::ModelLibraryMeshes(), &error);
  if (!pictures) {
    *failed = true;
    Fail("--png: no pictures, the scene runs without them: " + error);
    return nullptr;
  }
  std::printf("towerhost: a %dx%d picture every %d frames into %s (%s)\n", options.pngWidth, options.pngHeight,
              options.pngEvery, kivSettings_Visible(options.png).c_str(), pictures->renderer().description().c_str());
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
  const size_t before = pictures.written().size();
  pictures.Frame(view.frame, {view.draws, view.drawCount}, camera);
  if (pictures.written().size() != before) NoteWritten("", pictures.written().back());
}

// Writes the contact sheet and says where the pictures are. False when any went missing.
bool FinishPictures(towerrender::FramePictures& pictures) {
  const bool sheet = pictures.Finish();
  if (sheet && !pictures.written().empty()) NoteWritten("", pictures.sheet());
  const auto& files = pictures.written();
  if (!files.empty()) {
    const std::filesystem::path first = files.front(), last = files.back();
    std::printf("\npictures: %zu frames written to %s (%s to %s)", files.size(),
                kivSettings_Visible(first.parent_path().string()).c_str(), first.filename().string().c_str(),
                last.filename().string().c_str());
    if (sheet) std::printf(", contact sheet %s", kivSettings_Visible(pictures.sheet()).c_str());
    if (sheet && files.size() > towerrender::FramePictures::kSheetFrames)
      std::printf(" (the first %zu frames)", towerrender::FramePictures::kSheetFrames);
    std::printf("\n");
  }
  if (pictures.skipped() > 0)
    std::printf("pictures: %zu draw-list entries without a usable mesh were left out\n", pictures.skipped());
  if (!pictures.failed()) return true;
  Fail("--png: " + pictures.error());
  return false;
}

// Creates the scene's first towers; a failure message on failure.
bool SpawnRow(Scene& scene, int towers) {
  std::string error;
  Progress progress(std::string("creating ") + scene.Noun() + "s", static_cast<size_t>(towers));
  for (int i = 0; i < towers; ++i) {
    if (scene.SpawnInRow(&error) < 0) {
      Fail(std::string(scene.Noun()) + " " + std::to_string(i) + ": " + error);
      return false;
    }
    progress.Done(static_cast<size_t>(i) + 1);
  }
  return true;
}

// The levels each tower was drawn at, a line per tower; for more towers than the tables
// list, a line per set of levels with the number of towers drawn at it. A drawing that
// matches none of its levels is `-`, as the table shows it: only a tower that drew nothing
// at all was never drawn.
void PrintLevelsSeen(const Scene& scene) {
  // Bits 0 to kMaxLevels - 1: the levels; bit kMaxLevels: a drawing of no level.
  const auto seenOf = [](const Tower& t) { return t.levelsSeen | uint64_t{t.drawnAtNoLevel} << kMaxLevels; };
  auto levels = [](uint64_t seen) {
    std::string text;
    for (int level = 0; level < kMaxLevels; ++level)
      if (seen & (uint64_t{1} << level)) text += " " + std::to_string(level);
    if (seen >> kMaxLevels) text += " -";
    return text;
  };
  const auto& towers = scene.Towers();
  if (towers.size() <= scene.TableRows()) {
    for (const Tower& t : towers) {
      if (seenOf(t) == 0) std::printf("%s %d was never drawn\n", scene.Noun(), t.id);
      else std::printf("%s %d was drawn at levels%s\n", scene.Noun(), t.id, levels(seenOf(t)).c_str());
    }
    return;
  }
  std::map<uint64_t, size_t> bySet;
  for (const Tower& t : towers) ++bySet[seenOf(t)];
  for (const auto& [seen, count] : bySet) {
    const std::string towers = scene.Count(count) + (count == 1 ? " was" : " were");
    if (seen == 0) std::printf("%s never drawn\n", towers.c_str());
    else std::printf("%s drawn at levels%s\n", towers.c_str(), levels(seen).c_str());
  }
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
  PrintLevelsSeen(scene);
  std::fflush(stdout);
  // No frame follows: the last one's draws need not stand beside the saved and loaded towers.
  kivPluginHost_ClearDraws(true);
  std::string error;
  if (!SaveLoadCheck(scene, kivFile_Name(out / "towers.sav"), lock, &error)) return Fail(error);
  return 0;
}

// Runs the console on the script (opened already) or on standard input; `errors` counts
// the session's failed lines.
void RunSession(Console& console, const HostOptions& options, int scriptFd, int* errors) {
  if (options.console) {
    std::printf("towerhost console: one command per line; 'help' lists the commands, 'quit' ends\n");
    LineReader in(STDIN_FILENO, "standard input");
    console.Run(in, false);
  } else {
    LineReader in(scriptFd, options.script);
    console.Run(in, true);
  }
  *errors = console.Errors();
}

// The scene of the run: the console session, the script or the default scene, with its
// pictures. The scene's status; `picturesFailed` tells whether pictures went missing, which
// fails the run but leaves the settings to be written. `sessionErrors` counts a session's
// failed lines.
int RunTowers(kivActorClass& towerClass, const HostOptions& options, int scriptFd,
              const FolderLock& lock, bool* picturesFailed, int* sessionErrors) {
  int status = 0;
  Scene scene(&towerClass, options.towers, options.frames);
  scene.SetTableRows(TableRows(options));
  auto pictures = StartPictures(options, picturesFailed);
  if (pictures) scene.SetObserver([&pictures](const FrameView& view) { PictureFrame(*pictures, view); });
  if (options.console || !options.script.empty()) {
    Console console(scene, &towerClass, &lock);
    if (SpawnRow(scene, options.towers)) RunSession(console, options, scriptFd, sessionErrors);
    else status = 1;
  } else {
    status = RunScene(scene, options, kivFile_Path(options.out), lock);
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

int Run(const HostOptions& options) {
  HostSession session;
  if (const int failed = session.Open(options); failed != 0) return failed;
  int status = 0;
  int sessionErrors = 0;
  bool picturesFailed = false;
  // Memory that runs out stops the run here, with every tower deleted on the way out and
  // the files as they were; commands and pictures that can go on without it catch it
  // themselves.
  try {
    status = RunTowers(*session.Class(), options, session.ScriptFd(), session.Lock(), &picturesFailed,
                       &sessionErrors);
  } catch (const std::bad_alloc&) {
    status = FailOutOfMemory();
  } catch (const kivPluginThrew& threw) {
    status = session.FailPlugin(threw);
  }
  // Missing pictures fail the run but leave the settings to be written.
  if (status == 0) status = session.WriteSettings();
  if (picturesFailed && status == 0) status = 1;
  return session.Close(status, sessionErrors);
}

}  // namespace
}  // namespace towerhost

namespace {

int Main(int argc, char** argv) {
  bool stdoutClosed = false;
  if (!towerhost::HoldClosedStandardStreams(&stdoutClosed)) return 1;
  towerhost::HostOptions options;
  std::string error;
  if (!towerhost::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "towerhost: %s\n", error.c_str());
    return 2;
  }
  int status = 0;
  if (options.help) std::fputs(towerhost::UsageText("towerhost").c_str(), stdout);
  else if (options.version) std::puts(actTower_VersionLine("towerhost").c_str());
  else status = towerhost::Run(options);
  return towerhost::CheckStandardOutput(status, stdoutClosed);
}

}  // namespace

int main(int argc, char** argv) {
  return towerhost::RunProgram(Main, argc, argv);
}
