// towerview in a real window: an X server of the test's own (Xvfb), Mesa's software
// rasterizer, input typed and clicked into the server with xdotool, and the window's own
// pictures (--screenshot) read back and checked for what each feature must show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "TempDir.h"
#include "Unprivileged.h"
#include "XServer.h"
#include "towerImage.h"
#include "viewCamera.h"
#include "viewLayout.h"

namespace {

using namespace std::chrono_literals;
using towerrender::Image;
using towerrender::Rgba;
using towerview::Vec3;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kTowers = 4;

// What a pixel shows: the sky (blue), the ground (green), an ImGui panel (near black) or
// anything else, which here is a tower or its rotor.
bool IsSky(Rgba c) { return c.b - c.r > 25; }
bool IsGround(Rgba c) { return c.g - c.b > 20 && c.g > c.r; }
bool IsPanel(Rgba c) { return std::max({c.r, c.g, c.b}) < 45; }
bool IsObject(Rgba c) { return !IsSky(c) && !IsGround(c) && !IsPanel(c); }
bool IsMarker(Rgba c) { return c.r > 220 && c.g > 180 && c.b < 80; }

struct Rect {
  int x0, y0, x1, y1;  // inclusive-exclusive, clipped to the picture when counted
};

template <class Predicate>
int Count(const Image& image, Rect r, Predicate p) {
  int n = 0;
  for (int y = std::max(r.y0, 0); y < std::min(r.y1, image.height); ++y)
    for (int x = std::max(r.x0, 0); x < std::min(r.x1, image.width); ++x) n += p(image.at(x, y)) ? 1 : 0;
  return n;
}

int Differing(const Image& a, const Image& b, Rect r) {
  int n = 0;
  for (int y = std::max(r.y0, 0); y < std::min(r.y1, a.height); ++y)
    for (int x = std::max(r.x0, 0); x < std::min(r.x1, a.width); ++x) {
      const Rgba p = a.at(x, y), q = b.at(x, y);
      n += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 24 ? 1 : 0;
    }
  return n;
}

// Where the first view shows a world point.
bool Pixel(const towerhost::FrameCamera& view, Vec3 p, float* x, float* y) {
  return towerview::ProjectToPixel(view, p, kWidth, kHeight, x, y);
}

// The screen rectangle of tower i's world span [y0, y1] of heights, `half` units to each side.
Rect TowerSpan(const towerhost::FrameCamera& view, int i, float y0, float y1, float half) {
  float ax = 0, ay = 0, bx = 0, by = 0, cx = 0, cy = 0;
  const float x = static_cast<float>(i) * 25.0f;
  EXPECT_TRUE(Pixel(view, {x - half, y1, 0}, &ax, &ay));
  EXPECT_TRUE(Pixel(view, {x + half, y0, 0}, &bx, &by));
  EXPECT_TRUE(Pixel(view, {x, y0, half}, &cx, &cy));
  return {static_cast<int>(std::floor(ax)), static_cast<int>(std::floor(ay)), static_cast<int>(std::ceil(bx)) + 1,
          static_cast<int>(std::ceil(std::max(by, cy))) + 1};
}

// Under AddressSanitizer, towerview's children keep the address and undefined-behaviour checks
// but not the leak check at exit: libdbus (through SDL) and Mesa leave blocks of their own
// that the program cannot release. The engine's blocks are still checked, by the tracker's
// report ("kivMemLeak: no leaks"). A probe preloaded before the sanitizer's runtime is let be.
// Nor the fake stacks of the use-after-return check: a driver thread that ends after the X
// server dropped the window trips the sanitizer's own check as it tears its fake stack down.
std::string ChildAsanOptions() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") +
         ":detect_leaks=0:verify_asan_link_order=0:detect_stack_use_after_return=0";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the picture shows each panel where the layout puts it in a window of its size.
void ExpectPanelsInPlace(const Image& image, const std::string& when) {
  for (const auto& panel :
       {towerview::FrameRect(image.width, image.height), towerview::MathRect(image.width, image.height),
        towerview::ConsoleRect(image.width, image.height), towerview::TowersRect(image.width, image.height),
        towerview::SettingsRect(image.width, image.height)}) {
    const Rect r{static_cast<int>(panel.x), static_cast<int>(panel.y), static_cast<int>(panel.x + panel.width),
                 static_cast<int>(panel.y + panel.height)};
    EXPECT_GT(Count(image, r, IsPanel), (r.x1 - r.x0) * (r.y1 - r.y0) / 2)
        << when << ": no panel at " << panel.x << " " << panel.y;
  }
}

class TowerviewWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(x_.display().empty()) << x_.error(); }

  // The first view, as the program says it frames the towers once their first step has
  // built their boxes ("the first view looks at ... from (x y z) towards (x y z)").
  towerview::OrbitCamera FirstView() {
    EXPECT_TRUE(viewtest::WaitForFile(Out(), 90s, "the first view looks at")) << Said();
    const std::string said = ReadText(Out());
    const size_t at = said.find(" from (", said.find("the first view looks at"));
    Vec3 eye{}, target{};
    EXPECT_EQ(std::sscanf(said.c_str() + at, " from (%f %f %f) towards (%f %f %f)", &eye.x, &eye.y, &eye.z,
                          &target.x, &target.y, &target.z),
              6)
        << said;
    towerview::OrbitCamera camera;
    camera.LookFrom(eye, target);
    return camera;
  }
  const towerhost::FrameCamera& View() {
    if (!viewKnown_) view_ = FirstView().View();
    viewKnown_ = true;
    return view_;
  }

  // Starts towerview in the server with the arguments after the common ones; pictures
  // ("x.png") go into the test's folder.
  std::unique_ptr<viewtest::Running> Start(std::vector<std::string> args, std::vector<std::string> setEnv = {}) {
    for (auto& arg : args)
      if (arg.ends_with(".png") && arg.find('/') == std::string::npos) arg = dir_.File(arg);
    std::vector<std::string> all = {TOWERVIEW_PROGRAM, "--towers", std::to_string(kTowers), "--out", dir_.File("out"),
                                    "--no-vsync"};
    all.insert(all.end(), args.begin(), args.end());
    setEnv.insert(setEnv.begin(), {x_.DisplayEnv(), ChildAsanOptions()});
    return std::make_unique<viewtest::Running>(all, setEnv, Out(), Err());
  }
  // Runs towerview to its end with the common arguments and `args`, settings into `out`.
  testsupport::ChildResult RunToEnd(const std::string& out, std::vector<std::string> args,
                                    std::vector<std::string> setEnv = {}, testsupport::ChildOptions options = {}) {
    args.insert(args.begin(), {TOWERVIEW_PROGRAM, "--towers", std::to_string(kTowers), "--out", dir_.File(out),
                               "--no-vsync"});
    options.setEnv = {x_.DisplayEnv(), ChildAsanOptions()};
    options.setEnv.insert(options.setEnv.end(), setEnv.begin(), setEnv.end());
    options.timeout = 90s;
    return testsupport::RunChild(args, options);
  }
  std::string Out() const { return dir_.File("stdout.txt"); }
  std::string Err() const { return dir_.File("stderr.txt"); }
  std::string Said() const { return ReadText(Out()) + ReadText(Err()); }

  Image Picture(const std::string& name) {
    Image image;
    std::string error;
    EXPECT_TRUE(towerrender::ReadPng(dir_.File(name), &image, &error)) << error << "\n" << Said();
    return image;
  }

  // xdotool on the server; every call must work.
  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    testsupport::ChildOptions options;
    options.setEnv = {x_.DisplayEnv()};
    options.timeout = 60s;
    const auto result = testsupport::RunChild(args, options);
    ASSERT_EQ(result.Status(), 0) << result.Describe();
  }

  // The window, once its picture of frame 3 is written, so it takes input.
  unsigned long WindowUp(const std::string& firstPicture) {
    EXPECT_TRUE(viewtest::WaitForFile(dir_.File(firstPicture), 90s)) << Said();
    const unsigned long window = viewtest::FindWindow(x_.display(), "towerview", 30s);
    EXPECT_NE(window, 0ul) << "no window named towerview on " << x_.display();
    return window;
  }

  // A click on the third tower of the first view, once the program has answered it.
  void ClickTowerTwo(unsigned long window) {
    float x = 0, y = 0;
    ASSERT_TRUE(Pixel(View(), {50.0f, 4.0f, 0.0f}, &x, &y));
    Xdo({"mousemove", "--window", std::to_string(window), std::to_string(static_cast<int>(x)),
         std::to_string(static_cast<int>(y)), "click", "1"});
    ASSERT_TRUE(viewtest::WaitForFile(Out(), 60s, "under the cursor")) << Said();
  }

  // Closes the window the way a window manager does and expects a clean end.
  void CloseCleanly(viewtest::Running& run, unsigned long window) {
    ASSERT_TRUE(viewtest::RequestClose(x_.display(), window));
    EXPECT_EQ(run.Wait(90s), 0) << Said();
    const std::string said = Said();
    EXPECT_NE(said.find("kivMemLeak: no leaks"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("out/acttower.settings"))) << said;
  }

  viewtest::XServer x_{1400, 900};
  TempDir dir_;
  towerhost::FrameCamera view_{};
  bool viewKnown_ = false;
};

// The scene: every tower drawn where it stands, its rotor turned from one frame to the
// next while the tower stays, and the five panels over the corners.
TEST_F(TowerviewWindow, TowersStandWhereTheyAreRotorsTurnAndPanelsShow) {
  auto run = Start({"--frames", "12", "--screenshot", "10", "a.png", "--screenshot", "11", "b.png"});
  ASSERT_EQ(run->Wait(90s), 0) << Said();
  const Image a = Picture("a.png"), b = Picture("b.png");
  ASSERT_EQ(a.width, kWidth);
  ASSERT_EQ(a.height, kHeight);
  for (int i = 0; i < kTowers; ++i) {
    const Rect shaft = TowerSpan(View(), i, 1.0f, 6.0f, 0.4f);
    const int area = (shaft.x1 - shaft.x0) * (shaft.y1 - shaft.y0);
    EXPECT_GT(Count(a, shaft, IsObject), area * 3 / 4) << "tower " << i << " is not drawn where it stands";
    EXPECT_EQ(Differing(a, b, TowerSpan(View(), i, 0.5f, 6.0f, 1.0f)), 0) << "tower " << i << " moved";
    EXPECT_GT(Differing(a, b, TowerSpan(View(), i, 8.0f, 11.0f, 5.0f)), 3) << "the rotor of tower " << i << " did not turn";
  }
  // Beside the row, only sky and ground.
  const Rect between = TowerSpan(View(), 0, 1.0f, 6.0f, 0.4f);
  EXPECT_EQ(Count(a, {between.x0 + 60, between.y0, between.x1 + 60, between.y1}, IsObject), 0);

  ExpectPanelsInPlace(a, "the first view");
  // Every frame drawn is counted, and the last line's means are over frames 1 to N-2.
  EXPECT_NE(Said().find("towerview: 12 frames of " + std::to_string(kTowers) + " towers at " + std::to_string(kWidth) +
                        "x" + std::to_string(kHeight) + ", frames 1 to 10 timed: "),
            std::string::npos)
      << Said();
}

// The tower shafts drawn at level 0 (LOD_range 200) and after "LOD_range 1" at level 2: the
// coarser model changes the shaft's outline and shading.
TEST_F(TowerviewWindow, LodRangeOneDrawsTheFarTowersAtLevelTwo) {
  std::ofstream(dir_.File("script.txt")) << "LOD_range 200\n@6 LOD_range 200\n@10 LOD_range 1\n";
  auto run = Start({"--frames", "16", "--script", dir_.File("script.txt"), "--screenshot", "4", "a.png", "--screenshot",
                    "8", "b.png", "--screenshot", "14", "c.png"});
  ASSERT_EQ(run->Wait(90s), 0) << Said();
  const Image a = Picture("a.png"), b = Picture("b.png"), c = Picture("c.png");
  for (int i = 0; i < kTowers; ++i) {
    const Rect shaft = TowerSpan(View(), i, 0.0f, 7.5f, 2.7f);
    EXPECT_EQ(Differing(a, b, shaft), 0) << "tower " << i << " changed with LOD_range set to the same value";
    EXPECT_GT(Differing(a, c, shaft), 10) << "tower " << i << " looks the same after LOD_range 1";
  }
  EXPECT_NE(Said().find("LOD_range = 1"), std::string::npos) << Said();
}

TEST_F(TowerviewWindow, ClickSelectsTheTowerUnderTheCursor) {
  auto run = Start({"--screenshot", "3", "a.png", "--screenshot", "last", "b.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  ASSERT_NO_FATAL_FAILURE(ClickTowerTwo(window));
  CloseCleanly(*run, window);
  EXPECT_NE(Said().find("towerview: selected tower 2 under the cursor\n"), std::string::npos) << Said();
  const Image a = Picture("a.png"), b = Picture("b.png");
  for (int i = 0; i < kTowers; ++i) {
    const Rect around = TowerSpan(View(), i, -1.0f, 11.0f, 4.0f);
    const Rect wide{around.x0 - 8, around.y0 - 8, around.x1 + 8, around.y1 + 8};
    EXPECT_EQ(Count(a, wide, IsMarker), 0) << "tower " << i << " marked before the click";
    if (i == 2) EXPECT_GT(Count(b, wide, IsMarker), 20) << "the clicked tower is not marked";
    else EXPECT_EQ(Count(b, wide, IsMarker), 0) << "tower " << i << " marked, not the clicked one";
  }
}

// A drag with the left button turns the camera about the towers: each tower then stands
// where the turned camera shows it, not where it stood.
TEST_F(TowerviewWindow, DraggedMouseTurnsTheCamera) {
  auto run = Start({"--screenshot", "3", "a.png", "--screenshot", "last", "b.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  std::vector<std::string> drag = {"mousemove", "--window", std::to_string(window), "640", "640", "mousedown", "1"};
  for (int step = 0; step < 6; ++step)
    drag.insert(drag.end(), {"sleep", "0.05", "mousemove_relative", "--", "20", "0"});
  drag.insert(drag.end(), {"mouseup", "1"});
  Xdo(drag);
  CloseCleanly(*run, window);
  const Image a = Picture("a.png"), b = Picture("b.png");
  towerview::OrbitCamera turned = FirstView();
  turned.Orbit(120, 0);
  const towerhost::FrameCamera after = turned.View();
  float moved = 0;
  for (int i = 0; i < kTowers; ++i) {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(Pixel(View(), {25.0f * i, 3.0f, 0}, &x0, &y0));
    ASSERT_TRUE(Pixel(after, {25.0f * i, 3.0f, 0}, &x1, &y1));
    moved = std::max(moved, std::fabs(x1 - x0));
    const auto at = [](const Image& image, float x, float y) { return image.at(static_cast<int>(x), static_cast<int>(y)); };
    EXPECT_TRUE(IsObject(at(b, x1, y1))) << "tower " << i << " is not where the turned camera shows it";
  }
  EXPECT_GT(moved, 20.0f) << "the drag was too short to tell";
  EXPECT_GT(Differing(a, b, {340, 250, 940, 500}), 500);
}

// The keys are the camera's from the first frame: P puts the camera on towerhost's path, and
// nothing is typed into the console.
TEST_F(TowerviewWindow, CameraKeysWorkFromTheFirstFrame) {
  auto run = Start({"--screenshot", "3", "a.png", "--screenshot", "last", "b.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  // Keys go to the window under the pointer.
  Xdo({"mousemove", "--window", std::to_string(window), "640", "400", "key", "p", "sleep", "1"});
  CloseCleanly(*run, window);
  EXPECT_EQ(Said().find("> "), std::string::npos) << "a camera key was typed into the console\n" << Said();
  EXPECT_GT(Differing(Picture("a.png"), Picture("b.png"), {340, 230, 850, 500}), 1000)
      << "the path camera did not move the view";
}

// The ` key gives the console the keyboard; lines typed at once, each ended by a quick Enter,
// all run, however few frames a second the window draws; the ` key takes the keyboard back,
// so that what is typed next is not a line.
TEST_F(TowerviewWindow, TypedConsoleLineRuns) {
  auto run = Start({"--screenshot", "3", "a.png", "--screenshot", "last", "b.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  Xdo({"mousemove", "--window", std::to_string(window), "640", "400", "key", "grave"});
  for (const char* line : {"spawn 40 0 30", "spawn 40 0 60", "spawn 40 0 90"}) {
    Xdo({"type", "--delay", "1", line});  // "type" takes every word after it as text
    Xdo({"keydown", "Return", "keyup", "Return"});  // let go at once, within one frame
  }
  ASSERT_TRUE(viewtest::WaitForFile(Out(), 60s, "spawned tower 6")) << Said();
  // Letters that no camera key is, so the picture below stays the scene's.
  Xdo({"key", "grave", "type", "--delay", "1", "xyz"});
  Xdo({"key", "Return"});
  CloseCleanly(*run, window);
  const std::string said = Said();
  EXPECT_NE(said.find("> spawn 40 0 30\n"), std::string::npos) << said;
  EXPECT_NE(said.find("> spawn 40 0 90\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("`"), std::string::npos) << "the key that opens and closes the console was typed into it\n"
                                                << said;
  EXPECT_EQ(said.find("xyz"), std::string::npos) << "the console kept the keyboard after the ` key\n" << said;
  const Image a = Picture("a.png"), b = Picture("b.png");
  float x = 0, y = 0;
  ASSERT_TRUE(Pixel(View(), {40.0f, 3.0f, 30.0f}, &x, &y));
  const Rect spot{static_cast<int>(x) - 1, static_cast<int>(y) - 1, static_cast<int>(x) + 2, static_cast<int>(y) + 2};
  EXPECT_EQ(Count(a, spot, IsObject), 0);
  EXPECT_EQ(Count(b, spot, IsObject), 9) << "no tower where the typed line spawned one";
}

// Enter tapped quicker than a frame, on frames slowed by many towers: every line runs, though
// the panels see the keys' state once a frame.
TEST_F(TowerviewWindow, QuickEnterTapsAreNeverLost) {
  auto run = Start({"--towers", "2000", "--screenshot", "3", "a.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  Xdo({"mousemove", "--window", std::to_string(window), "640", "400", "key", "grave"});
  constexpr int kLines = 6;
  for (int line = 0; line < kLines; ++line) {
    Xdo({"type", "--delay", "1", "vars"});
    Xdo({"keydown", "Return", "keyup", "Return"});
  }
  ASSERT_TRUE(viewtest::WaitForFile(Out(), 60s, "> vars", kLines)) << Said();
  CloseCleanly(*run, window);
}

// A click at the left end of the LOD_range slider sets the variable through the console,
// and the towers change from level 0 to level 2.
TEST_F(TowerviewWindow, LodRangeSliderChangesLevels) {
  std::ofstream(dir_.File("script.txt")) << "LOD_range 200\n";
  auto run = Start({"--script", dir_.File("script.txt"), "--screenshot", "3", "a.png", "--screenshot", "last", "b.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  // ImGui's default style: a 19-pixel title bar and frames, 8 pixels of window padding.
  const auto settings = towerview::SettingsRect(kWidth, kHeight);
  const int x = static_cast<int>(settings.x) + 8 + 2, y = static_cast<int>(settings.y) + 19 + 8 + 9;
  Xdo({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click", "1"});
  // The script's line, then the slider's.
  ASSERT_TRUE(viewtest::WaitForFile(Out(), 60s, "LOD_range = ", 2)) << Said();
  CloseCleanly(*run, window);
  const std::string said = Said();
  const size_t set = said.rfind("> LOD_range ");
  ASSERT_NE(set, std::string::npos) << said;
  EXPECT_LT(std::stof(said.substr(set + 12)), 5.0f) << said;
  const Image a = Picture("a.png"), b = Picture("b.png");
  for (int i = 0; i < kTowers; ++i)
    EXPECT_GT(Differing(a, b, TowerSpan(View(), i, 0.0f, 7.5f, 2.7f)), 10) << "tower " << i << " kept its level";
}

// A resized window keeps its panels against their corners, inside the window; a window
// shrunk to a pixel and grown again finds them where they were.
TEST_F(TowerviewWindow, ResizedThenClosedEndsCleanly) {
  auto run = Start({"--screenshot", "3", "a.png", "--screenshot", "last", "b.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  Xdo({"windowsize", std::to_string(window), "900", "600"});
  std::this_thread::sleep_for(300ms);
  CloseCleanly(*run, window);
  const Image b = Picture("b.png");
  EXPECT_EQ(b.width, 900);
  EXPECT_EQ(b.height, 600);
  EXPECT_NE(Said().find(std::to_string(kTowers) + " towers at 900x600, frames 1 to "), std::string::npos)
      << "the summary names another size than the frames had\n" << Said();
  EXPECT_GT(Count(b, {0, 0, 900, 600}, IsSky) + Count(b, {0, 0, 900, 600}, IsGround), 1000)
      << "the resized window shows no scene";
  ExpectPanelsInPlace(b, "at 900x600");

  auto again = Start({"--screenshot", "3", "c.png", "--screenshot", "last", "d.png"});
  const unsigned long second = WindowUp("c.png");
  ASSERT_NE(second, 0ul);
  for (const char* size : {"1 1", "1280 720"}) {
    const std::string w = size;
    Xdo({"windowsize", std::to_string(second), w.substr(0, w.find(' ')), w.substr(w.find(' ') + 1)});
    std::this_thread::sleep_for(500ms);
  }
  CloseCleanly(*again, second);
  ExpectPanelsInPlace(Picture("d.png"), "after a window of one pixel");
}

// A picture asked for at a frame the window never reached fails the run, naming it, with
// the settings written; a multisampled window draws the same scene.
TEST_F(TowerviewWindow, ClosedBeforeAScreenshotsFrameFailsNamingIt) {
  auto run = Start({"--msaa", "--screenshot", "3", "a.png", "--screenshot", "100000", "never.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  ASSERT_TRUE(viewtest::RequestClose(x_.display(), window));
  EXPECT_EQ(run->Wait(90s), 1) << Said();
  EXPECT_NE(Said().find("towerview: --screenshot: no picture of frame 100000 for '" + dir_.File("never.png") +
                        "': the run ended after "),
            std::string::npos)
      << Said();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("never.png")));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("out/acttower.settings"))) << Said();
  const Image a = Picture("a.png");
  for (int i = 0; i < kTowers; ++i) {
    const Rect shaft = TowerSpan(View(), i, 1.0f, 6.0f, 0.4f);
    EXPECT_GT(Count(a, shaft, IsObject), (shaft.x1 - shaft.x0) * (shaft.y1 - shaft.y0) / 2) << "tower " << i;
  }
}

// An X server that refuses the driver's GLX requests (indirect rendering, which Xvfb does
// not offer for these contexts): the X error is named with each context tried, and the run
// ends as any failed one, rather than by Xlib's handler with the engine's blocks held.
TEST_F(TowerviewWindow, GlxErrorsOfTheServerAreNamed) {
  testsupport::ChildOptions options;
  options.setEnv = {x_.DisplayEnv(), "LIBGL_ALWAYS_INDIRECT=1", ChildAsanOptions()};
  options.unsetEnv = {"WAYLAND_DISPLAY"};
  const auto r = testsupport::RunChild({TOWERVIEW_PROGRAM, "--frames", "2", "--out", dir_.File("out")}, options);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_NE(r.err.find("towerview: cannot create a GL context for the window: OpenGL ES 3.0: the X server refused it: "),
            std::string::npos)
      << r.Describe();
  EXPECT_NE(r.err.find("OpenGL 3.3 core: "), std::string::npos) << r.Describe();
  EXPECT_NE(r.out.find("kivMemLeak: no leaks"), std::string::npos) << r.Describe();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out/acttower.settings")));
}

// A click on a panel belongs to the panel: the selected tower stays selected and marked,
// and the scene's click says nothing.
TEST_F(TowerviewWindow, ClickOnAPanelDoesNotReachTheScene) {
  auto run = Start({"--screenshot", "3", "a.png", "--screenshot", "last", "b.png"});
  const unsigned long window = WindowUp("a.png");
  ASSERT_NE(window, 0ul);
  ASSERT_NO_FATAL_FAILURE(ClickTowerTwo(window));
  // The math panel's text, then the console's lines: no widget there.
  for (const auto& panel : {towerview::MathRect(kWidth, kHeight), towerview::ConsoleRect(kWidth, kHeight)}) {
    const int px = static_cast<int>(panel.x + panel.width - 20), py = static_cast<int>(panel.y + 40);
    Xdo({"mousemove", "--window", std::to_string(window), std::to_string(px), std::to_string(py), "sleep", "0.5",
         "mousedown", "1", "sleep", "0.3", "mouseup", "1", "sleep", "0.5"});
  }
  CloseCleanly(*run, window);
  const std::string said = Said();
  EXPECT_EQ(said.find("no tower under the cursor"), std::string::npos) << said;
  const Rect around = TowerSpan(View(), 2, -1.0f, 11.0f, 4.0f);
  EXPECT_GT(Count(Picture("b.png"), {around.x0 - 8, around.y0 - 8, around.x1 + 8, around.y1 + 8}, IsMarker), 20)
      << "the tower is no longer selected";
}

// Work asked for and not done fails the run, and a failed screenshot too; the settings are
// written all the same.
TEST_F(TowerviewWindow, WorkNotDoneFailsTheRunWithTheSettingsWritten) {
  std::ofstream(dir_.File("late.txt")) << "@100 save " << dir_.File("late.sav") << "\n";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--frames", "5", "--script", dir_.File("late.txt")}, "line 1 and the 0 after it did not run"},
      {{"--frames", "3", "--screenshot", "1", dir_.File("none/x.png")}, "towerview: --screenshot: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "out" + std::to_string(n++);
    const auto result = RunToEnd(out, c.args);
    EXPECT_EQ(result.Status(), 1) << result.Describe();
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.Describe();
    EXPECT_NE(result.out.find("kivMemLeak: no leaks"), std::string::npos) << result.Describe();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File(out + "/acttower.settings"))) << result.Describe();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("late.sav")));
}

// A plug-in's fault, wherever towerview calls it (the box that frames a grid, a frame's
// drawing, an actor's deletion), fails the run with one message naming the plug-in and the
// call; a throw out of a destructor, which cannot be caught, aborts after the same message.
TEST_F(TowerviewWindow, APluginsFaultsFailTheRunNamingThePlugin) {
  const std::string plugin = std::string("towerview: the plug-in '") + FAKE_ACTOR_MODULE + "' failed: ";
  const struct {
    const char* fault;
    int status;
    std::string message;
  } cases[] = {
      {"throw-getbox", 1, plugin + "an actor's GetBox threw an exception: no box today\n"},
      // The view is never framed at NaN.
      {"nan-box", 1, plugin + "an actor's GetBox gave a box that is not a finite number\n"},
      {"left-matrix", 1, plugin + "an actor's RenderActor left 1 matrix on the world-matrix stack\n"},
      {"extra-pop", 1, plugin + "an actor's RenderActor popped 1 matrix more than it pushed\n"},
      // The towers drawn before it would be lost unseen.
      {"clear-update", 1, plugin + "an actor's Update cleared the host's draw list, which is no plug-in's to clear\n"},
      {"nan-matrix", 1, plugin + "an actor's RenderActor drew with a matrix that is not a finite number\n"},
      {"throw-destructor", 128 + SIGABRT,
       plugin + "an actor's destructor threw an exception: no destruction today; the process stops\n"},
      // The plug-in's words are shown escaped even as the process ends.
      {"nasty-destructor", 128 + SIGABRT,
       plugin + "an actor's destructor threw an exception: A\\x1B[2JB\\xC2\\x9BC\\xFF\\nforged: line; "
       "the process stops\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto result = RunToEnd("out" + std::to_string(n++),
                                 {"--plugin", FAKE_ACTOR_MODULE, "--grid", "--frames", "3"},
                                 {std::string("FAKE_ACTOR=") + c.fault});
    EXPECT_EQ(result.Status(), c.status) << c.fault << "\n" << result.Describe();
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.fault << "\n" << result.Describe();
  }
}

// The window destroyed under the program (not closed by a request): the X server's errors
// are towerview's to tell, and the run ends as any failed one, settings written, no leaks.
// The GL driver's request for the window's size is refused; back from it, the driver would
// draw at sizes it never got and crash a thread of its own, which the probe makes certain
// for any request: the run ends at the error, before the request's caller goes on.
TEST_F(TowerviewWindow, WindowDestroyedByAnotherClientEndsTheRunCleanly) {
  for (const bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "the driver crashing after the refusal" : "the driver as it is");
    std::filesystem::remove_all(dir_.File("out"));
    const std::string picture = probe ? "b.png" : "a.png";
    std::vector<std::string> env;
    if (probe) env.push_back(std::string("LD_PRELOAD=") + X_ERROR_RETURN_PROBE);
    auto run = Start({"--screenshot", "3", picture}, env);
    const unsigned long window = WindowUp(picture);
    ASSERT_NE(window, 0ul);
    Xdo({"windowclose", std::to_string(window)});
    EXPECT_EQ(run->Wait(90s), 1) << Said();
    const std::string said = Said();
    EXPECT_NE(said.find("towerview: the X server reported an error: "), std::string::npos) << said;
    EXPECT_EQ(said.find("X Error of failed request"), std::string::npos) << said;
    EXPECT_EQ(said.find("a thread other than the host's"), std::string::npos) << said;
    EXPECT_NE(said.find("kivMemLeak: no leaks"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("out/acttower.settings"))) << said;
  }
}

// The window closed while a call into the plug-in never returns, so that the loop never takes
// the request: the run ends as at SIGTERM in such a call, naming the call it left.
TEST_F(TowerviewWindow, ClosingTheWindowDuringAHungCallEndsTheRun) {
  auto run = Start({"--plugin", FAKE_ACTOR_MODULE}, {"FAKE_ACTOR=hang-update"});
  ASSERT_TRUE(viewtest::WaitForFile(Err(), 90s, "fake plug-in: hanging")) << Said();
  const unsigned long window = viewtest::FindWindow(x_.display(), "towerview", 30s);
  ASSERT_NE(window, 0ul) << Said();
  ASSERT_TRUE(viewtest::RequestClose(x_.display(), window));
  EXPECT_EQ(run->Wait(90s), 1) << Said();
  EXPECT_NE(Said().find(std::string("towerview: the window's close request stopped the run during an actor's Update, "
                                    "from which the plug-in '") +
                        FAKE_ACTOR_MODULE + "' had not returned\n"),
            std::string::npos)
      << Said();
}

// Under a limit on the user's processes that leaves no room for the software rasterizer's
// threads, which it would wait for for ever, the window is drawn without them, as it says.
TEST_F(TowerviewWindow, UnderAThreadLimitTheWindowIsDrawnWithoutThreads) {
  ASSERT_TRUE(unprivileged::HandOver(dir_.Path()));
  testsupport::ChildOptions limited;
  limited.processLimit = 2;
  limited.unsetEnv = {"LP_NUM_THREADS"};
  const testsupport::ChildResult r = RunToEnd("out", {"--frames", "3", "--screenshot", "2", dir_.File("a.png")}, {},
                                              limited);
  EXPECT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_NE(r.err.find("towerview: warning: only "), std::string::npos) << r.Describe();
  EXPECT_NE(r.err.find("it draws without threads of its own (LP_NUM_THREADS=0)\n"), std::string::npos)
      << r.Describe();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("a.png"))) << r.Describe();
  EXPECT_NE(r.out.find("kivMemLeak: no leaks"), std::string::npos) << r.Describe();
}

// The X server gone mid-run: the same clean end, the lost connection named.
TEST_F(TowerviewWindow, LostXServerEndsTheRunCleanly) {
  auto server = std::make_unique<viewtest::XServer>(800, 600);
  ASSERT_FALSE(server->display().empty()) << server->error();
  viewtest::Running run({TOWERVIEW_PROGRAM, "--towers", "2", "--out", dir_.File("out"), "--no-vsync", "--screenshot",
                         "3", dir_.File("a.png")},
                        {server->DisplayEnv(), ChildAsanOptions()}, Out(), Err());
  ASSERT_TRUE(viewtest::WaitForFile(dir_.File("a.png"), 90s)) << Said();
  server.reset();
  EXPECT_EQ(run.Wait(90s), 1) << Said();
  const std::string said = Said();
  EXPECT_NE(said.find("towerview: the X server reported an error: the connection to the X server was lost"),
            std::string::npos) << said;
  EXPECT_NE(said.find("kivMemLeak: no leaks"), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("out/acttower.settings"))) << said;
}

// The X server lost after the last frame, as the window closes (a probe preloaded shuts the
// connections down there): the run ends as at any other moment, the loss named, status 1, the
// settings written and the true leak report.
TEST_F(TowerviewWindow, XServerLostAfterTheLastFrameIsNamed) {
  const testsupport::ChildResult r =
      RunToEnd("out", {"--frames", "3"}, {std::string("LD_PRELOAD=") + X_LOST_PROBE});
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_NE(r.err.find("towerview: the X server reported an error: the connection to the X server was lost; the run "
                       "stopped\n"),
            std::string::npos)
      << r.Describe();
  EXPECT_NE(r.out.find("kivMemLeak: no leaks"), std::string::npos) << r.Describe();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("out/acttower.settings"))) << r.Describe();
}

// A crash while the window opens with the X server still there is towerview's own fault: it
// dies of it as it would have, whichever thread crashed, and never names a lost server.
TEST_F(TowerviewWindow, OwnCrashWhileOpeningStaysACrash) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reports the crash itself and then aborts.
  constexpr int kCrashed = 128 + SIGABRT;
#else
  constexpr int kCrashed = 128 + SIGSEGV;
#endif
  for (const bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "in another thread" : "in the opening thread");
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + OPENING_CRASH_PROBE};
    if (otherThread) env.push_back("OPENING_CRASH_THREAD=1");
    const testsupport::ChildResult r = RunToEnd(otherThread ? "out1" : "out0", {"--frames", "3"}, env);
    EXPECT_EQ(r.Status(), kCrashed) << r.Describe();
    EXPECT_EQ(r.err.find("the connection to the X server was lost"), std::string::npos) << r.Describe();
  }
}

// The X server gone at any moment, from before the display is opened to the window's opening
// and the first frames: never a signal or a bare exit. Either the display could not be opened
// (named), or the lost connection is named and the run ends as any failed run ends, its
// settings written and the true leak report printed.
TEST(TowerviewLostServer, AtAnyMomentEndsTheRunCleanly) {
  TempDir dir;
  int lost = 0;
  for (int delayMs : {0, 40, 80, 120, 160, 240, 400}) {
    SCOPED_TRACE(testing::Message() << "the server killed after " << delayMs << " ms");
    auto server = std::make_unique<viewtest::XServer>(800, 600);
    ASSERT_FALSE(server->display().empty()) << server->error();
    const std::string out = dir.File("out" + std::to_string(delayMs)), said = dir.File("said");
    // No frame limit: on a fast machine a bounded run could end before its server does.
    viewtest::Running run({TOWERVIEW_PROGRAM, "--towers", "2", "--out", out, "--no-vsync"},
                          {server->DisplayEnv(), ChildAsanOptions()}, said + ".out", said + ".err");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    server.reset();
    const int status = run.Wait(90s);
    const std::string err = ReadText(said + ".err"), text = ReadText(said + ".out") + err;
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("kivMemLeak: no leaks"), std::string::npos) << text;
    if (err.find("towerview: the X server reported an error: the connection to the X server was lost; the run "
                 "stopped\n") != std::string::npos) {
      ++lost;
      EXPECT_TRUE(std::filesystem::is_regular_file(out + "/acttower.settings")) << text;
    } else {
      EXPECT_NE(err.find("towerview: cannot open the display: "), std::string::npos) << text;
    }
  }
  EXPECT_GT(lost, 0) << "no run lost its server after connecting to it";
}

// Standard output that cannot be written is named with the system's reason.
TEST_F(TowerviewWindow, FullStandardOutputIsNamed) {
  testsupport::ChildOptions options;
  options.setEnv = {x_.DisplayEnv(), ChildAsanOptions()};
  options.stdoutFile = "/dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"--frames", "2", "--out", dir_.File("out")}}) {
    std::vector<std::string> all = {TOWERVIEW_PROGRAM, "--no-vsync"};
    all.insert(all.end(), args.begin(), args.end());
    const auto result = testsupport::RunChild(all, options);
    EXPECT_EQ(result.Status(), 1) << result.Describe();
    EXPECT_NE(result.err.find("cannot write standard output: No space left on device"), std::string::npos)
        << result.Describe();
  }
}

// A picture of a frame --frames never draws is refused before anything is opened or made.
TEST(TowerviewWithoutWindow, ScreenshotPastTheFramesIsRefusedUpFront) {
  TempDir dir;
  testsupport::ChildOptions options;
  options.setEnv = {"DISPLAY=:9999", ChildAsanOptions()};
  const auto result = testsupport::RunChild(
      {TOWERVIEW_PROGRAM, "--frames", "3", "--screenshot", "5", dir.File("late.png"), "--out", dir.File("out")},
      options);
  EXPECT_EQ(result.Status(), 2) << result.Describe();
  EXPECT_NE(result.err.find("towerview: --screenshot 5: --frames 3 draws frames 0 to 2"), std::string::npos)
      << result.Describe();
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

// Without a display there is no window to open: the message names the variables and
// towerhost, nothing is made.
TEST(TowerviewWithoutWindow, NoDisplayNamesTheVariablesAndTowerhost) {
  TempDir dir;
  testsupport::ChildOptions options;
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  const auto result = testsupport::RunChild({TOWERVIEW_PROGRAM, "--out", dir.File("out")}, options);
  EXPECT_EQ(result.Status(), 1) << result.Describe();
  for (const char* word : {"DISPLAY", "WAYLAND_DISPLAY", "towerhost"})
    EXPECT_NE(result.err.find(word), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

// A display that cannot be opened, and a video driver without GL, are named with SDL's
// reason; a bad script is refused before any window.
TEST(TowerviewWithoutWindow, FailuresAreNamed) {
  TempDir dir;
  std::ofstream(dir.File("bad.txt")) << "@9 show\n@3 help\n";
  struct Case {
    std::vector<std::string> setEnv;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"DISPLAY=:9999"}, {}, "towerview: cannot open the display: ':9999' (DISPLAY): "},
      {{"DISPLAY=:9999", "SDL_VIDEODRIVER=dummy"}, {}, "cannot create a GL context for the window: OpenGL ES 3.0: "},
      {{"DISPLAY=:9999", "SDL_VIDEODRIVER=nosuch"}, {}, "cannot open the display: the video driver 'nosuch' (SDL_VIDEODRIVER): "},
      {{"DISPLAY=:9999"}, {"--script", dir.File("bad.txt")}, "line 2: frame 3 comes before frame 9"},
  };
  for (const Case& c : cases) {
    testsupport::ChildOptions options;
    options.setEnv = c.setEnv;
    options.setEnv.push_back(ChildAsanOptions());
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    std::vector<std::string> args = {TOWERVIEW_PROGRAM, "--out", dir.File("out")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = testsupport::RunChild(args, options);
    EXPECT_EQ(result.Status(), 1) << result.Describe();
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/acttower.settings"))) << "a failed run wrote its settings";
  }
}

}  // namespace
