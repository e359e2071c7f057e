#include "shell/menu.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "shell/app_menu.h"
#include "state/page_events.h"
#include "state/settings.h"
#include "support/fake_host.h"

namespace shell {
namespace {

using host::MenuItem;
using host::StandardItem;

// One line per item: "own id accelerator", "std kind", "---" for a separator.
std::vector<std::string> describe(const MenuItem& submenu) {
  std::vector<std::string> lines;
  for (const MenuItem& item : submenu.items) {
    if (item.kind == MenuItem::Kind::own) {
      lines.push_back("own " + item.id + (item.accelerator.empty() ? "" : " " + item.accelerator));
    } else if (item.standard == StandardItem::separator) {
      lines.push_back("---");
    } else {
      lines.push_back("std " + std::to_string(static_cast<int>(item.standard)) +
                      (item.label.empty() ? "" : " " + item.label));
    }
  }
  return lines;
}

std::string std_item(StandardItem item, std::string label = {}) {
  return "std " + std::to_string(static_cast<int>(item)) + (label.empty() ? "" : " " + label);
}

TEST(AppMenu, HasSixSubmenusWithTheirItemsInOrder) {
  host::MenuModel menu = app_menu();
  ASSERT_EQ(menu.entries.size(), 6u);
  std::vector<std::string> labels;
  for (const auto& entry : menu.entries) {
    EXPECT_EQ(entry.kind, MenuItem::Kind::submenu);
    labels.push_back(entry.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Brimla", "File", "Edit", "View", "Window", "Help"}));
  EXPECT_EQ(menu.entries[4].role, host::SubmenuRole::window);
  EXPECT_EQ(menu.entries[5].role, host::SubmenuRole::help);

  using S = StandardItem;
  EXPECT_EQ(
      describe(menu.entries[0]),
      (std::vector<std::string>{std_item(S::about, "About Brimla"), "---", "own check-updates", "---",
                                "own settings CmdOrCtrl+,", "own lock CmdOrCtrl+L", "---", std_item(S::hide),
                                std_item(S::hide_others), std_item(S::show_all), "---", std_item(S::quit)}));
  EXPECT_EQ(describe(menu.entries[1]),
            (std::vector<std::string>{"own new-chat CmdOrCtrl+N", "own search-chats CmdOrCtrl+K",
                                      "own attach CmdOrCtrl+O", "own import-chats", "---",
                                      "own export-pdf CmdOrCtrl+Shift+E", "---", std_item(S::close_window)}));
  EXPECT_EQ(describe(menu.entries[2]),
            (std::vector<std::string>{std_item(S::undo), std_item(S::redo), "---", std_item(S::cut),
                                      std_item(S::copy), std_item(S::paste), std_item(S::select_all), "---",
                                      "own delete-chats", "---", "own dictation CmdOrCtrl+Shift+D"}));
  EXPECT_EQ(describe(menu.entries[3]),
            (std::vector<std::string>{
                "own toggle-sidebar CmdOrCtrl+Ctrl+S", "---", "own mode-direct CmdOrCtrl+1",
                "own mode-kelda CmdOrCtrl+2", "---", "own zoom-reset CmdOrCtrl+0",
                "own zoom-in CmdOrCtrl+=", "own zoom-out CmdOrCtrl+-", "---", std_item(S::fullscreen)}));
  EXPECT_EQ(describe(menu.entries[4]), (std::vector<std::string>{std_item(S::minimize), std_item(S::maximize),
                                                                 "---", std_item(S::bring_all_to_front)}));
  EXPECT_EQ(describe(menu.entries[5]), (std::vector<std::string>{"own support", "own privacy"}));
}

TEST(AppMenu, LabelsAndAboutBox) {
  host::MenuModel menu = app_menu();
  std::map<std::string, std::string> labels;
  for (const auto& entry : menu.entries) {
    for (const auto& item : entry.items) {
      if (item.kind == MenuItem::Kind::own) {
        labels[item.id] = item.label;
        EXPECT_TRUE(item.enabled) << item.id;
      }
    }
  }
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"check-updates", "Check for Updates…"},
                                                        {"settings", "Settings…"},
                                                        {"lock", "Lock Brimla"},
                                                        {"new-chat", "New Chat"},
                                                        {"search-chats", "Search Chats"},
                                                        {"attach", "Attach…"},
                                                        {"import-chats", "Import Chats…"},
                                                        {"export-pdf", "Export Chat as PDF"},
                                                        {"delete-chats", "Delete Chat…"},
                                                        {"dictation", "Dictate on This Mac"},
                                                        {"toggle-sidebar", "Hide Sidebar"},
                                                        {"mode-direct", "Direct Chat"},
                                                        {"mode-kelda", "Kelda Chat"},
                                                        {"zoom-reset", "Actual Size"},
                                                        {"zoom-in", "Zoom In"},
                                                        {"zoom-out", "Zoom Out"},
                                                        {"support", "Brimla Support"},
                                                        {"privacy", "Privacy Policy"}}));
  EXPECT_EQ(menu.about.name, "Brimla");
  EXPECT_EQ(menu.about.version, "1.1.2");
  EXPECT_FALSE(menu.about.comments.empty());
}

TEST(FindMenuItem, FindsPlainItemsOneLevelDeep) {
  EXPECT_EQ(find_menu_item(app_menu(), "zoom-in"), (host::MenuItemPosition{3, 6}));
  EXPECT_EQ(find_menu_item(app_menu(), "toggle-sidebar"), (host::MenuItemPosition{3, 0}));
  EXPECT_EQ(find_menu_item(app_menu(), "privacy"), (host::MenuItemPosition{5, 1}));
  EXPECT_EQ(find_menu_item(app_menu(), "Zoom-In"), std::nullopt);
  EXPECT_EQ(find_menu_item(app_menu(), ""), std::nullopt);  // standard items carry no id

  host::MenuModel menu;
  MenuItem nested = host::submenu("More", {host::own_item("deep", "Deep")});
  nested.id = "twice";
  menu.entries = {host::own_item("top", "Top"),
                  host::submenu("A", {nested, host::own_item("twice", "Second in A")}),
                  host::submenu("B", {host::own_item("twice", "In B")})};
  EXPECT_EQ(find_menu_item(menu, "top"), std::nullopt);   // not inside a submenu
  EXPECT_EQ(find_menu_item(menu, "deep"), std::nullopt);  // two levels down
  // In A the first match is a submenu, so the search goes on in B.
  EXPECT_EQ(find_menu_item(menu, "twice"), (host::MenuItemPosition{2, 0}));
}

TEST(ZoomSteps, MoveFromTheStoredZoom) {
  struct Case {
    double stored;
    const char* item;
    double expected;
  };
  for (auto c : std::initializer_list<Case>{{1.0, "zoom-in", 1.15},
                                            {1.0, "zoom-out", 0.85},
                                            {1.16, "zoom-in", 1.3},
                                            {1.16, "zoom-out", 1.15},
                                            {0.5, "zoom-in", 1.0},
                                            {3.0, "zoom-out", 1.75},
                                            {2.0, "zoom-in", 2.0},
                                            {0.85, "zoom-out", 0.85},
                                            {1.1495, "zoom-in", 1.3},
                                            {1.75, "zoom-reset", 1.0},
                                            {0.5, "zoom-reset", 1.0}}) {
    EXPECT_DOUBLE_EQ(next_zoom(c.stored, c.item), c.expected) << c.stored << " " << c.item;
  }
}

TEST(ZoomSteps, ItemsAreEnabledWhileTheyCanMove) {
  struct Case {
    double zoom;
    ZoomItemStates states;
  };
  for (auto c : std::initializer_list<Case>{{2.0, {false, true, true}},
                                            {0.85, {true, false, true}},
                                            {1.0, {true, true, false}},
                                            {1.15, {true, true, true}}}) {
    EXPECT_EQ(zoom_item_states(c.zoom), c.states) << c.zoom;
  }
}

class MenuEvents : public testing::Test {
 protected:
  MenuEvents() {
    EXPECT_TRUE(main_.set_menu(app_menu()));
    app_.windows.push_back(&main_);
  }
  ~MenuEvents() override { app_.reset(); }

  void store_zoom(double zoom) {
    state::Settings settings = state::default_settings();
    settings.zoom = zoom;
    ASSERT_TRUE(state::save_settings(settings));
  }
  bool enabled(const char* id) { return main_.menu_item(id)->enabled; }

  std::filesystem::path dir_ = test::recorded_app_data_dir();
  test::FakeApp& app_ = test::recorded_fake_app();
  test::FakeWindow main_;
};

TEST_F(MenuEvents, ZoomItemsStepTheWebViewAndStoreTheZoom) {
  on_menu_event(app_, {"zoom-in"});
  EXPECT_DOUBLE_EQ(main_.zoom_factor, 1.15);
  EXPECT_DOUBLE_EQ(state::load_settings().zoom, 1.15);
  EXPECT_TRUE(enabled("zoom-in") && enabled("zoom-out") && enabled("zoom-reset"));

  store_zoom(1.75);
  on_menu_event(app_, {"zoom-in"});
  EXPECT_DOUBLE_EQ(main_.zoom_factor, 2.0);
  EXPECT_DOUBLE_EQ(state::load_settings().zoom, 2.0);
  EXPECT_FALSE(enabled("zoom-in"));

  on_menu_event(app_, {"zoom-reset"});
  EXPECT_DOUBLE_EQ(main_.zoom_factor, 1.0);
  EXPECT_DOUBLE_EQ(state::load_settings().zoom, 1.0);
  EXPECT_TRUE(enabled("zoom-in"));
  EXPECT_FALSE(enabled("zoom-reset"));
  // The zoom items also bring the window to the front.
  EXPECT_EQ(std::count(main_.calls.begin(), main_.calls.end(), "focus"), 3);
}

TEST_F(MenuEvents, ZoomAtStartIsTheClampedStoredZoom) {
  struct Case {
    double stored;
    double applied;  // 0: the web view is not touched
    bool zoom_in, zoom_out, zoom_reset;
  };
  for (auto c : std::initializer_list<Case>{{1.0, 0, true, true, false},
                                            {5.0, 2.0, false, true, true},
                                            {0.5, 0.85, true, false, true},
                                            {1.3, 1.3, true, true, true}}) {
    store_zoom(c.stored);
    main_.zoom_changes = 0;
    apply_saved_zoom(app_, main_);
    if (c.applied == 0) {
      EXPECT_EQ(main_.zoom_changes, 0) << c.stored;
    } else {
      EXPECT_DOUBLE_EQ(main_.zoom_factor, c.applied) << c.stored;
    }
    EXPECT_EQ(enabled("zoom-in"), c.zoom_in) << c.stored;
    EXPECT_EQ(enabled("zoom-out"), c.zoom_out) << c.stored;
    EXPECT_EQ(enabled("zoom-reset"), c.zoom_reset) << c.stored;
  }
}

TEST_F(MenuEvents, PageActionsBringTheWindowBackAndReachThePage) {
  main_.minimized = true;
  on_menu_event(app_, {"new-chat"});
  EXPECT_EQ(main_.calls, (std::vector<std::string>{"restore", "show", "focus"}));
  ASSERT_EQ(main_.scripts.size(), 1u);
  EXPECT_EQ(main_.scripts[0], state::page_event_script({{"type", "menu"}, {"id", "new-chat"}}));

  for (const char* id : {"attach", "settings", "dictation", "export-pdf", "mode-kelda", "mode-direct",
                         "search-chats", "delete-chats", "import-chats", "toggle-sidebar"}) {
    on_menu_event(app_, {id});
    EXPECT_EQ(main_.scripts.back(), state::page_event_script({{"type", "menu"}, {"id", id}})) << id;
  }
  EXPECT_EQ(main_.scripts.size(), 11u);
}

TEST_F(MenuEvents, OtherIdsTouchNeitherThePageNorTheWindow) {
  for (const char* id : {"support", "privacy", "lock", "New-Chat", "quit", ""}) on_menu_event(app_, {id});
  EXPECT_TRUE(main_.scripts.empty());
  EXPECT_TRUE(main_.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
}

TEST_F(MenuEvents, WithoutAMainWindowOnlyTheStoredZoomMoves) {
  app_.reset();
  on_menu_event(app_, {"zoom-in"});
  on_menu_event(app_, {"new-chat"});
  EXPECT_TRUE(main_.scripts.empty());
  EXPECT_EQ(main_.zoom_changes, 0);
  EXPECT_DOUBLE_EQ(state::load_settings().zoom, 1.15);  // the stored zoom still moves
}

}  // namespace
}  // namespace shell
