// Start-up placement of the main window, as the requests it makes on the window.
#include "shell/placement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell_fixtures.hpp"

namespace quorvel::shell {
namespace {

using platform::FakeApplication;
using platform::FakeOp;
using platform::Monitor;
using ::testing::ElementsAreArray;

Monitor monitor(int x, int y, unsigned w, unsigned h, double scale = 1.0) {
  return Monitor{"m", {x, y}, {w, h}, scale};
}

// Joins the member text unchanged between the braces, so a case can leave a member out or give it
// the wrong type, such as 10.0 for x, which geometry() cannot do.
std::string main_entry(const std::string& members) {
  return R"({"main": {)" + members + "}}";
}

// Takes long long so that a case can write numbers just past the stored types, for instance
// 4294967296 as a width or 2147483648 as x.
std::string geometry(long long x, long long y, long long w, long long h, bool maximized = false,
                     long long prev_x = 0, long long prev_y = 0) {
  return main_entry(R"("x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + R"(, "prev_x": )" +
                    std::to_string(prev_x) + R"(, "prev_y": )" + std::to_string(prev_y) + R"(, "width": )" +
                    std::to_string(w) + R"(, "height": )" + std::to_string(h) + R"(, "maximized": )" +
                    (maximized ? "true" : "false"));
}

struct PlacementCase {
  const char* name;
  std::vector<Monitor> monitors;  // the first is the primary
  // nullopt leaves the file absent, as on a first start; an empty string writes a file of zero
  // bytes, which is a different case.
  std::optional<std::string> file;
  std::vector<std::string> expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, RequestsOnTheMainWindow) {
  const auto& c = GetParam();
  FakeApplication app;
  app.set_screen(c.monitors);
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  if (c.file) testing::write_state_file(app, *c.file);
  // Drops whatever creating the window logged, so the comparison covers just the requests made by
  // the placement.
  app.clear_requests();
  place_and_show_main_window(app);
  EXPECT_THAT(app.request_log("main"), ElementsAreArray(c.expected));
  EXPECT_TRUE(app.fake_window("main")->state().visible);
}

const std::vector<std::string> kShowOnly{"main show"};
const std::vector<std::string> kMaximizeAndShow{"main maximize", "main show"};
const Monitor kFullHd = monitor(0, 0, 1920, 1080);
// Too low to pass the first-start check, so refused geometry is tested on this monitor: falling
// back then shows up as a maximize request.
const Monitor kSmall = monitor(0, 0, 1366, 768);

// Without a file the primary monitor's logical size decides. Here it is the height that matters:
// 1600 at 2.0 gives exactly 800 and the window is shown as it is, while 1080 at 1.5 gives 720 and
// it is maximised. A zero, negative, NaN or subnormal scale is not divided by. 768 over the
// smallest subnormal would be infinite and pass for a tall screen, so the physical 768 has to
// count.
INSTANTIATE_TEST_SUITE_P(
    FirstStart, Placement,
    ::testing::Values(
        PlacementCase{"FullHdAt100", {kFullHd}, std::nullopt, kShowOnly},
        PlacementCase{"Small1366x768", {kSmall}, std::nullopt, kMaximizeAndShow},
        PlacementCase{"ExactlyThresholdAt200", {monitor(0, 0, 2560, 1600, 2.0)}, std::nullopt, kShowOnly},
        PlacementCase{"FullHdAt150", {monitor(0, 0, 1920, 1080, 1.5)}, std::nullopt, kMaximizeAndShow},
        PlacementCase{"RoundsDownAt125",
                      {monitor(0, 0, 1600, 999, 1.25)},
                      std::nullopt,
                      kMaximizeAndShow},  // 799.2 logical rounds down to 799
        PlacementCase{"ZeroScaleKeepsPhysical", {monitor(0, 0, 1920, 1080, 0.0)}, std::nullopt, kShowOnly},
        PlacementCase{"NaNScaleKeepsPhysical",
                      {monitor(0, 0, 1920, 1080, std::numeric_limits<double>::quiet_NaN())},
                      std::nullopt,
                      kShowOnly},
        PlacementCase{
            "NegativeScaleKeepsPhysical", {monitor(0, 0, 1920, 1080, -1.5)}, std::nullopt, kShowOnly},
        PlacementCase{"SubnormalScaleKeepsPhysical",
                      {monitor(0, 0, 1366, 768, std::numeric_limits<double>::denorm_min())},
                      std::nullopt,
                      kMaximizeAndShow},
        PlacementCase{"NoMonitorAtAll", {}, std::nullopt, kShowOnly}),
    [](const auto& info) { return std::string(info.param.name); });

// Saved geometry is used when a corner of it lies on a monitor, whose right and bottom edges are
// already outside. -1000,-700 with 1100 x 800 ends at 100,100 and passes; x 1366 on a monitor 1366
// wide does not. In EdgesFormedIn64Bits, 2147483000 + 1000 would wrap in 32 bits to -2147483296
// and land on the monitor that starts at -2147483648. A maximised window is placed at prev_x and
// prev_y, here 100,50, before it is maximised.
INSTANTIATE_TEST_SUITE_P(
    SavedGeometry, Placement,
    ::testing::Values(
        PlacementCase{"Restored",
                      {kFullHd},
                      geometry(10, 20, 1300, 900),
                      {"main set_outer_position 10,20", "main set_inner_size 1300x900", "main show"}},
        // Only the entry "main" matters; extra members and other windows are ignored.
        PlacementCase{"ExtraMembersIgnored",
                      {kFullHd},
                      R"({"about": 1, "main": {"x": 1, "y": 2, "prev_x": 0, "prev_y": 0, "width": 3,
                          "height": 4, "maximized": false, "visible": "yes"}})",
                      {"main set_outer_position 1,2", "main set_inner_size 3x4", "main show"}},
        PlacementCase{"OnADetachedMonitor", {kSmall}, geometry(2000, 100, 1280, 800), kMaximizeAndShow},
        PlacementCase{"OnlyBottomRightCornerVisible",
                      {kFullHd},
                      geometry(-1000, -700, 1100, 800),
                      {"main set_outer_position -1000,-700", "main set_inner_size 1100x800", "main show"}},
        PlacementCase{
            "TopLeftExactlyOnTheRightEdge", {kSmall}, geometry(1366, 0, 300, 300), kMaximizeAndShow},
        PlacementCase{"BottomEdgeIsOutsideToo", {kSmall}, geometry(0, 768, 300, 300), kMaximizeAndShow},
        PlacementCase{"SecondMonitorLeftOfPrimary",
                      {kFullHd, monitor(-1280, 0, 1280, 1024)},
                      geometry(-1200, 40, 1000, 700),
                      {"main set_outer_position -1200,40", "main set_inner_size 1000x700", "main show"}},
        // Right edge past 2^31 must not wrap onto a monitor at the far left.
        PlacementCase{"EdgesFormedIn64Bits",
                      {kSmall, monitor(std::numeric_limits<std::int32_t>::min(), 0, 1000, 1080)},
                      geometry(2147483000, 0, 1000, 100),
                      kMaximizeAndShow},
        PlacementCase{
            "Maximized",
            {kFullHd},
            geometry(0, 0, 1200, 700, true, 100, 50),
            {"main set_outer_position 100,50", "main set_inner_size 1200x700", "main maximize", "main show"}},
        // The visibility test uses x/y even for a maximised window.
        PlacementCase{"MaximizedOffScreenUsesXY",
                      {kSmall},
                      geometry(5000, 0, 1200, 700, true, 100, 50),
                      kMaximizeAndShow}),
    [](const auto& info) { return std::string(info.param.name); });

// One unusable member discards the whole geometry, and the start goes on as if there were no file.
// 10.0 is refused though its value is whole, and 0 is not taken for false. The positions that fit
// their type lie on kSmall, so accepting such a file would show as a set_outer_position request.
INSTANTIATE_TEST_SUITE_P(
    NoSavedGeometry, Placement,
    ::testing::Values(
        PlacementCase{"XWithAFraction",
                      {kSmall},
                      main_entry(R"("x": 10.0, "y": 0, "prev_x": 0, "prev_y": 0, "width": 800, "height": 600,
                                    "maximized": false)"),
                      kMaximizeAndShow},
        PlacementCase{"NegativeWidth", {kSmall}, geometry(10, 10, -800, 600), kMaximizeAndShow},
        PlacementCase{
            "WidthAboveUnsigned32", {kSmall}, geometry(10, 10, 4294967296LL, 600), kMaximizeAndShow},
        PlacementCase{"XAboveSigned32", {kSmall}, geometry(2147483648LL, 10, 800, 600), kMaximizeAndShow},
        PlacementCase{"MaximizedAsNumber",
                      {kSmall},
                      main_entry(R"("x": 1, "y": 0, "prev_x": 0, "prev_y": 0, "width": 800, "height": 600,
                                    "maximized": 0)"),
                      kMaximizeAndShow},
        PlacementCase{"MissingPrevY",
                      {kSmall},
                      main_entry(R"("x": 1, "y": 0, "prev_x": 0, "width": 800, "height": 600,
                                    "maximized": false)"),
                      kMaximizeAndShow},
        PlacementCase{"NoMainEntry", {kSmall}, R"({"updates": {}})", kMaximizeAndShow},
        PlacementCase{"NotJson", {kSmall}, "{\"main\": ", kMaximizeAndShow},
        PlacementCase{"TopLevelArray", {kSmall}, "[]", kMaximizeAndShow},
        PlacementCase{"EmptyFile", {kSmall}, "", kMaximizeAndShow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlacementFailures, AFailedRequestIsDroppedAndTheNextStillRuns) {
  FakeApplication app;
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  // Saved as maximised, so the position requested is prev 30,40. The visibility test still uses
  // 10,20, which has to lie on the fake's default screen because no screen is set here.
  testing::write_state_file(app, geometry(10, 20, 800, 600, true, 30, 40));
  app.fail(FakeOp::SetOuterPosition);
  app.fail(FakeOp::Maximize);
  app.clear_requests();
  place_and_show_main_window(app);
  EXPECT_THAT(app.request_log("main"),
              ElementsAreArray({"main set_outer_position 30,40 failed", "main set_inner_size 800x600",
                                "main maximize failed", "main show"}));
}

TEST(PlacementFailures, UnanswerableQueriesSelectTheFirstRunPath) {
  struct Case {
    FakeOp failing;
    std::string file;
    std::vector<std::string> expected;
  };
  // Chosen so that the failing query matters: on_screen would be restored if the monitors and the
  // folder could be read, and off_screen leads to the first-run path, where the primary monitor is
  // asked for.
  const auto on_screen = geometry(10, 20, 800, 600);
  const auto off_screen = geometry(5000, 20, 800, 600);
  // With the primary monitor unknown there is no height to judge, so the window is just shown. In
  // the other two rounds it still answers 1366 x 768, and the window is maximised.
  for (const auto& c :
       {Case{FakeOp::Monitors, on_screen, kMaximizeAndShow},  // no monitors: nothing is visible
        Case{FakeOp::PrimaryMonitor, off_screen, kShowOnly},
        Case{FakeOp::AppDataDir, on_screen, kMaximizeAndShow}}) {
    FakeApplication app;
    app.set_screen({kSmall});
    ASSERT_TRUE(app.create_window(testing::main_window_description()));
    // Written before the failure is switched on, because write_state_file itself asks for
    // app_data_dir().
    testing::write_state_file(app, c.file);
    app.fail(c.failing);
    app.clear_requests();
    place_and_show_main_window(app);
    EXPECT_THAT(app.request_log("main"), ElementsAreArray(c.expected)) << platform::fake_op_name(c.failing);
  }
}

TEST(PlacementFailures, NoMainWindowMeansNothingToDo) {
  FakeApplication app;
  place_and_show_main_window(app);
  EXPECT_TRUE(app.request_log().empty());
}

TEST(SavedMainGeometryParsing, ReadsTheSevenTypedMembers) {
  // The expected struct lists x, y, prev_x, prev_y, width, height, maximized, which is not the
  // argument order of geometry(). The limits of the number types are accepted, and so is a height
  // of 0.
  EXPECT_EQ(
      parse_saved_main_geometry(geometry(-5, 7, 4294967295LL, 0, true, -2147483648LL, 2147483647)),
      (SavedMainGeometry{-5, 7, std::numeric_limits<std::int32_t>::min(), 2147483647, 4294967295u, 0, true}));
}

}  // namespace
}  // namespace quorvel::shell
