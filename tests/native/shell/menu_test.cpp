// The menu table, the action of every item, and open-or-focus of the auxiliary windows.
#include "shell/menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/aux_windows.hpp"
#include "shell_fixtures.hpp"

namespace quorvel::shell {
namespace {

using platform::FakeApplication;
using platform::FakeOp;
using platform::MenuItem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// "id|text" for a command item, "---" for a separator.
std::vector<std::string> entries(const platform::Submenu& submenu) {
  std::vector<std::string> out;
  for (const auto& item : submenu.items) {
    // Checked here so that each item that passes through this helper is tested for being enabled,
    // which the returned text does not show.
    EXPECT_TRUE(item.enabled);
    out.push_back(item.kind == MenuItem::Kind::Separator ? "---" : item.id + "|" + item.text);
  }
  return out;
}

std::vector<std::string> emitted(const FakeApplication& app) {
  std::vector<std::string> out;
  for (const auto& e : app.emitted()) out.push_back(e.event + " " + e.payload_json);
  return out;
}

class MenuTest : public ::testing::Test {
 protected:
  // The main window comes first because the auxiliary windows need it as their owner. The log is
  // cleared last, so the tests see only the requests caused by their own menu choices.
  void SetUp() override {
    ASSERT_TRUE(app.create_window(testing::main_window_description()));
    ASSERT_TRUE(install_application_menu(app));
    app.clear_requests();
  }
  FakeApplication app;
};

TEST(MenuTable, IsExactlyFileThenHelpWithEllipsisCharacters) {
  const auto menu = application_menu();
  // Fatal, because the lines below index both submenus.
  ASSERT_EQ(menu.submenus.size(), 2u);
  EXPECT_EQ(menu.submenus[0].id, "file");
  EXPECT_EQ(menu.submenus[0].text, "File");
  EXPECT_TRUE(menu.submenus[0].enabled);
  EXPECT_THAT(entries(menu.submenus[0]),
              ElementsAre("open-matter|Open Matter from Folder\u2026",
                          "import-matter|Import Matter\u2026 (coming soon)",
                          "open-recent|Open Recent\u2026 (coming soon)", "---", "exit|Exit"));
  EXPECT_EQ(menu.submenus[1].id, "help");
  EXPECT_EQ(menu.submenus[1].text, "Help");
  EXPECT_TRUE(menu.submenus[1].enabled);
  EXPECT_THAT(entries(menu.submenus[1]),
              ElementsAre("check-for-updates|Check for Updates\u2026", "---", "about|About"));
  for (const auto& submenu : menu.submenus) {
    for (const auto& item : submenu.items) {
      // The ellipsis must be the single character U+2026; three full stops would look similar on
      // screen but fail here.
      EXPECT_EQ(item.text.find("..."), std::string::npos) << item.text;
      EXPECT_EQ(item.text.find('&'), std::string::npos) << item.text;  // no access keys
    }
  }
}

TEST_F(MenuTest, InstallsOnWindowsWithoutTheirOwnMenu) {
  ASSERT_TRUE(app.shown_menu("main"));
  EXPECT_EQ(app.shown_menu("main")->submenus.size(), 2u);
  app.choose_menu_item("about");
  ASSERT_NE(app.window("about"), nullptr);
  EXPECT_FALSE(app.shown_menu("about"));  // its own empty menu, then removed: no menu bar
}

TEST(MenuInstall, AFailedInstallIsReportedAndRegistersNoHandler) {
  FakeApplication app;
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  app.fail(FakeOp::SetApplicationMenu);
  auto status = install_application_menu(app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "injected failure");
  // Exit is the probe because with a handler in place it would leave an exit request. An empty
  // list shows that the handler is registered only after the menu was set.
  app.choose_menu_item("exit");
  EXPECT_THAT(app.exit_requests(), IsEmpty());
}

struct ActionCase {
  const char* item;
  std::vector<std::string> requests;
};

// Inherits the set-up of MenuTest, so each case starts with the main window, the installed menu
// and an empty log.
class MenuAction : public MenuTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(MenuAction, DoesWhatTheTableSays) {
  app.choose_menu_item(GetParam().item);
  // Compares the whole log in order, so an extra request fails as well as a missing one, and an
  // empty list means the choice must do nothing.
  EXPECT_THAT(app.request_log(), ElementsAreArray(GetParam().requests));
}

const std::vector<std::string> kOpenUpdates{"create_window updates", "updates remove_menu",
                                            "updates center",        "updates unminimize",
                                            "updates show",          "updates set_focus"};

// The last four cases check that ids match exactly: another case, the id of a submenu, an empty id
// and a trailing space cause no request. For check-for-updates the event comes after the window
// has been opened and focused.
INSTANTIATE_TEST_SUITE_P(
    Items, MenuAction,
    ::testing::Values(ActionCase{"open-matter", {"emit menu-soon"}},
                      ActionCase{"import-matter", {"emit menu-soon"}},
                      ActionCase{"open-recent", {"emit menu-soon"}},
                      ActionCase{"check-for-updates",
                                 {"create_window updates", "updates remove_menu", "updates center",
                                  "updates unminimize", "updates show", "updates set_focus",
                                  "emit update-manual-check"}},
                      ActionCase{"about",
                                 {"create_window about", "about remove_menu", "about center",
                                  "about unminimize", "about show", "about set_focus"}},
                      ActionCase{"exit", {"request_exit 0"}}, ActionCase{"Exit", {}}, ActionCase{"file", {}},
                      ActionCase{"", {}}, ActionCase{"about ", {}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and requires them
      // to be unique. Other characters become underscores and the index is added: "open-matter"
      // gives open_matter_0, while "about" and "about " give about_4 and about__9. The empty id
      // gets a fixed name.
      std::string name;
      // The cast below is needed because isalnum is undefined for negative values, which a plain
      // char can hold.
      for (char c : std::string(info.param.item))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name.empty() ? std::string("empty") : name + "_" + std::to_string(info.index);
    });

TEST_F(MenuTest, BroadcastsCarryANullPayload) {
  app.choose_menu_item("open-matter");
  app.choose_menu_item("check-for-updates");
  // The request log leaves payloads out, so they are checked through the list of emitted events.
  // Both carry the JSON text null.
  EXPECT_THAT(emitted(app), ElementsAre("menu-soon null", "update-manual-check null"));
}

TEST_F(MenuTest, CheckForUpdatesBroadcastsEvenWhenTheWindowCannotOpen) {
  // Set after the main window exists, so it affects only the auxiliary window.
  app.fail(FakeOp::CreateWindow);
  app.choose_menu_item("check-for-updates");
  // The failed creation ends the work on the window: no centring or showing follows, but the
  // broadcast is still sent.
  EXPECT_THAT(app.request_log(), ElementsAre("create_window updates failed", "emit update-manual-check"));
  EXPECT_EQ(app.window("updates"), nullptr);
}

TEST_F(MenuTest, AFailedBroadcastIsDropped) {
  app.fail(FakeOp::Emit);
  app.choose_menu_item("check-for-updates");
  app.choose_menu_item("open-recent");
  EXPECT_NE(app.window("updates"), nullptr);
  // The list counts attempts, including those that were made to fail. Two entries show that the
  // first failure did not stop the second choice from being handled.
  EXPECT_EQ(app.emitted().size(), 2u);
}

TEST_F(MenuTest, CheckForUpdatesTwiceGivesOneWindowBroughtForward) {
  app.choose_menu_item("check-for-updates");
  // Puts the existing window in a state where focusing alone would not bring it back, so the
  // unminimize request has something to undo.
  app.user_minimize("updates");
  app.clear_requests();
  app.choose_menu_item("check-for-updates");
  // An existing window is neither created nor centred again, so it stays where the user put it,
  // and its menu is not removed a second time.
  EXPECT_THAT(app.request_log(), ElementsAre("updates unminimize", "updates show", "updates set_focus",
                                             "emit update-manual-check"));
  EXPECT_EQ(app.created_count("updates"), 1);
  const auto& state = app.fake_window("updates")->state();
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(state.focused);
}

TEST_F(MenuTest, AboutTwiceOpensOneWindow) {
  app.choose_menu_item("about");
  app.choose_menu_item("about");
  EXPECT_EQ(app.created_count("about"), 1);
  EXPECT_THAT(app.window_labels(), ElementsAre("main", "about"));
}

TEST_F(MenuTest, ExitWithTheUpdatesWindowOpenEndsWithZero) {
  app.choose_menu_item("check-for-updates");
  app.choose_menu_item("exit");
  // An exit request ends the loop even though windows are still open.
  EXPECT_EQ(app.loop_end_code(), 0);
}

TEST_F(MenuTest, ClosingTheMainWindowClosesTheAuxiliaryWindows) {
  app.choose_menu_item("check-for-updates");
  app.choose_menu_item("about");
  // Both auxiliary windows are owned by main, so they go with it and no window is left to keep the
  // loop running.
  app.user_close("main");
  EXPECT_THAT(app.window_labels(), IsEmpty());
  EXPECT_EQ(app.loop_end_code(), 0);
}

// ---- open-or-focus ----

TEST(AuxWindows, AreCreatedFixedSizeOwnedCentredAndWithoutMenuBar) {
  struct Case {
    const AuxWindowDescription& description;
    const char* page;
    const char* title;
    double width, height;
  };
  for (const auto& c : {Case{updates_window_description(), "updates.html", "Check for Updates", 480, 360},
                        Case{about_window_description(), "about.html", "About", 420, 240}}) {
    FakeApplication app;
    // Scale 1 makes logical and physical sizes equal, so the sizes in the cases can be used
    // directly in the position check below.
    app.set_screen({platform::Monitor{"m", {0, 0}, {1920, 1080}, 1.0}});
    ASSERT_TRUE(app.create_window(testing::main_window_description()));
    auto created = open_or_focus(app, c.description);
    ASSERT_TRUE(created);
    EXPECT_EQ(created.value(), Opened::Created);
    const auto& state = app.fake_window(c.description.label)->state();
    const auto& d = state.description;
    EXPECT_EQ(d.page, c.page);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.inner_size.width, c.width);
    EXPECT_EQ(d.inner_size.height, c.height);
    // Fatal, because the lines below dereference both limits. Limits equal to the inner size keep
    // the window at that size.
    ASSERT_TRUE(d.min_inner_size && d.max_inner_size);
    EXPECT_EQ(d.min_inner_size->width, c.width);
    EXPECT_EQ(d.max_inner_size->height, c.height);
    EXPECT_FALSE(d.resizable || d.minimizable || d.maximizable);
    EXPECT_TRUE(d.closable);
    // Keeps the window out of sight while its menu is removed and it is centred. The description
    // is what was asked for at creation; state.visible below is the result after show.
    EXPECT_FALSE(d.visible);  // hidden at creation, shown at the end
    EXPECT_TRUE(d.focused && d.centered);
    // A menu that is present but empty differs from none: without one of its own, the window would
    // take the application menu.
    ASSERT_TRUE(d.own_menu);
    EXPECT_THAT(d.own_menu->submenus, IsEmpty());
    EXPECT_EQ(d.owner_label, "main");
    EXPECT_TRUE(state.visible && state.focused);
    // For the updates window this gives (1920 - 480) / 2 = 720 and (1080 - 360) / 2 = 360; for the
    // about window it gives 750 and 420.
    EXPECT_EQ(state.position, (platform::PhysicalPosition{static_cast<int>(1920 - c.width) / 2,
                                                          static_cast<int>(1080 - c.height) / 2}));
  }
}

TEST(AuxWindows, InvalidDescriptionsFailWithChildWindowSpecAndTouchNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each entry spoils one value: the label of the main window, an empty label, page or title, and
  // a size that is zero, negative, NaN or infinite. NaN needs care because every ordered
  // comparison with it is false, so a check for "width <= 0" alone would let it through.
  for (const auto& d :
       {AuxWindowDescription{"main", "updates.html", "T", 480, 360},
        AuxWindowDescription{"", "updates.html", "T", 480, 360}, AuxWindowDescription{"x", "", "T", 480, 360},
        AuxWindowDescription{"x", "x.html", "", 480, 360}, AuxWindowDescription{"x", "x.html", "T", 0, 360},
        AuxWindowDescription{"x", "x.html", "T", 480, -1}, AuxWindowDescription{"x", "x.html", "T", nan, 360},
        AuxWindowDescription{"x", "x.html", "T", 480, inf}}) {
    FakeApplication app;
    ASSERT_TRUE(app.create_window(testing::main_window_description()));
    app.clear_requests();
    auto outcome = open_or_focus(app, d);
    ASSERT_FALSE(outcome) << d.label << " " << d.width;
    EXPECT_EQ(outcome.error().message, "child window spec");
    // Even a refused creation would appear in the log, so an empty one shows that the description
    // is checked before the application is asked for anything.
    EXPECT_THAT(app.request_log(), IsEmpty());
  }
  EXPECT_TRUE(is_valid(updates_window_description()));
  EXPECT_TRUE(is_valid(about_window_description()));
}

TEST(AuxWindows, NeverCreatedWithoutTheMainWindow) {
  FakeApplication app;
  auto outcome = open_or_focus(app, about_window_description());
  EXPECT_FALSE(outcome);
  // There is not even a failed creation in the log, so the missing owner is noticed before a
  // window is requested.
  EXPECT_THAT(app.request_log(), IsEmpty());
}

TEST(AuxWindows, FailedFollowUpRequestsLeaveTheWindowCreated) {
  FakeApplication app;
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  // These three requests only improve how the window appears, so their failure is ignored: the
  // outcome is still Created and show is still reached.
  app.fail(FakeOp::RemoveMenu, "about");
  app.fail(FakeOp::Center, "about");
  app.fail(FakeOp::Unminimize, "about");
  auto outcome = open_or_focus(app, about_window_description());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome.value(), Opened::Created);
  EXPECT_TRUE(app.fake_window("about")->state().visible);
}

TEST(AuxWindows, ReopenedAfterCloseIsAFreshCentredWindow) {
  FakeApplication app;
  ASSERT_TRUE(app.create_window(testing::main_window_description()));
  ASSERT_TRUE(open_or_focus(app, updates_window_description()));
  // Copied rather than held by reference, because the window this state belongs to is closed
  // before the value is compared.
  const auto centred = app.fake_window("updates")->state().position;
  // Moves the window off centre, so a position remembered from the closed window would be noticed
  // at the end.
  app.user_move("updates", {7, 9});
  app.user_close("updates");
  auto again = open_or_focus(app, updates_window_description());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), Opened::Created);
  // Counts creations over the life of the application, so closing a window does not lower it.
  EXPECT_EQ(app.created_count("updates"), 2);
  EXPECT_EQ(app.fake_window("updates")->state().position, centred);
}

}  // namespace
}  // namespace quorvel::shell
