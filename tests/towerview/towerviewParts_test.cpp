// towerview's parts that need no window: picking rays, the script, the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "TempDir.h"
#include "TowerClassSuite.h"
#include "rxKernel.h"
#include "saveFile.h"
#include "viewCamera.h"
#include "viewConsole.h"
#include "viewFigures.h"
#include "viewGrid.h"
#include "viewOptions.h"
#include "viewScript.h"

namespace {

using towerview::Vec3;
using towerview::ViewRay;

// Each case casts a ray at the box spanning -1 to 1 in x and z and 0 to 2 in y; a hit is the
// distance along the ray to the first face met. For example, from z 10 heading toward -z the ray
// meets the face at z 1 after 9 units. A ray that starts inside reports 0.
TEST(ViewPick, RayAgainstBoxes) {
  const Vec3 lo{-1, 0, -1}, hi{1, 2, 1};
  struct Case {
    const char* what;
    ViewRay ray;
    float expected;  // negative: a miss
  };
  // The NaN goes into the low x corner of the box, so a comparison inside the slab test cannot
  // quietly let it count as a hit.
  const float nan = std::nanf("");
  // The diagonal ray starts at (-5, 1, -5) with a unit direction of 45 degrees in x and z. It
  // reaches the corner edge at x -1, z -1 after 4 units on each axis, which is 4·√2 ≈ 5.657 along
  // the ray.
  const Case cases[] = {
      {"straight at a face", {{0, 1, 10}, {0, 0, -1}}, 9.0f},
      {"from inside", {{0, 1, 0}, {1, 0, 0}}, 0.0f},
      {"beside it", {{3, 1, 10}, {0, 0, -1}}, -1.0f},
      {"away from it", {{0, 1, 10}, {0, 0, 1}}, -1.0f},
      {"parallel to a face, outside its slab", {{0, 5, 10}, {0, 0, -1}}, -1.0f},
      {"diagonally through an edge", {{-5, 1, -5}, {std::sqrt(0.5f), 0, std::sqrt(0.5f)}}, 4.0f * std::sqrt(2.0f)},
      {"a NaN box is never met", {{0, 1, 10}, {0, 0, -1}}, -2.0f},
  };
  for (const Case& c : cases) {
    // -2 only tags the NaN case; since it is negative, the check below treats it as a miss like
    // the others.
    const bool nanBox = c.expected == -2.0f;
    const float hit = towerview::RayHitsBox(c.ray, nanBox ? Vec3{nan, 0, -1} : lo, hi);
    // Misses are checked only by sign, so RayHitsBox may return any negative number for one. Hits
    // must match to within 1e-4.
    if (c.expected < 0) EXPECT_LT(hit, 0.0f) << c.what;
    else EXPECT_NEAR(hit, c.expected, 1e-4f) << c.what;
  }
}

// A pixel's ray passes through the world points that project to that pixel, whatever the
// camera, so a click finds what is drawn under it.
TEST(ViewPick, RayThroughPixelMeetsWhatProjectsThere) {
  // The camera is orbited, panned and zoomed away from its start, so the check covers a view other
  // than the default one.
  towerview::OrbitCamera camera = towerview::StartCamera(4);
  camera.Orbit(137, -40);
  camera.Pan(30, 12, 720);
  camera.Zoom(2);
  const towerhost::FrameCamera view = camera.View();
  for (const Vec3 point : {Vec3{0, 5, 0}, Vec3{75, 9.5f, 0}, Vec3{30, 0, 20}}) {
    float x = 0, y = 0;
    // Each of these points lies in front of the eye, so its projection must succeed.
    ASSERT_TRUE(towerview::ProjectToPixel(view, point, 1280, 720, &x, &y));
    const ViewRay ray = towerview::RayThroughPixel(view, x, y, 1280, 720);
    // toPoint is split into its part along the ray and a remainder off it. With a unit direction,
    // that remainder is the point's distance from the ray. It must be under 0.1% of the depth, so
    // the tolerance grows with distance.
    const Vec3 toPoint = point - ray.origin;
    const float along = rxvector::Dot(toPoint, ray.direction);
    const Vec3 off = toPoint - ray.direction * along;
    EXPECT_LT(rxvector::Length(off), 1e-3f * along) << point.x << " " << point.y << " " << point.z;
  }
  float x = 0, y = 0;
  // This point is the target mirrored through the eye: eye - (target - eye) lies as far behind the
  // eye as the target lies ahead.
  EXPECT_FALSE(towerview::ProjectToPixel(view, camera.Eye() - (camera.Target() - camera.Eye()), 1280, 720, &x, &y))
      << "a point behind the eye has no pixel";
}

TEST(ViewCamera, FramingShowsTheWholeBoxAndOrbitKeepsTheTarget) {
  towerview::OrbitCamera camera;
  // The box is flat in z, so its four corners on the z 0 plane are all it has.
  camera.Frame({0, 0, 0}, {100, 10, 0});
  const towerhost::FrameCamera view = camera.View();
  for (const Vec3 corner : {Vec3{0, 0, 0}, Vec3{100, 0, 0}, Vec3{0, 10, 0}, Vec3{100, 10, 0}}) {
    float x = 0, y = 0;
    ASSERT_TRUE(towerview::ProjectToPixel(view, corner, 1280, 720, &x, &y));
    // Each corner must land on a pixel of the 1280x720 window, with the right and bottom edges
    // excluded.
    EXPECT_TRUE(x >= 0 && x < 1280 && y >= 0 && y < 720) << corner.x << " " << corner.y << " at " << x << " " << y;
  }
  const Vec3 target = camera.Target();
  camera.Orbit(500, 5000);  // far past straight down: held short of the pole
  // Orbiting turns the eye about the target and leaves the target where it was.
  EXPECT_NEAR(rxvector::Length(camera.Target() - target), 0.0f, 1e-4f);
  EXPECT_GT(camera.Eye().y, target.y);
  // The eye's horizontal offset from the target, |dx| + |dz|, stays under 5% of the distance, so
  // the eye sits nearly over the target.
  EXPECT_LT(std::fabs((camera.Eye() - target).x) + std::fabs((camera.Eye() - target).z), camera.Distance() * 0.05f);
  // A huge zoom either way is clamped: the distance never drops below 1 or passes kMaxDistance.
  camera.Zoom(1e6f);
  EXPECT_GE(camera.Distance(), 1.0f);
  camera.Zoom(-1e6f);
  EXPECT_LE(camera.Distance(), towerview::kMaxDistance);
}

// A finite box, however far out or wide, frames to a finite view: its middle, the eye and the
// distance all stay within the float range.
TEST(ViewCamera, AHugeFiniteBoxFramesToAFiniteView) {
  const float top = std::numeric_limits<float>::max();
  // These boxes overflow naive arithmetic. In the first, lo + hi is 6.4e38, past the float maximum
  // of about 3.4e38. In the third, hi - lo is twice the maximum. Only a middle and extent computed
  // without such sums stay finite.
  const struct {
    Vec3 lo, hi;
  } boxes[] = {
      {{3e38f, 3e38f, 3e38f}, {3.4e38f, 3.4e38f, 3.4e38f}},
      {{-3.4e38f, -3.4e38f, -3.4e38f}, {-3e38f, -3e38f, -3e38f}},
      {{-top, -top, -top}, {top, top, top}},
      {{top, top, top}, {top, top, top}},
      {{0, 0, 0}, {top, 1, 1}},
  };
  const auto finite = [](const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  for (const auto& b : boxes) {
    towerview::OrbitCamera framed;
    framed.Frame(b.lo, b.hi);
    // Both Frame and FirstView must give a finite camera. The 9.5 is the same tower height the row
    // test below passes.
    const towerview::OrbitCamera first = towerview::FirstView(b.lo, b.hi, 9.5f, 1280, 720);
    for (const towerview::OrbitCamera& camera : {framed, first}) {
      EXPECT_TRUE(finite(camera.Target()) && finite(camera.Eye()) && std::isfinite(camera.Distance()))
          << b.lo.x << " .. " << b.hi.x << ": target " << camera.Target().x << ", eye " << camera.Eye().x;
    }
  }
}

// Where the first view shows a world point, and whether it lies inside the window and before
// the far plane.
bool InView(const towerview::OrbitCamera& camera, float farPlane, Vec3 point, float* x = nullptr,
            float* y = nullptr) {
  float px = 0, py = 0;
  // A point the camera cannot project, such as one behind the eye, is out of view, and then
  // neither output is written.
  if (!towerview::ProjectToPixel(camera.View(), point, 1280, 720, &px, &py)) return false;
  if (x) *x = px;
  if (y) *y = py;
  // The far check uses the straight distance from the eye, not the depth along the view.
  return px >= 0 && px < 1280 && py >= 0 && py < 720 && rxvector::Length(point - camera.Eye()) < farPlane;
}

// The first view holds every tower of towerhost's row and of a grid, at every count a scene
// holds, before its far plane; the row's nearest tower stands tall enough to tell.
TEST(ViewCamera, FirstViewFramesTheRowAndTheGridAtEveryCount) {
  // The towers have these dimensions: 9.5 tall, 2.6 to each side of their axis, with axes 25 apart
  // along x.
  const float height = 9.5f, half = 2.6f, spacing = 25.0f;
  for (const int count : {1, 2, 4, 10, 30, 100, 1000, 10000, 100000, 1000000}) {
    // With 4 towers, the last stands at x 75, so the box runs from -2.6 to 77.6 in x.
    const float last = static_cast<float>(count - 1) * spacing;
    const Vec3 lo{-half, 0, -half}, hi{last + half, height, half};
    const towerview::OrbitCamera camera = towerview::FirstView(lo, hi, height, 1280, 720);
    const float farPlane = towerview::FarPlane(camera, lo, hi);
    // The first, middle and last towers are checked. The middle is found by integer division, so
    // with 1 tower all three checks fall at x 0.
    for (const float x : {0.0f, spacing * static_cast<float>(count / 2), last})
      EXPECT_TRUE(InView(camera, farPlane, {x, height / 2, 0})) << "row of " << count << ": the tower at x " << x;
    float x0 = 0, top = 0, bottom = 0;
    ASSERT_TRUE(InView(camera, farPlane, {0, height, 0}, &x0, &top)) << count;
    ASSERT_TRUE(InView(camera, farPlane, {0, 0, 0}, &x0, &bottom)) << count;
    // Pixel y grows downward, so the bottom's y minus the top's y is the tower's height on screen.
    // x0 is written twice and not used.
    EXPECT_GE(bottom - top, towerview::kReadablePixels) << "row of " << count << ": the first tower is a speck";

    // The grid is the smallest square side that holds count towers, and rows is count / side
    // rounded up. For 10 towers: side 4 and rows 3, so the far corner is at x 75, z 50.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const int rows = (count + side - 1) / side;
    const float far = static_cast<float>(side - 1) * spacing, deep = static_cast<float>(rows - 1) * spacing;
    const Vec3 gridLo{-half, 0, -half}, gridHi{far + half, height, deep + half};
    const towerview::OrbitCamera grid = towerview::FirstView(gridLo, gridHi, height, 1280, 720);
    const float gridFar = towerview::FarPlane(grid, gridLo, gridHi);
    for (const Vec3 corner : {Vec3{0, height / 2, 0}, Vec3{far, height / 2, 0}, Vec3{0, height / 2, deep},
                              Vec3{far, height / 2, deep}})
      EXPECT_TRUE(InView(grid, gridFar, corner)) << "grid of " << count << ": the tower at " << corner.x << " "
                                                 << corner.z;
  }
}

// The script file's text, read through the script reader.
bool Read(const std::string& text, std::vector<towerview::ScriptLine>* lines, std::string* error) {
  TempDir dir;
  const std::string path = dir.File("script.txt");
  // The text is written byte for byte, so CRs and NULs reach the reader exactly as the cases give
  // them.
  std::ofstream(path, std::ios::binary) << text;
  const int fd = ::open(path.c_str(), O_RDONLY);
  // The name passed here is the one error messages use, not the temporary path.
  const bool ok = towerview::ReadScript(fd, "script.txt", lines, error);
  ::close(fd);
  return ok;
}

TEST(ViewScript, LinesRunAtTheirFrames) {
  std::vector<towerview::ScriptLine> lines;
  std::string error;
  // In this text, "help" has no @ and runs at frame 0. The comment and blank lines are dropped.
  // "show" keeps frame 5 from the line before it. "@7" alone moves the frame and adds no line. The
  // double space after @9 is stripped, and the last line needs no newline.
  ASSERT_TRUE(Read("help\n# a comment\n\n@5 LOD_range 1\nshow\n@7\n@9  spawn 1 2 3", &lines, &error)) << error;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].frame, 0);
  EXPECT_EQ(lines[0].text, "help");
  EXPECT_EQ(lines[1].frame, 5);
  EXPECT_EQ(lines[1].text, "LOD_range 1");
  EXPECT_EQ(lines[2].frame, 5);
  EXPECT_EQ(lines[2].text, "show");
  EXPECT_EQ(lines[3].frame, 9);
  EXPECT_EQ(lines[3].text, "spawn 1 2 3");
  // number is the line's place in the file: spawn is the seventh line, counting the comment and
  // blank lines.
  EXPECT_EQ(lines[3].number, 7);
}

// Lines ending in CR LF (a script written on Windows) read as towerhost's console reads
// them: the CR of the line's end is dropped.
TEST(ViewScript, CrLfLinesReadAsTheirText) {
  std::vector<towerview::ScriptLine> lines;
  std::string error;
  // "@3" sets a frame that no line uses before "@4" replaces it, so only two lines come back.
  ASSERT_TRUE(Read("@1\r\nshow\r\n@3\r\n# note\r\n@4 LOD_range 2\r\n", &lines, &error)) << error;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].frame, 1);
  EXPECT_EQ(lines[0].text, "show");
  EXPECT_EQ(lines[1].frame, 4);
  EXPECT_EQ(lines[1].text, "LOD_range 2");
}

TEST(ViewScript, MalformedScriptsAreRefusedWhole) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"help\n@x show\n", "line 2: '@x' is not a frame number"},
      {"@-1 show\n", "'@-1' is not a frame number"},
      {"@ show\n", "'@' is not a frame number"},
      {"@99999999999 show\n", "is not a frame number"},
      {"@10 show\n@9 help\n", "line 2: frame 9 comes before frame 10"},
      {std::string("sh\0ow\n", 6), "line 1: holds a NUL byte"},
      {std::string(70000, 'a') + "\n", "longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    // The vector starts with one line, so the check at the end shows a refused script neither
    // clears nor appends to what was there.
    std::vector<towerview::ScriptLine> lines = {{1, "kept", 1}};
    std::string error;
    EXPECT_FALSE(Read(c.text, &lines, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(lines.size(), 1u) << "a refused script leaves the lines as they were";
  }
}

TEST(ViewOptions, OwnOptionsAndTowerhostsOnes) {
  towerview::ViewOptions options;
  std::string error;
  const char* argv[] = {"towerview", "--screenshot", "3", "a.png", "--towers", "7", "--screenshot", "last", "b.png",
                        "--no-vsync", "--window", "800x600", "--grid"};
  // Options from towerview (--screenshot, --grid, --no-vsync, --window) and from towerhost
  // (--towers) are mixed in any order.
  ASSERT_TRUE(towerview::ParseViewOptions(13, argv, &options, &error)) << error;
  EXPECT_TRUE(options.grid);
  ASSERT_EQ(options.screenshots.size(), 2u);
  EXPECT_EQ(options.screenshots[0].frame, 3);
  // Screenshots keep the order given, and "last" becomes Screenshot::kLast.
  EXPECT_EQ(options.screenshots[1].frame, towerview::Screenshot::kLast);
  EXPECT_EQ(options.host.towers, 7);
  EXPECT_EQ(options.host.frames, 0) << "until the window closes";
  EXPECT_EQ(options.host.out, "towerview-out");
  EXPECT_FALSE(options.vsync);
  EXPECT_FALSE(options.msaa) << "multisampling only when asked for";
  EXPECT_EQ(options.width, 800);
  // --frames 4 draws frames 0 to 3, so a screenshot of frame 3 is accepted here.
  const char* multisampled[] = {"towerview", "--msaa", "--frames", "4", "--screenshot", "3", "a.png"};
  towerview::ViewOptions withMsaa;
  ASSERT_TRUE(towerview::ParseViewOptions(7, multisampled, &withMsaa, &error)) << error;
  EXPECT_TRUE(withMsaa.msaa);
  // Every option, towerview's own too, takes its value after '='; --screenshot its frame.
  const char* joined[] = {"towerview", "--window=800x600", "--screenshot=last", "c.png", "--frames=9", "--towers=3"};
  towerview::ViewOptions withEquals;
  ASSERT_TRUE(towerview::ParseViewOptions(6, joined, &withEquals, &error)) << error;
  EXPECT_EQ(withEquals.width, 800);
  EXPECT_EQ(withEquals.height, 600);
  ASSERT_EQ(withEquals.screenshots.size(), 1u);
  EXPECT_EQ(withEquals.screenshots[0].frame, towerview::Screenshot::kLast);
  EXPECT_EQ(withEquals.screenshots[0].file, "c.png");
  EXPECT_EQ(withEquals.host.frames, 9);
  EXPECT_EQ(withEquals.host.towers, 3);

  struct Bad {
    std::vector<const char*> args;
    const char* message;
  };
  // Each bad command line must be refused with the given text somewhere in the error.
  const Bad bad[] = {
      {{"towerview", "--screenshot", "3"}, "--screenshot needs 2 values, FRAME FILE"},
      {{"towerview", "--screenshot=3"}, "--screenshot needs 2 values, FRAME FILE"},
      {{"towerview", "--grid=1"}, "--grid takes no value"},
      {{"towerview", "--window=5x5"}, "--window:"},
      {{"towerview", "--size=64x64"}, "--size is towerhost's"},
      {{"towerview", "--screenshot", "x", "a.png"}, "not 'x'"},
      {{"towerview", "--screenshot", "3", ""}, "non-empty file name"},
      {{"towerview", "--console"}, "--console is towerhost's"},
      {{"towerview", "--png", "dir"}, "--png is towerhost's"},
      {{"towerview", "--window", "5x5"}, "--window:"},
      {{"towerview", "--towers", "0"}, "--towers"},
      {{"towerview", "--bogus"}, "unknown option '--bogus'"},
      // A picture of a frame the run never draws.
      {{"towerview", "--frames", "3", "--screenshot", "3", "a.png"}, "--screenshot 3: --frames 3 draws frames 0 to 2"},
      {{"towerview", "--screenshot", "9", "a.png", "--frames", "1"}, "--frames 1 draws frames 0 to 0"},
      {{"towerview", "--screenshot", "1", "towerview-out/towerhost.lock"}, "is the lock file of an output folder"},
  };
  for (const Bad& b : bad) {
    towerview::ViewOptions o;
    EXPECT_FALSE(towerview::ParseViewOptions(static_cast<int>(b.args.size()), b.args.data(), &o, &error)) << b.message;
    // error is reused between cases, and only the presence of the expected text is checked.
    EXPECT_NE(error.find(b.message), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// towerview's help: every option it takes once, with towerview's own defaults, and none of
// towerhost's that it refuses.
TEST(ViewOptions, HelpListsEachOptionOnceWithTowerviewsDefaults) {
  const std::string help = towerview::ViewUsageText();
  for (const char* option : {"--screenshot FRAME FILE", "--grid", "--no-vsync", "--msaa", "--window WxH", "--towers N",
                             "--frames N", "--out DIR", "--plugin PATH", "--models DIR", "--lock-wait SECONDS",
                             "--full-table", "--script FILE", "--help", "--version"}) {
    // Each option must start an indented line and be followed by a space. A second search from
    // just past the first match must fail, so each option is listed exactly once.
    const size_t at = help.find("\n  " + std::string(option) + " ");
    EXPECT_NE(at, std::string::npos) << option << "\n" << help;
    EXPECT_EQ(help.find("\n  " + std::string(option) + " ", at + 1), std::string::npos) << option << " twice";
  }
  // The options towerview refuses as towerhost's must not start a help line.
  for (const char* refused : {"\n  --console", "\n  --png", "\n  --size"})
    EXPECT_EQ(help.find(refused), std::string::npos) << refused << "\n" << help;
  EXPECT_NE(help.find("(default towerview-out)"), std::string::npos) << help;
  EXPECT_NE(help.find("(default: run until the window is closed)"), std::string::npos) << help;
  // Neither "towerhost-out" nor "default 240" may appear anywhere in the help.
  EXPECT_EQ(help.find("towerhost-out"), std::string::npos) << help;
  EXPECT_EQ(help.find("default 240"), std::string::npos) << help;
}

// A screenshot written through a link to an output folder's lock file would replace the lock.
TEST(ViewOptions, ScreenshotThroughALinkToALockFileIsRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("out"));
  std::ofstream(dir.File("out/towerhost.lock")) << "1\n";
  // shot.png is a symbolic link to the lock file, so the refusal below shows the parser follows
  // the link, not just the name.
  std::filesystem::create_symlink(dir.File("out/towerhost.lock"), dir.File("shot.png"));
  const std::string shot = dir.File("shot.png");
  const char* argv[] = {"towerview", "--screenshot", "1", shot.c_str()};
  towerview::ViewOptions options;
  std::string error;
  EXPECT_FALSE(towerview::ParseViewOptions(4, argv, &options, &error));
  EXPECT_NE(error.find("is the lock file of an output folder"), std::string::npos) << error;
}

// The last line names the frames drawn and those timed, 1 to N-2 of N, and is there however
// short the run; every mean is over the frames timed.
TEST(ViewFigures, SummaryCountsTheFramesDrawnAndTimed) {
  towerview::RunFigures none;
  const std::string tooFew =
      ", too few to time: a run of N frames times frames 1 to N-2 (the first uploads the models, the last is not timed)";
  // One frame and one tower take the singular nouns. Too few frames to time still gives a full
  // summary line.
  EXPECT_EQ(none.Summary(1, 1, "tower", 800, 600), "towerview: 1 frame of 1 tower at 800x600" + tooFew);
  EXPECT_EQ(none.Summary(2, 4, "actor", 1280, 720), "towerview: 2 frames of 4 actors at 1280x720" + tooFew);
  towerview::RunFigures one;
  // One timed frame took 20 ms, so 1000 / 20 = 50.0 per second. Its 0.5 ms of plug-in calls over 4
  // towers is 125 us a tower.
  one.Add(20.0, 10.0, 0.5, 8, 528);
  EXPECT_EQ(one.Summary(3, 4, "tower", 1280, 720),
            "towerview: 3 frames of 4 towers at 1280x720, frames 1 to 1 timed: 20.00 ms a frame (50.0 per second, "
            "10.00 ms of processor time), plug-in calls 0.500 ms a frame (125.00 us a tower), 8 draws and 528 "
            "triangles a frame");
  one.Add(40.0, 30.0, 1.5, 10, 600);
  // The means are over two frames: (20 + 40) / 2 = 30 ms, or 33.3 per second. Plug-in time is (0.5
  // + 1.5) / 2 = 1 ms, draws (8 + 10) / 2 = 9, and triangles 564.
  EXPECT_EQ(one.Summary(4, 1, "tower", 1280, 720),
            "towerview: 4 frames of 1 tower at 1280x720, frames 1 to 2 timed: 30.00 ms a frame (33.3 per second, "
            "20.00 ms of processor time), plug-in calls 1.000 ms a frame (1000.00 us a tower), 9 draws and 564 "
            "triangles a frame");
  // Another kind of actor is called by its own noun throughout.
  EXPECT_EQ(one.Summary(4, 2, "actor", 1280, 720),
            "towerview: 4 frames of 2 actors at 1280x720, frames 1 to 2 timed: 30.00 ms a frame (33.3 per second, "
            "20.00 ms of processor time), plug-in calls 1.000 ms a frame (500.00 us an actor), 9 draws and 564 "
            "triangles a frame");
}

TEST(ViewConsole, LogSplitsLinesMarksFailuresAndKeepsTheNewest) {
  towerview::ConsoleLog log;
  // The text is split at each newline: the empty line inside is kept, but the final newline adds
  // none. "error: two" is marked urgent by its text even though the flag is false.
  log.Add("one\nerror: two\n\nthree\n", false);
  log.Add("engine trouble", true);
  const auto& lines = log.Lines();
  ASSERT_EQ(lines.size(), 5u);
  const bool urgent[] = {false, true, false, false, true};
  const char* text[] = {"one", "error: two", "", "three", "engine trouble"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, text[i]);
    EXPECT_EQ(lines[i].urgent, urgent[i]) << text[i];
  }
  const unsigned generation = log.Generation();
  // After kMaxLines more lines, the oldest ones are dropped, the count stays at the cap, and the
  // generation moves on.
  for (size_t i = 0; i < towerview::ConsoleLog::kMaxLines; ++i) log.Add("x", false);
  EXPECT_EQ(log.Lines().size(), towerview::ConsoleLog::kMaxLines);
  EXPECT_EQ(log.Lines().front().text, "x");
  EXPECT_GT(log.Generation(), generation);
}

TEST(ViewConsole, HistoryWalksBackAndForth) {
  towerview::History history;
  EXPECT_EQ(history.Older(), "");
  // The repeated "show" and the empty line are not stored, so Older walks vars, show, help.
  for (const char* line : {"help", "show", "show", "", "vars"}) history.Add(line);
  EXPECT_EQ(history.Older(), "vars");
  EXPECT_EQ(history.Older(), "show") << "a repeated line is kept once";
  EXPECT_EQ(history.Older(), "help");
  EXPECT_EQ(history.Older(), "help") << "the oldest stays";
  EXPECT_EQ(history.Newer(), "show");
  EXPECT_EQ(history.Newer(), "vars");
  // Past the newest entry, Newer gives the empty fresh line.
  EXPECT_EQ(history.Newer(), "") << "past the newest: the fresh line";
  history.Add("step");
  // Adding a line resets the walk, so Older starts again from the newest entry.
  EXPECT_EQ(history.Older(), "step");
}

}  // namespace

namespace towerhost {
namespace {

using ViewWithTowers = TowerClassSuite;

// A grid the scene cannot hold whole is refused before any tower is made; the towers there
// stay as they were.
TEST_F(ViewWithTowers, GridIsSpawnedWholeOrNotAtAll) {
  Scene scene(towerClass_, 4, 10);
  std::string error;
  for (int i = 0; i < 4; ++i) ASSERT_GE(scene.SpawnInRow(&error), 0) << error;
  const auto before = SavedBlocks(scene);
  // With 4 towers already present, a grid of kMaxTowers - 3 would make kMaxTowers + 1, one more
  // than allowed. The whole grid is refused and the saved state is unchanged.
  EXPECT_FALSE(towerview::SpawnGrid(scene, static_cast<int>(kMaxTowers) - 3, &error));
  EXPECT_NE(error.find("would pass the most a scene holds"), std::string::npos) << error;
  EXPECT_EQ(SavedBlocks(scene), before);
  ASSERT_TRUE(towerview::SpawnGrid(scene, 9, &error)) << error;
  // The 4 towers in the row plus the 9 in the grid make 13.
  EXPECT_EQ(scene.Towers().size(), 13u);
}

// A typed line runs up to the read lines' length and a longer one is refused whole, not cut
// to a shorter command that would run.
TEST_F(ViewWithTowers, ConsoleLinesOverTheLimitAreRefusedWhole) {
  Scene scene(towerClass_, 1, 10);
  Console console(scene, towerClass_, nullptr);
  towerview::ConsoleLog log;
  const std::string command = "LOD_range 150";
  // longest is exactly kMaxLine bytes long, made of spaces and then the command. One extra leading
  // space puts it one byte over the limit.
  const std::string longest = std::string(LineReader::kMaxLine - command.size(), ' ') + command;
  ASSERT_TRUE(towerview::RunConsoleLine(console, "LOD_range 40", &log));
  // RunConsoleLine still returns true for the line that is too long. The error count and the
  // unchanged variable show it was refused.
  ASSERT_TRUE(towerview::RunConsoleLine(console, " " + longest, &log));
  EXPECT_EQ(console.Errors(), 1);
  EXPECT_EQ(kivConsole_FindVar("LOD_range")->value, 40.0f) << "a line one byte over the limit ran";
  // At exactly the limit the line runs: the error count stays at 1 and LOD_range becomes 150.
  ASSERT_TRUE(towerview::RunConsoleLine(console, longest, &log));
  EXPECT_EQ(console.Errors(), 1);
  EXPECT_EQ(kivConsole_FindVar("LOD_range")->value, 150.0f);
}

}  // namespace
}  // namespace towerhost
