/*
 * Checks two gates between web content and the host: which requests on the command channel are let
 * through, and which addresses the content filter blocks. The first test runs
 * channel_request_allowed against a Context whose is_allowed callback grants one command to one
 * window and origin. The second parses the JSON from content_filter_rules and applies it with a
 * small evaluator, so it judges what the rules do as well as how they are written.
 */
#include "host/access.h"

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "base/json.h"

namespace host {
namespace {

Context granting(std::string_view name) {
  Context context;
  // The name is copied into the callback, because the Context outlives this call and the viewed
  // text might not. The comparison is exact, so a command in other letter case or with a percent
  // escape is not granted.
  context.is_allowed = [name = std::string(name)](std::string_view command, std::string_view label,
                                                  std::string_view origin) {
    return command == name && label == "main" && origin == "brimla://localhost";
  };
  return context;
}

TEST(ChannelAccess, AdmitsOnlyPostsFromTheInternalOriginInAKnownWindow) {
  Context context = granting("app_info");
  struct Case {
    const char* host;
    const char* method;
    const char* origin;
    const char* label;
    const char* command;
    bool allowed;
  };
  // Each refused row departs from the first in a single field, so a failure points to the check
  // that was lost.
  for (auto c : std::initializer_list<Case>{
           {"localhost", "POST", "brimla://localhost", "main", "app_info", true},
           {"localhost", "GET", "brimla://localhost", "main", "app_info", false},
           {"localhost", "", "brimla://localhost", "main", "app_info", false},
           {"localhost", "POST", nullptr, "main", "app_info", false},           // no-cors image, foreign frame
           {"localhost", "POST", "null", "main", "app_info", false},            // sandboxed frame
           {"localhost", "POST", "brimla://localhost.evil", "main", "app_info", false},
           {"localhost", "POST", "https://localhost", "main", "app_info", false},
           {"localhost", "POST", "brimla://LOCALHOST", "main", "app_info", false},
           {"localhost", "POST", "brimla://localhost", "", "app_info", false},  // not one of our web views
           {"localhost", "POST", "brimla://localhost", "other", "app_info", false},
           {"localhost", "POST", "brimla://localhost", "main", "App_Info", false},
           {"localhost", "POST", "brimla://localhost", "main", "%61pp_info", false},
           {"elsewhere", "POST", "brimla://localhost", "main", "app_info", false},
       }) {
    ChannelRequest request{c.host, c.method, c.origin, c.label, c.command};
    EXPECT_EQ(channel_request_allowed(context, request), c.allowed)
        << c.method << " " << (c.origin ? c.origin : "(none)") << " " << c.label << " " << c.command;
  }
  // Nothing has set is_allowed here, so even the request of the first row must be refused.
  EXPECT_FALSE(channel_request_allowed(Context{}, {"localhost", "POST", "brimla://localhost", "main", "app_info"}));
}

// Evaluates the rules the way the engine does: the last matching rule decides, and "ignore-previous-rules"
// lifts every block before it. A rule that names resource types applies to those only.
bool blocked(const base::Json& rules, const std::string& url, std::string_view type = "document") {
  // An address that no rule matches is allowed.
  bool block = false;
  for (const auto& rule : rules) {
    std::regex filter(rule["trigger"]["url-filter"].get<std::string>(), std::regex::ECMAScript | std::regex::icase);
    // The search accepts a match anywhere in the address, so a filter has to anchor itself.
    // Otherwise an allowed host named in the query of another address would lift the block.
    if (!std::regex_search(url, filter)) continue;
    if (auto types = rule["trigger"].find("resource-type"); types != rule["trigger"].end()) {
      // A rule for other resource types leaves the earlier decision standing.
      if (std::find(types->begin(), types->end(), type) == types->end()) continue;
    }
    // Assigned and not or-ed, so a later rule can undo an earlier one: a block rule followed by a
    // matching exception takes the value to true and then back to false.
    block = rule["action"]["type"] == "block";
  }
  return block;
}

TEST(ContentFilter, BlocksNetworkLoadsButThoseToTheAllowedHosts) {
  auto rules = base::parse_json(content_filter_rules({"api.brimla.example", "*.static.example", "localhost"}));
  ASSERT_TRUE(rules.has_value());
  for (const auto& rule : *rules) {
    // The engine's rule language has no alternation or counted repetition.
    std::string filter = rule["trigger"]["url-filter"].get<std::string>();
    // Looked for in the pattern text, because std::regex accepts both forms and the evaluator
    // above would not notice them.
    EXPECT_EQ(filter.find('|'), std::string::npos) << filter;
    EXPECT_EQ(filter.find('{'), std::string::npos) << filter;
  }
  struct Case {
    const char* url;
    bool blocked;
  };
  for (auto c : std::initializer_list<Case>{
           {"https://api.brimla.example/v1/chat", false},
           {"https://api.brimla.example:8443/", false},
           {"wss://api.brimla.example/socket", false},
           {"http://api.brimla.example/", false},  // the content policy upgrades or refuses it
           {"https://fonts.static.example/a.woff2", false},
           {"https://a.b.static.example/x", false},
           {"https://static.example/x", true},  // "*." names subdomains only
           {"https://api.brimla.example.evil.test/", true},
           {"https://evilapi.brimla.example/", true},
           {"https://evil.test/?https://api.brimla.example/", true},
           {"https://api.brimla.example@evil.test/", true},
           {"https://notstatic.example/", true},
           {"https://www.example/", true},
           {"ws://evil.test/", true},
           {"https://localhost/x", false},
           {"brimla://localhost/index.html", false},
           {"ipc://localhost/app_info", false},
           {"data:text/plain,x", false},
           {"blob:brimla://localhost/1234", false},
       }) {
    EXPECT_EQ(blocked(*rules, c.url), c.blocked) << c.url;
    // The same verdict for an image shows that the block is not limited to documents.
    EXPECT_EQ(blocked(*rules, c.url, "image"), c.blocked) << c.url;
    // A new window never loads; the new-window handler must be asked whatever its address.
    EXPECT_FALSE(blocked(*rules, c.url, "popup")) << c.url;
  }
}

}  // namespace
}  // namespace host
