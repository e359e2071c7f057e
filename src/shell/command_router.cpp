/*
 * Finds the command a call names and reads that command's arguments out of the call's JSON object.
 * A spec's type picks the read_argument overload, and nearly all of these look their key up
 * through one shared search that tells an absent key from a repeated one. Failures travel back as
 * error texts, not exceptions.
 */
#include "shell/command_router.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/secure.h"

namespace shell {
namespace {

// The argument's member, or nullptr when the object lacks it. A key given twice is refused: the two
// values could differ, and which one a reader would take is no contract.
std::expected<const base::Json*, std::string> member(std::string_view key, const CallArguments& call) {
  // The object is walked to its end even after a hit, since a repeat can only be seen that way.
  // The pointer handed back points into call.object and is good only as long as that lives.
  const base::Json* found = nullptr;
  for (const auto& [name, value] : *call.object.get_ptr<const base::Json::object_t*>()) {
    if (name != key) continue;
    if (found != nullptr)
      return std::unexpected(argument_error(key, call.command, fmt::format("duplicate field `{}`", key)));
    found = &value;
  }
  return found;
}

std::unexpected<std::string> missing(std::string_view key, const CallArguments& call) {
  return std::unexpected(argument_error(
      key, call.command, fmt::format("command {} missing required key {}", call.command, key)));
}

// Passes a good value through unchanged and puts the key and command into a reader's error, which
// knows neither.
template <class T>
std::expected<T, std::string> typed(std::string_view key, const CallArguments& call,
                                    std::expected<T, std::string> value) {
  if (!value) return std::unexpected(argument_error(key, call.command, value.error()));
  return value;
}

// A required argument: present and of the reader's type.
template <class Read>
auto required_argument(std::string_view key, const CallArguments& call, Read read)
    -> decltype(typed(key, call, read(std::declval<const base::Json&>()))) {
  auto value = member(key, call);
  if (!value) return std::unexpected(std::move(value.error()));
  // This tests the pointer, so only an absent key counts as missing. A JSON null is present and
  // goes on to the reader.
  if (*value == nullptr) return missing(key, call);
  return typed(key, call, read(**value));
}

// An optional argument: absent and null both mean not given.
template <class Read>
auto optional_argument(std::string_view key, const CallArguments& call, Read read)
    -> std::expected<std::optional<typename decltype(read(std::declval<const base::Json&>()))::value_type>,
                     std::string> {
  auto value = member(key, call);
  if (!value) return std::unexpected(std::move(value.error()));
  // The pointer test must come first, as an absent key leaves nothing to dereference. A repeated
  // key has already failed above, even though the argument is optional.
  if (*value == nullptr || (*value)->is_null()) return std::nullopt;
  auto read_value = typed(key, call, read(**value));
  if (!read_value) return std::unexpected(std::move(read_value.error()));
  return std::move(*read_value);
}

// One item that is not a string fails the whole list; an empty array gives an empty list.
std::expected<std::vector<std::string>, std::string> json_text_list(const base::Json& value) {
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", base::describe_json(value)));
  }
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& item : value) {
    auto text = base::json_string(item);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

std::expected<base::Json, std::string> parse_call_arguments(std::string_view command, std::string_view text) {
  // An empty body counts as {}, so a command without arguments needs none, while a required key is
  // then reported as missing.
  if (text.empty()) return base::Json::object();
  auto value = base::parse_json(text);
  if (!value)
    return std::unexpected(fmt::format("invalid args for command `{}`: {}", command, value.error()));
  // The member search takes an object pointer without checking it, so arrays, numbers and null
  // must be stopped here.
  if (!value->is_object()) {
    return std::unexpected(fmt::format("invalid args for command `{}`: invalid type: {}, expected a map",
                                       command, base::describe_json(*value)));
  }
  return value;
}

std::expected<std::string, std::string> read_argument(const Text& spec, const CallArguments& call) {
  return required_argument(spec.key, call, base::json_string);
}

// The view owns no text, so it must not outlive the JSON it was read from.
std::expected<std::string_view, std::string> read_argument(const TextView& spec, const CallArguments& call) {
  return required_argument(spec.key, call, base::json_string_view);
}

std::expected<bool, std::string> read_argument(const Bool& spec, const CallArguments& call) {
  return required_argument(spec.key, call, base::json_bool);
}

std::expected<std::optional<std::string>, std::string> read_argument(const OptionalText& spec,
                                                                     const CallArguments& call) {
  return optional_argument(spec.key, call, base::json_string);
}

std::expected<std::optional<bool>, std::string> read_argument(const OptionalBool& spec,
                                                              const CallArguments& call) {
  return optional_argument(spec.key, call, base::json_bool);
}

std::expected<std::vector<std::string>, std::string> read_argument(const TextList& spec,
                                                                   const CallArguments& call) {
  return required_argument(spec.key, call, json_text_list);
}

std::expected<std::reference_wrapper<const base::Json>, std::string> read_argument(
    const JsonValue& spec, const CallArguments& call) {
  auto value = member(spec.key, call);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value == nullptr) return missing(spec.key, call);
  return std::cref(**value);
}

// The window comes from the call's own label, so no key is looked up and the arguments cannot name
// another one.
std::expected<host::Window*, std::string> read_argument(const CallingWindow&, const CallArguments& call) {
  return call.app.find_window(call.window_label);
}

std::string text_answer(std::string&& text) {
  return base::into_json_string_text(std::move(text));
}

void wipe_argument(std::string& value) {
  base::zeroize_string(value);
}
void wipe_argument(std::optional<std::string>& value) {
  base::zeroize_optional_string(value);
}
void wipe_argument(std::vector<std::string>& value) {
  for (auto& text : value) base::zeroize_string(text);
}

CommandTable::CommandTable(std::vector<CommandEntry> entries) : entries_(std::move(entries)) {
  // The lookup in route is a binary search and depends on this order. Among equal names the stable
  // sort keeps the given order, so the first one given is the one that runs.
  std::ranges::stable_sort(entries_, {}, &CommandEntry::name);
}

bool CommandTable::route(host::App& app, host::CommandCall& call) const {
  auto it = std::ranges::lower_bound(entries_, std::string_view(call.name), {}, &CommandEntry::name);
  // The search yields the first name not less than the one asked for: with "a" and "c" in the
  // table, "b" lands on "c". Hence the equality test. True means that an entry ran, not that its
  // command succeeded.
  if (it == entries_.end() || it->name != call.name) return false;
  it->run(app, call);
  return true;
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.push_back(entry.name);
  return names;
}

}  // namespace shell
