/*
 * Checks how a window's rectangle is kept from one run to the next: it is read from the window in
 * logical pixels, written as JSON, read back, and fitted to the monitors before it is applied. The
 * first tests hand plain rectangles or texts to the functions and compare results. The later ones
 * pass a fake window whose recorded calls show what was asked of the host, in order. The
 * SavedGeometry tests also go through the recorded app and its data directory, so they share state
 * that the fixture sets up and resets around each test.
 */
#include "shell/window_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "shell/setup.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The result of a fit in a form that compares with == and can be written in a table. An empty
// position means that the size holds but the place does not, and restoring then centres the
// window.
struct Fit {
  double width, height;
  std::optional<std::pair<double, double>> position;
  friend bool operator==(const Fit&, const Fit&) = default;
};

// Turns the position into a pair, so that the expected values below can be written as std::pair.
Fit fit(const Rect& rect, std::vector<Rect> monitors) {
  FittedRect f = fit_rect_to_monitors(rect, monitors);
  std::optional<std::pair<double, double>> position;
  if (f.position) position = std::pair{f.position->x, f.position->y};
  return {f.width, f.height, position};
}

// Fit has no printer of its own, so googletest would show its raw bytes; failures print this text
// instead. The "at" part is left out when there is no position.
std::string text(const Fit& f) {
  std::string out = std::to_string(f.width) + "x" + std::to_string(f.height);
  if (f.position)
    out += " at " + std::to_string(f.position->first) + "," + std::to_string(f.position->second);
  return out;
}

// The cases pin two limits for keeping a position: at least 120 pixels of the width must show
// (1920 - 1800 = 120), and the top 20 pixels of the window must lie inside the monitor's height
// (1060 + 20 = 1080).
TEST(FitRectToMonitors, KeepsReachableWindowsAndPullsShrunkOnesInside) {
  const Rect hd{0, 0, 1920, 1080};
  // Left of the other monitor, so its x runs from -1280 to 0 and valid positions on it are
  // negative.
  const Rect left{-1280, 0, 1280, 1024};
  struct Case {
    Rect rect;
    std::vector<Rect> monitors;
    Fit expected;
  };
  // A window is pulled inside only when its size had to change. At 1800,100 a window of 1180x820
  // keeps its place although it hangs over the edge. One of 500x300 grows to 720x520, its right
  // edge would be at 2520, and so x becomes 1920 - 720 = 1200, while y stays at 100 because 620 is
  // within 1080.
  const Case cases[] = {
      {{100, 100, 1180, 820}, {hd}, {1180, 820, std::pair{100.0, 100.0}}},
      // No horizontal overlap: centred, size kept.
      {{-2000, 100, 1180, 820}, {hd}, {1180, 820, std::nullopt}},
      // Too large: shrunk to the monitor and moved onto it.
      {{100, 100, 2500, 1400}, {hd}, {1920, 1080, std::pair{0.0, 0.0}}},
      // The top strip 10 pixels above the monitor.
      {{100, -10, 1180, 820}, {hd}, {1180, 820, std::nullopt}},
      {{100, 0, 1180, 820}, {hd}, {1180, 820, std::pair{100.0, 0.0}}},
      // Exactly 120 pixels showing passes; 119 does not.
      {{1800, 100, 1180, 820}, {hd}, {1180, 820, std::pair{1800.0, 100.0}}},
      {{1801, 100, 1180, 820}, {hd}, {1180, 820, std::nullopt}},
      // The top strip must lie wholly within the monitor's height.
      {{100, 1060, 1180, 820}, {hd}, {1180, 820, std::pair{100.0, 1060.0}}},
      {{100, 1061, 1180, 820}, {hd}, {1180, 820, std::nullopt}},
      // Below the minimum size: grown to it, then pulled inside.
      {{1800, 100, 500, 300}, {hd}, {720, 520, std::pair{1200.0, 100.0}}},
      // The first monitor that takes it decides.
      {{-1000, 50, 1180, 820}, {hd, left}, {1180, 820, std::pair{-1000.0, 50.0}}},
      {{-1000, 50, 1300, 1100}, {left, hd}, {1280, 1024, std::pair{-1280.0, 0.0}}},
      // Taken by none: the size fitted to the first monitor.
      {{5000, 5000, 2500, 1400}, {left, hd}, {1280, 1024, std::nullopt}},
      {{5000, 5000, 2500, 1400}, {}, {2500, 1400, std::nullopt}},
  };
  for (const Case& c : cases) {
    Fit got = fit(c.rect, c.monitors);
    EXPECT_EQ(got, c.expected) << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height
                               << " gave " << text(got);
  }
}

// The host reports physical pixels; each of the four values is divided by the scale and rounded on
// its own.
TEST(WindowLogicalRect, IsTheRoundedLogicalRectOfAWindowOnScreen) {
  test::FakeWindow window;
  window.scale = 2;
  window.position = host::Point{201, -3};
  window.size = host::Size{2361, 1640};
  // 201 / 2 = 100.5 gives 101, -3 / 2 = -1.5 gives -2, and 2361 / 2 = 1180.5 gives 1181.
  EXPECT_EQ(window_logical_rect(window), (Rect{101, -2, 1181, 820}));  // halves away from zero

  // A maximised window still has a rectangle. The flag stays set below, so each empty result comes
  // from the one other thing that is changed.
  window.maximized = true;
  EXPECT_EQ(window_logical_rect(window), (Rect{101, -2, 1181, 820}));
  window.minimized = true;
  EXPECT_EQ(window_logical_rect(window), std::nullopt);
  window.minimized = false;
  window.fullscreen = true;
  EXPECT_EQ(window_logical_rect(window), std::nullopt);
  window.fullscreen = false;
  // Without a scale the physical values cannot be turned into logical ones.
  window.scale.reset();
  EXPECT_EQ(window_logical_rect(window), std::nullopt);
}

// Each monitor is divided by its own scale, its position included. The first shrinks to 1920x1080
// while the second stays at x 3840, so the logical bounds may have a gap between them.
TEST(MonitorBounds, AreLogicalPixels) {
  test::FakeWindow window;
  window.monitor_list = {{0, 0, 3840, 2160, 2}, {3840, 0, 1920, 1080, 1}};
  std::vector<Rect> bounds = monitor_bounds(window);
  EXPECT_EQ(bounds, (std::vector<Rect>{{0, 0, 1920, 1080}, {3840, 0, 1920, 1080}}));
}

TEST(WindowStateFile, ReaderTakesFourFiniteNumbersWithAPositiveSize) {
  struct Case {
    const char* text;
    std::optional<Rect> rect;
  };
  // Members may come in any order beside unknown ones, and a bare array counts as x, y, width,
  // height. A missing, repeated or quoted number refuses the whole text, as does 1e999, which is
  // too large for a double.
  const Case cases[] = {
      {R"({"x":10.0,"y":-20.0,"width":1180.0,"height":820.0})", Rect{10, -20, 1180, 820}},
      {R"({"height":820,"width":1180,"note":"kept","y":2,"x":1})", Rect{1, 2, 1180, 820}},
      {"[1, 2, 1180, 820]", Rect{1, 2, 1180, 820}},
      {R"({"x":1,"y":2,"width":0,"height":820})", std::nullopt},
      {R"({"x":1,"y":2,"width":1180,"height":-5})", std::nullopt},
      {R"({"x":1,"y":2,"width":1180})", std::nullopt},
      {R"({"x":"1","y":2,"width":1180,"height":820})", std::nullopt},
      {R"({"x":1,"x":1,"y":2,"width":1180,"height":820})", std::nullopt},
      {R"({"x":1e999,"y":2,"width":1180,"height":820})", std::nullopt},
      {"[1, 2, 1180]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_window_rect(c.text), c.rect) << c.text;
  EXPECT_EQ(window_rect_json({-20, 100, 1180, 820}),
            R"({"x":-20.0,"y":100.0,"width":1180.0,"height":820.0})");
}

// Returns 0 if the file cannot be examined. A replacement exists beside the old file before it
// takes its name, so it has another inode; an equal number therefore shows that nothing was
// written, even where the text would be the same.
ino_t inode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(WindowStateFile, WritesOnlyWhenTheRectChanged) {
  test::TempDir dir;
  fs::path path = dir.path() / "window.json";
  test::FakeWindow window;
  window.position = host::Point{40, 30};
  window.size = host::Size{1180, 820};
  WindowStateFile file;

  file.save(window, path);
  EXPECT_EQ(*base::read_file(path), R"({"x":40.0,"y":30.0,"width":1180.0,"height":820.0})");
  ino_t first = inode(path);
  file.save(window, path);
  EXPECT_EQ(inode(path), first);  // not replaced
  EXPECT_FALSE(fs::exists(dir.path() / "window.json.tmp"));

  window.position = host::Point{41, 30};
  file.save(window, path);
  EXPECT_NE(inode(path), first);
  EXPECT_EQ(parse_window_rect(*base::read_file(path)), (Rect{41, 30, 1180, 820}));

  // Neither a minimised window nor a missing path writes anything.
  window.minimized = true;
  // Moved away from 41,30, so that a write by either of the next two saves would show in the file.
  window.position = host::Point{900, 900};
  file.save(window, path);
  window.minimized = false;
  file.save(window, std::nullopt);
  EXPECT_EQ(parse_window_rect(*base::read_file(path)), (Rect{41, 30, 1180, 820}));
}

// A save that failed must not count as done: the window does not move between the two saves, so
// skipping an unchanged rect would leave the file missing for good.
TEST(WindowStateFile, AFailedWriteIsTriedAgain) {
  test::TempDir dir;
  fs::path path = dir.path() / "later" / "window.json";
  test::FakeWindow window;
  window.position = host::Point{5, 6};
  window.size = host::Size{800, 600};
  WindowStateFile file;
  file.save(window, path);
  EXPECT_FALSE(fs::exists(path));
  fs::create_directory(dir.path() / "later");
  file.save(window, path);
  EXPECT_EQ(parse_window_rect(*base::read_file(path)), (Rect{5, 6, 800, 600}));
}

// The shared app holds a plain pointer to main_, which dies with the fixture. The reset stands in
// the destructor's body because main_ still exists there.
class SavedGeometry : public testing::Test {
 protected:
  SavedGeometry() {
    main_.monitor_list = {{0, 0, 1920, 1080, 1}};
    app_.windows.push_back(&main_);
  }
  ~SavedGeometry() override { app_.reset(); }
  // ASSERT_TRUE leaves only this helper when the write fails; the calling test runs on.
  void write_saved(std::string_view text) {
    ASSERT_TRUE(base::write_file_atomic(dir_ / "window.json", dir_ / "window.json.tmp", text));
  }

  fs::path dir_ = test::recorded_app_data_dir();
  test::FakeApp& app_ = test::recorded_fake_app();
  test::FakeWindow main_;
};

TEST_F(SavedGeometry, IsRestoredFittedToTheMonitors) {
  restore_window_rect(main_);
  EXPECT_TRUE(main_.calls.empty());  // no file: as built

  // A FIFO in the file's place, with nobody writing to it, is passed over at once.
  ASSERT_EQ(::mkfifo((dir_ / "window.json").c_str(), 0600), 0);
  restore_window_rect(main_);
  EXPECT_TRUE(main_.calls.empty());
  fs::remove(dir_ / "window.json");

  write_saved(R"({"x":300,"y":200,"width":1000,"height":700})");
  restore_window_rect(main_);
  EXPECT_EQ(main_.calls, (std::vector<std::string>{"size 1000x700", "move 300,200"}));

  main_.calls.clear();
  // The right edge is at -2000 + 1180 = -820, so nothing of the window would show: the size is
  // kept and the place given up.
  write_saved(R"({"x":-2000,"y":100,"width":1180,"height":820})");
  restore_window_rect(main_);
  EXPECT_EQ(main_.calls, (std::vector<std::string>{"size 1180x820", "centre"}));

  main_.calls.clear();
  write_saved(R"({"x":300,"y":200,"width":0,"height":700})");
  restore_window_rect(main_);
  EXPECT_TRUE(main_.calls.empty());
}

TEST_F(SavedGeometry, EnsureOnScreenMovesAnOffScreenWindowBackAndRestoresIt) {
  main_.position = host::Point{2500, 100};
  main_.size = host::Size{1180, 820};
  main_.minimized = true;
  ensure_main_window_on_screen();
  // Minimised, it has no rectangle to fit; it is restored, shown and focused.
  EXPECT_EQ(main_.calls, (std::vector<std::string>{"restore", "show", "focus"}));

  // The fake is no longer minimised after its restore, so this time there is a rectangle to fit.
  main_.calls.clear();
  ensure_main_window_on_screen();
  EXPECT_EQ(main_.calls, (std::vector<std::string>{"size 1180x820", "centre", "show", "focus"}));

  main_.calls.clear();
  main_.position = host::Point{100, 100};
  ensure_main_window_on_screen();
  EXPECT_EQ(main_.calls, (std::vector<std::string>{"show", "focus"}));  // already fits
}

// The host's own closing is prevented because the handler hides the window and ends the app
// itself, with code 0.
TEST_F(SavedGeometry, ClosingTheMainWindowSavesItsRectAndExits) {
  main_.position = host::Point{123, 45};
  main_.size = host::Size{1111, 777};
  host::WindowEvent close{.kind = host::WindowEvent::Kind::close_requested};
  on_window_event(main_, close);
  EXPECT_TRUE(close.prevent_default);
  EXPECT_EQ(parse_window_rect(*base::read_file(dir_ / "window.json")), (Rect{123, 45, 1111, 777}));
  EXPECT_EQ(main_.calls, (std::vector<std::string>{"hide"}));
  EXPECT_EQ(app_.exit_codes, (std::vector<int>{0}));
}

}  // namespace
}  // namespace shell
