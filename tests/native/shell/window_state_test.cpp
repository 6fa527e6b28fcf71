// The geometry facility: reading and writing the file, restoring windows at creation, following
// moves and resizes, and the save at the end of the event loop.
#include "shell/window_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/aux_windows.hpp"
#include "shell_fixtures.hpp"

namespace quorvel::shell {
namespace {

using platform::FakeApplication;
using platform::FakeOp;
using platform::Monitor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* const kFullRecord =
    R"({"width": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2, "maximized": false,
        "visible": true, "decorated": true, "fullscreen": false})";

// ---- The file format ----

struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
};

class RecordParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RecordParsing, AcceptsOnlyCompleteTypedRecords) {
  EXPECT_EQ(parse_window_records(GetParam().text).has_value(), GetParam().accepted);
}

// The array form holds width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
// fullscreen, without names. One bad record refuses the whole file: in OneRecordLacksFullscreen
// the good "main" is lost too. 10.0 is refused as an integer and 1 as a boolean, while 4294967296
// and -2147483649 lie one beyond the ranges of width and x. An empty object is a valid file with
// no records; empty text is not.
INSTANTIATE_TEST_SUITE_P(
    Files, RecordParsing,
    ::testing::Values(
        ParseCase{"ObjectRecord", std::string(R"({"main": )") + kFullRecord + "}", true},
        ParseCase{"ArrayRecord", R"({"about": [1, 2, -3, -4, 5, 6, true, false, true, false]})", true},
        ParseCase{"ExtraMembersIgnored",
                  R"({"main": {"width": 1, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
                      "maximized": false, "visible": true, "decorated": true, "fullscreen": false, "z": "?"}})",
                  true},
        ParseCase{"EmptyObject", "{}", true},
        ParseCase{"OneRecordLacksFullscreen",
                  std::string(R"({"main": )") + kFullRecord +
                      R"(, "about": {"width": 1, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
                          "maximized": false, "visible": true, "decorated": true}})",
                  false},
        ParseCase{"FractionForm", R"({"a": [1, 2, 10.0, 4, 5, 6, true, false, true, false]})", false},
        ParseCase{"NegativeWidth", R"({"a": [-1, 2, 3, 4, 5, 6, true, false, true, false]})", false},
        ParseCase{"WidthTooLarge", R"({"a": [4294967296, 2, 3, 4, 5, 6, true, false, true, false]})", false},
        ParseCase{"XTooSmall", R"({"a": [1, 2, -2147483649, 4, 5, 6, true, false, true, false]})", false},
        ParseCase{"BoolAsNumber", R"({"a": [1, 2, 3, 4, 5, 6, 1, false, true, false]})", false},
        ParseCase{"NineValues", R"({"a": [1, 2, 3, 4, 5, 6, true, false, true]})", false},
        ParseCase{"RecordIsText", R"({"a": "800x600"})", false}, ParseCase{"TopLevelArray", "[]", false},
        ParseCase{"Truncated", R"({"a": [1, 2)", false}, ParseCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordFormat, WritesTenMembersInOrderWithTwoSpaceIndent) {
  // visible, decorated and fullscreen are left unset, so the expected text also pins their
  // defaults: true, true and false.
  WindowRecord r;
  r.width = 800;
  r.height = 600;
  r.x = -8;
  r.y = 20;
  r.prev_x = 3;
  r.prev_y = 4;
  r.maximized = true;
  EXPECT_EQ(serialize_window_records({{"main", r}}),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 800,\n"
            "    \"height\": 600,\n"
            "    \"x\": -8,\n"
            "    \"y\": 20,\n"
            "    \"prev_x\": 3,\n"
            "    \"prev_y\": 4,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // The ends of the number ranges have to survive writing and reading back. The smallest int is
  // formed as -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
  WindowRecord extremes;
  extremes.width = 4294967295u;
  extremes.x = -2147483647 - 1;
  const WindowRecords both{{"main", r}, {"about", extremes}};
  EXPECT_EQ(parse_window_records(serialize_window_records(both)), both);
}

// A fresh record still has its default values and stands for no saved state. The second text
// differs in visible alone, which is enough for it to count as saved.
TEST(RecordFormat, AllZeroWithVisibleAndDecoratedIsTheFreshRecord) {
  auto parsed = parse_window_records(R"({"a": [0, 0, 0, 0, 0, 0, false, true, true, false]})");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->at("a").is_fresh());
  EXPECT_FALSE(
      parse_window_records(R"({"a": [0, 0, 0, 0, 0, 0, false, false, true, false]})")->at("a").is_fresh());
}

// ---- Restore at creation ----

WindowRecord record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y, bool maximized = false,
                    std::int32_t prev_x = 0, std::int32_t prev_y = 0) {
  // The arguments start with width and height, unlike geometry() in placement_test.cpp, which
  // starts with x and y. Fields not set here keep their defaults, so comparing whole records
  // checks those too.
  WindowRecord r;
  r.width = w;
  r.height = h;
  r.x = x;
  r.y = y;
  r.prev_x = prev_x;
  r.prev_y = prev_y;
  r.maximized = maximized;
  return r;
}

struct RestoreCase {
  const char* name;
  WindowRecord saved;
  std::vector<std::string> expected;  // requests on "updates" while it is created and opened
};

class RestoreAtCreation : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreAtCreation, AppliesTheRecordBeforeTheCreatorCentres) {
  FakeApplication app;
  app.set_screen(
      {Monitor{"left", {0, 0}, {1920, 1080}, 1.0}, Monitor{"right", {1920, 0}, {1280, 1024}, 1.0}});
  // The file is in place before the facility is registered, and the facility before the windows
  // are created, because the restore happens during creation.
  testing::write_state_file(app, serialize_window_records({{"updates", GetParam().saved}}));
  auto facility = register_window_state(app);
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  ASSERT_TRUE(open_or_focus(app, updates_window_description()));
  std::vector<std::string> expected = GetParam().expected;
  // open_or_focus adds these after the restore, whatever the record holds, so a restored position
  // is followed by a request to centre.
  for (const char* tail :
       {"updates remove_menu", "updates center", "updates unminimize", "updates show", "updates set_focus"}) {
    expected.push_back(tail);
  }
  EXPECT_EQ(app.request_log("updates"), expected);
}

// The two monitors cover x from 0 to 3199, so 2000 is on the second one and 3200 is just outside.
// Off the screen the position is dropped but the size is still applied, unlike the placement of
// the main window, which then drops both. A maximised record is placed at prev 300,400, not at its
// own 0,0.
INSTANTIATE_TEST_SUITE_P(
    Records, RestoreAtCreation,
    ::testing::Values(
        RestoreCase{"OnAMonitor",
                    record(480, 360, 100, 200),
                    {"updates set_outer_position 100,200", "updates set_inner_size 480x360"}},
        RestoreCase{"OnTheSecondMonitor",
                    record(480, 360, 2000, 10),
                    {"updates set_outer_position 2000,10", "updates set_inner_size 480x360"}},
        RestoreCase{
            "MaximizedUsesPrev",
            record(480, 360, 0, 0, true, 300, 400),
            {"updates set_outer_position 300,400", "updates set_inner_size 480x360", "updates maximize"}},
        RestoreCase{
            "OnADetachedMonitorOnlySize", record(480, 360, 5000, 5000), {"updates set_inner_size 480x360"}},
        RestoreCase{"TopLeftOnTheFarRightEdge", record(10, 10, 3200, 0), {"updates set_inner_size 10x10"}},
        RestoreCase{"FreshRecordIsNoState", WindowRecord{}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestoreAtCreationRules, MainIsExemptButTrackedAndAFreshRecordTakesThePresentState) {
  FakeApplication app;
  WindowRecord main_saved = record(1000, 700, 50, 60);
  testing::write_state_file(app, serialize_window_records({{"main", main_saved}}));
  auto facility = register_window_state(app);
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  // The facility makes no requests on "main" at creation; place_and_show_main_window applies that
  // window's saved geometry.
  EXPECT_THAT(app.request_log("main"), IsEmpty());
  EXPECT_EQ(facility->record("main"), main_saved);  // untouched until the window reports

  ASSERT_TRUE(open_or_focus(app, about_window_description()));
  // No saved state for "about": its present state at creation became the record.
  const auto about = facility->record("about");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->width, 420u);
  EXPECT_EQ(about->height, 240u);
  // The fake's default screen is 1920 wide, so the centred window starts at 750.
  EXPECT_EQ(about->x, (1920 - 420) / 2);
}

TEST(RestoreAtCreationRules, ItsOwnRequestsAreNotTakenForUserMoves) {
  FakeApplication app;
  app.set_echo_events(true);  // the restore's requests come back as moved/resized events at once
  testing::write_state_file(app, serialize_window_records({{"updates", record(480, 360, 100, 200)}}));
  auto facility = register_window_state(app);
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  ASSERT_TRUE(open_or_focus(app, updates_window_description()));
  // prev is still 0,0: had the echoed move been taken for the user's, an earlier position would
  // have been shifted into it. The user's move below does shift, putting 100,200 into prev and
  // 30,40 into x and y.
  EXPECT_EQ(facility->record("updates"), record(480, 360, 100, 200));
  app.user_move("updates", {30, 40});
  EXPECT_EQ(facility->record("updates"), record(480, 360, 30, 40, false, 100, 200));
}

// ---- Events and the save at exit ----

class GeometryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    facility = register_window_state(app);
    ASSERT_TRUE(app.create_window(testing::main_window_description()));
  }
  nlohmann::json saved() {
    auto text = testing::read_state_file(app);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << text;
    return parsed;
  }
  // Reads the file back through the real parser. A missing label fails the test but still returns
  // a default record, since a fatal ASSERT cannot be used in a function that returns a value.
  WindowRecord saved_record(const std::string& label) {
    auto records = parse_window_records(testing::read_state_file(app));
    EXPECT_TRUE(records && records->count(label)) << label;
    return records && records->count(label) ? records->at(label) : WindowRecord{};
  }
  FakeApplication app;
  std::shared_ptr<WindowStateFacility> facility;
};

TEST_F(GeometryRun, MaximisedAtExitKeepsTheSizeAndPositionFromBefore) {
  app.user_resize("main", {1300, 820});
  app.user_move("main", {200, 100});
  app.user_maximize("main", {0, 0}, {1920, 1040});
  app.run_exit_handlers();
  // Maximising moved the window to 0,0, so 200,100 went into prev, while the size 1920 x 1040 was
  // not taken over. The restore reads the same fields: prev for the position, width and height for
  // the size.
  EXPECT_EQ(saved_record("main"), record(1300, 820, 0, 0, true, 200, 100));
}

TEST_F(GeometryRun, MaximisedFromTheFirstStartKeepsTheSizeItWasGiven) {
  // Never had a size of its own before maximising: the configured size is saved, not 0 x 0.
  app.user_maximize("main", {0, 0}, {1366, 740});
  app.run_exit_handlers();
  const WindowRecord saved = saved_record("main");
  EXPECT_EQ(saved.width, 1280u);
  EXPECT_EQ(saved.height, 800u);
  EXPECT_TRUE(saved.maximized);
}

TEST_F(GeometryRun, MinimisedAtExitKeepsTheEarlierSizeAndPosition) {
  app.user_resize("main", {1300, 820});
  app.user_move("main", {200, 100});
  app.user_minimize("main");
  app.user_move("main", {-32000, -32000});  // where some desktops park minimised windows
  app.user_resize("main", {160, 28});
  app.run_exit_handlers();
  // The move to 200,100 left the former 0,0 in prev. The two events after minimising changed
  // nothing; had they counted, -32000,-32000 and 160 x 28 would have been saved.
  EXPECT_EQ(saved_record("main"), record(1300, 820, 200, 100, false, 0, 0));
}

TEST_F(GeometryRun, ANormalWindowAtExitIsSavedAsItIsThen) {
  app.user_move("main", {200, 100});
  // The save asks the window itself instead of relying on the last event. It overwrites x and y
  // without shifting, so prev stays 0,0, where a move event would have put 200,100.
  app.fake_window("main")->state().position = {250, 150};  // moved without an event reaching us
  app.fake_window("main")->state().inner_size = {1111, 777};
  app.run_exit_handlers();
  EXPECT_EQ(saved_record("main"), record(1111, 777, 250, 150, false, 0, 0));
}

TEST_F(GeometryRun, AClosedWindowIsWrittenWithItsCloseTimeValues) {
  ASSERT_TRUE(open_or_focus(app, updates_window_description()));
  app.user_move("updates", {11, 22});
  // Changed without an event, so 33,44 can reach the record just through the query made at
  // closing. prev comes from the move before: the window began centred, at 720,360.
  app.fake_window("updates")->state().position = {33, 44};
  app.user_close("updates");
  app.run_exit_handlers();
  EXPECT_EQ(saved_record("updates"), record(480, 360, 33, 44, false, (1920 - 480) / 2, (1080 - 360) / 2));
}

TEST_F(GeometryRun, AZeroSizeKeepsThePreviousSize) {
  app.user_resize("main", {1300, 820});
  // A size with either side 0 is not stored. This one arrives as an event, and the next is what
  // the query at closing finds, so both paths are covered.
  app.user_resize("main", {0, 820});
  app.fake_window("main")->state().inner_size = {1300, 0};
  app.user_close("main");
  app.run_exit_handlers();
  EXPECT_EQ(saved_record("main").width, 1300u);
  EXPECT_EQ(saved_record("main").height, 820u);
}

TEST_F(GeometryRun, TheFileHoldsTenMembersPerWindowInOrder) {
  ASSERT_TRUE(open_or_focus(app, about_window_description()));
  app.run_exit_handlers();
  // ordered_json keeps the members as they stand in the file; plain nlohmann::json would sort them
  // by name and hide the written order.
  const auto document = nlohmann::ordered_json::parse(testing::read_state_file(app));
  ASSERT_EQ(document.size(), 2u);
  for (const auto& [label, value] : document.items()) {
    std::vector<std::string> names;
    for (const auto& [name, member] : value.items()) names.push_back(name);
    EXPECT_THAT(names, ElementsAre("width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                                   "decorated", "fullscreen"))
        << label;
  }
  // Written beside and renamed: nothing else is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(app.app_data_dir().value()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(GeometryRun, AFailingQueryEndsTheUpdateButKeepsWhatWasStored) {
  app.user_resize("main", {1300, 820});
  app.user_maximize("main", {0, 0}, {1920, 1040});
  // The maximise events do not set the maximized flag, as the GeometryEvents test shows, so
  // finding it true below means the exit pass stored it even though the size query failed.
  app.fail(FakeOp::InnerSize, "main");
  app.run_exit_handlers();
  EXPECT_TRUE(saved_record("main").maximized);
  EXPECT_EQ(saved_record("main").width, 1300u);
}

TEST(GeometrySave, RecordsOfWindowsNotOpenedAreWrittenBackUnchanged) {
  FakeApplication app;
  const WindowRecord about = record(420, 240, 5, 6, false, 7, 8);
  testing::write_state_file(app, serialize_window_records({{"about", about}}));
  auto facility = register_window_state(app);
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  app.run_exit_handlers();
  auto records = parse_window_records(testing::read_state_file(app));
  ASSERT_TRUE(records);
  // "about" was not opened in this run, so its record passes through with prev 7,8 intact, while
  // "main" joins it with the size from its creation.
  EXPECT_EQ(records->at("about"), about);
  EXPECT_EQ(records->at("main").width, 1280u);
}

TEST(GeometrySave, AnInvalidFileIsIgnoredUntilTheNextSaveReplacesIt) {
  FakeApplication app;
  const std::string damaged = R"({"about": [1, 2, 3, 4, 5, 6, true, true, true],)";
  testing::write_state_file(app, damaged);
  auto facility = register_window_state(app);
  EXPECT_THAT(facility->records(), IsEmpty());
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  ASSERT_TRUE(open_or_focus(app, about_window_description()));
  // Registering the facility and opening windows leave the file alone. The exit save then replaces
  // it as a whole with the records of the two windows opened here.
  EXPECT_EQ(testing::read_state_file(app), damaged);
  app.run_exit_handlers();
  auto records = parse_window_records(testing::read_state_file(app));
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 2u);
}

TEST(GeometrySave, NothingIsWrittenWithoutTheEndOfTheEventLoop) {
  FakeApplication app;
  {
    // Leaving this block without running the exit handlers must not write: the save hangs on the
    // end of the event loop, not on releasing the facility.
    auto facility = register_window_state(app);
    ASSERT_TRUE(app.create_window(testing::main_window_description()));
    app.user_move("main", {1, 2});
  }
  // The process ended inside an installer hand-over: on_exit never ran.
  EXPECT_FALSE(std::filesystem::exists(testing::state_file(app)));
}

TEST(GeometrySave, FailuresAreReportedToTheCallerOnly) {
  FakeApplication app;
  auto facility = register_window_state(app);
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  app.fail(FakeOp::AppDataDir);
  EXPECT_FALSE(facility->save_all(kRememberedAspects));
  // Has to come before app_data_dir().value() below, which needs an answer.
  app.stop_failing(FakeOp::AppDataDir);
  // A file where the folder should be: the folder cannot be created, nothing is written.
  const auto dir = app.app_data_dir().value();
  // Just the parent is created, so that the folder's own path is free to become a plain file.
  std::filesystem::create_directories(dir.parent_path());
  std::ofstream(dir) << "in the way";
  EXPECT_FALSE(facility->save_all(kRememberedAspects));
  app.run_exit_handlers();  // the exit hook drops the same failure
}

TEST(GeometryEvents, FollowOnlyTrackedWindowsAndSkipMinimisedOrMaximisedOnes) {
  FakeApplication app;
  auto facility = register_window_state(app);
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  // No window "ghost" was created, so the event must not bring a record into being.
  app.fire({platform::WindowEvent::Kind::Moved, "ghost", {}, {1, 1}});
  EXPECT_FALSE(facility->record("ghost"));

  app.user_move("main", {10, 10});
  // The move to 0,0 shifts 10,10 into prev. The record's maximized stays false afterwards, because
  // that flag is filled in at closing or saving, not by these events.
  app.user_maximize("main", {0, 0}, {1920, 1040});  // moves recorded, resize skipped
  // The size is the one the window was created with.
  EXPECT_EQ(facility->record("main"), record(1280, 800, 0, 0, false, 10, 10));
  // Cleared by hand so that the next two events are skipped for the minimised state, not for the
  // maximised one.
  app.fake_window("main")->state().maximized = false;
  app.user_minimize("main");
  app.user_move("main", {-32000, -32000});
  app.user_resize("main", {160, 28});
  EXPECT_EQ(facility->record("main"), record(1280, 800, 0, 0, false, 10, 10));
  app.user_restore("main");
  app.user_resize("main", {900, 700});
  EXPECT_EQ(facility->record("main"), record(900, 700, 0, 0, false, 10, 10));

  app.user_close("main");
  // Closing takes a last reading and ends the tracking; 5,5 would show in x and y if the later
  // event were still followed.
  const auto at_close = facility->record("main");
  app.fire({platform::WindowEvent::Kind::Moved, "main", {}, {5, 5}});  // after destruction: ignored
  EXPECT_EQ(facility->record("main"), at_close);
}

}  // namespace
}  // namespace quorvel::shell
