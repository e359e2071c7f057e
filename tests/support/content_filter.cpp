/*
 * Walks a JSON rule list against one load and tells whether it ends up blocked, and normalises
 * addresses into the form those rules match.
 */
#include "support/content_filter.h"

#include <algorithm>
#include <regex>

#include "base/url.h"

namespace test {
namespace {

bool listed(const base::Json& trigger, const char* key, std::string_view value) {
  auto list = trigger.find(key);
  // A trigger without the key applies to every value.
  return list == trigger.end() || std::find(list->begin(), list->end(), value) != list->end();
}

}  // namespace

bool filter_blocks(const base::Json& rules, const Load& load) {
  bool block = false;
  for (const auto& rule : rules) {
    const base::Json& trigger = rule["trigger"];
    auto flags = std::regex::ECMAScript;
    if (!trigger.value("url-filter-is-case-sensitive", false)) flags |= std::regex::icase;
    // The search is unanchored, so a pattern may match anywhere in the address.
    if (!std::regex_search(load.url, std::regex(trigger["url-filter"].get<std::string>(), flags))) continue;
    if (!listed(trigger, "resource-type", load.type) || !listed(trigger, "load-context", load.context))
      continue;
    // Assigned, not accumulated: a matching block followed by a matching rule of another type ends
    // as false.
    block = rule["action"]["type"] == "block";
  }
  return block;
}

std::string filtered_address(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url) return {};
  std::string href = url->href();
  // Without a '#', find gives npos and substr keeps the whole address.
  return href.substr(0, href.find('#'));
}

}  // namespace test
