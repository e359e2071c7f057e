#include "shell/navigation.h"

#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "deployment_settings.h"
#include "host/access.h"
#include "shell/commands.h"
#include "shell/setup.h"
#include "support/command_call.h"
#include "support/content_filter.h"
#include "support/fake_host.h"
#include "support/url_launches.h"

namespace {

base::Url url(std::string_view text) {
  auto parsed = base::parse_url(text);
  if (!parsed) throw std::invalid_argument(std::string(text));
  return *parsed;
}

TEST(IsVideoId, AcceptsOnlyTheIdAlphabet) {
  for (const char* id : {"dQw4w9WgXcQ", "a-b_c-D_E-9", "", "x"}) EXPECT_TRUE(shell::is_video_id(id)) << id;
  for (const char* id :
       {"dQw4w9WgXc.", "dQw4w9 gXcQ", "dQw4w9WgXc/", "dQw4w9WgXc%", "dQw4w9WgXc\xC3\xA9", "a#b"}) {
    EXPECT_FALSE(shell::is_video_id(id)) << id;
  }
}

TEST(IsExternalAllowed, AcceptsTheSpeechSettingsMailtoAndPlainHttps) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"x-apple.systempreferences:com.apple.preference.universalaccess?SpokenContent", true},
           {"x-apple.systempreferences:com.apple.preference.universalaccess?Other", false},
           {"x-apple.systempreferences:com.apple.preference.universalaccess", false},
           {"mailto:help@example.test", true},
           {"MAILTO:help@example.test?subject=x", true},
           {"mailto:", true},
           {"https://example.test", true},
           {"https://example.test:8443/a?b#c", true},
           {"https://user@example.test/", false},
           {"https://:secret@example.test/", false},
           {"https://user:secret@example.test/", false},
           {"http://example.test/", false},
           {"ftp://example.test/", false},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {"data:text/html,x", false},
           {"brimla://localhost/index.html", false},
           {"ipc://localhost/app_info", false},
       }) {
    EXPECT_EQ(shell::is_external_allowed(url(c.url)), c.allowed) << c.url;
  }
}

TEST(IsInternalUrl, IsThePageSchemeOnLocalhostOnly) {
  struct Case {
    const char* url;
    bool internal;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"brimla://localhost/index.html", true},
           {"BRIMLA://localhost/app?x#y", true},
           {"brimla://localhost", true},
           {"brimla://localhost:80/", false},
           {"brimla://user@localhost/", false},
           {"brimla://LOCALHOST/", false},
           {"brimla://localhost.example/", false},
           {"brimla:localhost/", false},
           // The https form of the internal origin is not served here.
           {"https://localhost/index.html", false},
           {"http://localhost/", false},
           {"ipc://localhost/vault_seal", false},
       }) {
    EXPECT_EQ(shell::is_internal_url(url(c.url)), c.internal) << c.url;
  }
}

// What one navigation and one new-window request for the same URL did.
struct Outcome {
  bool loaded;
  std::vector<std::string> opened_by_navigation;
  std::vector<std::string> opened_by_new_window;
};

Outcome decide(const std::string& target) {
  Outcome out;
  shell::UrlOpener record_navigation = [&](std::string_view u) {
    out.opened_by_navigation.emplace_back(u);
    return true;
  };
  shell::UrlOpener record_new_window = [&](std::string_view u) {
    out.opened_by_new_window.emplace_back(u);
    return true;
  };
  out.loaded = shell::on_navigation(target, record_navigation);
  shell::on_new_window(target, record_new_window);
  return out;
}

TEST(NavigationPolicy, LoadsOwnPagesAndEmbedsAndSendsAllowedLinksToTheBrowser) {
  using V = std::vector<std::string>;
  const std::string video(deployment::kVideoEmbedHost);
  const std::string site(deployment::kSiteHost);
  const std::string site_url = "https://" + site;
  const std::vector<std::string> hosts = shell::allowed_hosts();
  const base::Json filter =
      base::parse_json(host::content_filter_rules(hosts, shell::top_level_document_filters(hosts))).value();
  struct Case {
    std::string url;
    bool loaded;
    V navigation_opens;
    V new_window_opens;
  };
  for (const Case& c : std::vector<Case>{
           // Own pages load; a new window for one opens the same page of the product web site, without
           // the fragment.
           {"brimla://localhost/index.html", true, {}, {site_url + "/index.html"}},
           {"brimla://localhost/help/en/start?x=1&y=%20#top",
            true,
            {},
            {site_url + "/help/en/start?x=1&y=%20"}},
           {"brimla://localhost/help?", true, {}, {site_url + "/help?"}},
           {"brimla://localhost", true, {}, {}},
           {"brimla://localhost/a..b", true, {}, {}},
           {"brimla://localhost/a/%2e%2E/b", true, {}, {site_url + "/b"}},
           {"brimla://localhost:8080/index.html", false, {}, {}},
           // The embedded player: an id of exactly 11 characters from the id alphabet; query and
           // fragment not examined. Anything else that is https goes to the browser instead.
           {"https://" + video + "/embed/dQw4w9WgXcQ", true, {}, {"https://" + video + "/embed/dQw4w9WgXcQ"}},
           {"https://" + video + "/embed/dQw4w9WgXcQ?autoplay=1#t",
            true,
            {},
            {"https://" + video + "/embed/dQw4w9WgXcQ?autoplay=1#t"}},
           {"https://" + video + ":443/embed/dQw4w9WgXcQ",
            true,
            {},
            {"https://" + video + "/embed/dQw4w9WgXcQ"}},
           {"https://" + video + "/embed/dQw4w9WgXc",
            false,
            {"https://" + video + "/embed/dQw4w9WgXc"},
            {"https://" + video + "/embed/dQw4w9WgXc"}},
           {"https://" + video + "/embed/dQw4w9WgXcQQ",
            false,
            {"https://" + video + "/embed/dQw4w9WgXcQQ"},
            {"https://" + video + "/embed/dQw4w9WgXcQQ"}},
           {"https://" + video + "/embed/dQw4w9WgX.Q",
            false,
            {"https://" + video + "/embed/dQw4w9WgX.Q"},
            {"https://" + video + "/embed/dQw4w9WgX.Q"}},
           {"https://" + video + ":8443/embed/dQw4w9WgXcQ",
            false,
            {"https://" + video + ":8443/embed/dQw4w9WgXcQ"},
            {"https://" + video + ":8443/embed/dQw4w9WgXcQ"}},
           {"https://u@" + video + "/embed/dQw4w9WgXcQ", false, {}, {}},
           {"http://" + video + "/embed/dQw4w9WgXcQ", false, {}, {}},
           // The trailer page: the id is the whole fragment, and there is no query.
           {site_url + "/trailer-frame#dQw4w9WgXcQ", true, {}, {site_url + "/trailer-frame#dQw4w9WgXcQ"}},
           {site_url + "/trailer-frame?v=dQw4w9WgXcQ",
            false,
            {site_url + "/trailer-frame?v=dQw4w9WgXcQ"},
            {site_url + "/trailer-frame?v=dQw4w9WgXcQ"}},
           {site_url + "/trailer-frame?v=1#dQw4w9WgXcQ",
            false,
            {site_url + "/trailer-frame?v=1#dQw4w9WgXcQ"},
            {site_url + "/trailer-frame?v=1#dQw4w9WgXcQ"}},
           {site_url + "/trailer-frame?#dQw4w9WgXcQ",
            false,
            {site_url + "/trailer-frame?#dQw4w9WgXcQ"},
            {site_url + "/trailer-frame?#dQw4w9WgXcQ"}},
           {site_url + "/trailer-frame#dQw4w9WgXc",
            false,
            {site_url + "/trailer-frame#dQw4w9WgXc"},
            {site_url + "/trailer-frame#dQw4w9WgXc"}},
           {site_url + "/trailer-frame/#dQw4w9WgXcQ",
            false,
            {site_url + "/trailer-frame/#dQw4w9WgXcQ"},
            {site_url + "/trailer-frame/#dQw4w9WgXcQ"}},
           // Outside links: https and mailto go to the browser and the page stays; the rest is dropped.
           {"https://example.test/x", false, {"https://example.test/x"}, {"https://example.test/x"}},
           {"HTTPS://Example.Test:443/a b",
            false,
            {"https://example.test/a%20b"},
            {"https://example.test/a%20b"}},
           {"https://example.test:8443/",
            false,
            {"https://example.test:8443/"},
            {"https://example.test:8443/"}},
           {"mailto:help@example.test", false, {"mailto:help@example.test"}, {"mailto:help@example.test"}},
           {"https://user@example.test/", false, {}, {}},
           {"https://user:pw@example.test/", false, {}, {}},
           {"http://example.test/", false, {}, {}},
           {"ipc://localhost/vault_erase", false, {}, {}},
           {"file:///etc/passwd", false, {}, {}},
           {"data:text/html,<p>x</p>", false, {}, {}},
           {"about:blank", false, {}, {}},
           {"javascript:alert(1)", false, {}, {}},
           {"not a url", false, {}, {}},
       }) {
    Outcome out = decide(c.url);
    EXPECT_EQ(out.loaded, c.loaded) << c.url;
    // The engine's filter lets the top frame load just what the handler loads. It sees no fragment,
    // so the trailer page's id is the handler's alone to check.
    if (std::string address = test::filtered_address(c.url); !address.empty()) {
      bool trailer_without_id = address == site_url + "/trailer-frame";
      EXPECT_EQ(!test::filter_blocks(filter, {address, "document", "top-frame"}),
                c.loaded || trailer_without_id)
          << c.url;
    }
    EXPECT_EQ(out.opened_by_navigation, c.navigation_opens) << c.url;
    EXPECT_EQ(out.opened_by_new_window, c.new_window_opens) << c.url;
  }
}

TEST(TopLevelDocuments, NameNoPageOnAHostTheHostRuleRefuses) {
  const std::string video(deployment::kVideoEmbedHost);
  const std::string site(deployment::kSiteHost);
  auto names = [](const std::vector<std::string>& filters, const std::string& host) {
    return std::ranges::any_of(filters, [&](const std::string& f) {
      return f.find(host::url_filter_literal(host)) != std::string::npos;
    });
  };
  auto with_both = shell::top_level_document_filters({video, site});
  EXPECT_TRUE(names(with_both, video) && names(with_both, site));
  auto by_pattern = shell::top_level_document_filters({"*." + video, "*." + site});
  EXPECT_FALSE(names(by_pattern, video) || names(by_pattern, site));  // "*." admits subdomains only
  // With no host allowed, the internal origin's own pages only.
  for (const auto& filter : shell::top_level_document_filters({})) {
    EXPECT_TRUE(filter.starts_with("^brimla://localhost")) << filter;
  }
}

TEST(PageLoad, RunsTheTransparencyResetWhenALoadHasFinished) {
  test::FakeWindow window;
  shell::on_page_load(window, host::LoadState::started);
  EXPECT_TRUE(window.scripts.empty());
  shell::on_page_load(window, host::LoadState::finished);
  EXPECT_EQ(window.scripts, std::vector<std::string>{std::string(shell::kTransparencyResetScript)});
}

TEST(OpenExternal, StartsTheBrowserOnlyForAllowedAbsoluteUrls) {
  test::UrlLaunches launches;
  test::FakeApp app;
  struct Case {
    const char* args;
    const char* answer;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"url":"https://example.test/x"})", "true"},
           {R"({"url":"http://example.test/x"})", "false"},
           {R"({"url":"not a url"})", "false"},
           {R"({"url":"/relative/path"})", "false"},
           {R"({"url":"https://user@example.test/"})", "false"},
           // Allowed by the policy, but not a scheme the system browser is given.
           {R"({"url":"x-apple.systempreferences:com.apple.preference.universalaccess?SpokenContent"})",
            "false"},
       }) {
    test::TestCall call("open_external", c.args);
    ASSERT_TRUE(shell::invoke_handler(app, call.call));
    EXPECT_EQ(call.answers->now(), test::resolved(c.answer)) << c.args;
  }
  EXPECT_EQ(launches.wait_for_urls(1), std::vector<std::string>{"https://example.test/x"});

  test::TestCall missing("open_external", "{}");
  ASSERT_TRUE(shell::invoke_handler(app, missing.call));
  EXPECT_EQ(
      missing.answers->now(),
      test::rejected(
          "invalid args `url` for command `open_external`: command open_external missing required key url"));
}

}  // namespace
