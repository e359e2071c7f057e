// The argument object of a page call, read by every kind of typed argument reader and by a whole routed
// call: each reader must answer what the object holds under its key, or the error text the page is
// promised, and a call must be answered exactly once with the first failing argument's error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "host/app.h"
#include "recorded_answers.h"
#include "shell/command_router.h"

namespace {

constexpr std::string_view kCommand = "fuzz_command";

// A host where no label finds a window, so an argument reader that looks one up gets a null
// pointer. Posted tasks run at once on the caller's stack, so nothing a call posts is still
// pending when the checks run.
class NoWindows final : public host::App {
 public:
  host::Window* find_window(std::string_view) override { return nullptr; }
  std::expected<host::Window*, std::string> create_window(host::WebViewSpec) override {
    return std::unexpected(std::string("no windows"));
  }
  void post(std::function<void()> task) override { task(); }
  void exit(int) override {}
};

void check(bool condition) {
  if (!condition) std::abort();
}

// The members named `key`, in order.
std::vector<const base::Json*> members(const base::Json& object, std::string_view key) {
  std::vector<const base::Json*> found;
  // Repeated keys must all be seen, so this walks the members instead of calling find. The
  // pointers lead into `object`, which has to outlive them unchanged.
  for (const auto& [name, value] : object.items()) {
    if (name == key) found.push_back(&value);
  }
  return found;
}

std::string prefix(std::string_view key) {
  return state::argument_error(key, kCommand, "");
}

void check_error(const std::string& error, std::string_view key) {
  // Being strictly longer than the prefix means the error must also say what was wrong.
  check(error.starts_with(prefix(key)) && error.size() > prefix(key).size());
}

void check_missing(const std::string& error, std::string_view key) {
  check(error ==
        prefix(key) + "command " + std::string(kCommand) + " missing required key " + std::string(key));
}

// A required argument reads when its key is there once with a value the reader accepts.
template <class Result, class Accept>
void check_required(const Result& result, const base::Json& object, std::string_view key, Accept accept) {
  auto found = members(object, key);
  if (found.empty()) {
    check(!result);
    return check_missing(result.error(), key);
  }
  // `accept` is true for a value of the right type when the reader either failed or returned that
  // same value. A reader that returns a wrong value therefore makes it false and aborts on the
  // next check, while one that refuses a good value gets through to the last check and aborts
  // there.
  if (found.size() > 1 || !accept(*found.front(), result)) {
    check(!result);
    return check_error(result.error(), key);
  }
  check(result.has_value());
}

// An optional argument that is absent or null is not given.
template <class Result, class Accept>
void check_optional(const Result& result, const base::Json& object, std::string_view key, Accept accept) {
  auto found = members(object, key);
  // Only a single null counts as not given: {"force":null} reads as empty, but two null "force"
  // members are a repeated key and must fail.
  if (found.empty() || (found.size() == 1 && found.front()->is_null())) {
    return check(result && !result->has_value());
  }
  if (found.size() > 1 || !accept(*found.front(), result)) {
    check(!result);
    return check_error(result.error(), key);
  }
  // The lambdas let an empty inner optional pass, so this is where a reader that drops a real
  // value is caught.
  check(result && result->has_value());
}

// An empty string stands for success, which works because the checks above require every reader
// error to be non-empty.
template <class Result>
std::string error_of(const Result& result) {
  return result ? std::string() : result.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  NoWindows app;

  auto object = shell::parse_call_arguments(kCommand, text);
  auto parsed = base::parse_json(text);
  // Nothing is asserted about whether empty text is accepted; if it is, the resulting object still
  // goes through every check below.
  if (!text.empty()) {
    check(object.has_value() == (parsed && parsed->is_object()));
    if (!object) check(object.error().starts_with("invalid args for command `fuzz_command`: "));
  }
  if (!object) return 0;
  const shell::CallArguments call{kCommand, *object, app, "main"};

  check_required(
      shell::read_argument(shell::Text{"plain"}, call), *object, "plain",
      [](const base::Json& v, const auto& r) { return v.is_string() && (!r || *r == v.get<std::string>()); });
  check_required(
      shell::read_argument(shell::Bool{"on"}, call), *object, "on",
      [](const base::Json& v, const auto& r) { return v.is_boolean() && (!r || *r == v.get<bool>()); });
  check_optional(shell::read_argument(shell::OptionalText{"folderId"}, call), *object, "folderId",
                 [](const base::Json& v, const auto& r) {
                   return v.is_string() && (!r || !r->has_value() || **r == v.get<std::string>());
                 });
  check_optional(shell::read_argument(shell::OptionalBool{"force"}, call), *object, "force",
                 [](const base::Json& v, const auto& r) {
                   return v.is_boolean() && (!r || !r->has_value() || **r == v.get<bool>());
                 });
  check_required(shell::read_argument(shell::TextList{"identifiers"}, call), *object, "identifiers",
                 [](const base::Json& v, const auto& r) {
                   if (!v.is_array()) return false;
                   for (const auto& item : v) {
                     // One item of another type spoils the whole list: ["a",1] must be refused,
                     // while [] reads as an empty list.
                     if (!item.is_string()) return false;
                   }
                   if (!r) return true;
                   // Equal sizes are settled first, so the index below stays in range for both
                   // lists.
                   if (r->size() != v.size()) return false;
                   for (std::size_t i = 0; i < v.size(); ++i) {
                     if ((*r)[i] != v[i].get<std::string>()) return false;
                   }
                   return true;
                 });
  // Any JSON type is accepted here, null included. Comparing addresses requires the reader to
  // refer to the member inside `*object` and not to a copy.
  check_required(shell::read_argument(shell::JsonValue{"items"}, call), *object, "items",
                 [](const base::Json& v, const auto& r) { return !r || &r->get() == &v; });
  auto window = shell::read_argument(shell::CallingWindow{}, call);
  check(window && *window == nullptr);

  // A whole call: answered once; a failure is the first failing argument's error, in the table's order.
  std::optional<std::string> first_error;
  // This order must match the readers given to the table below. For {"force":1}, both "plain" and
  // "force" fail, and the expected error is the missing "plain".
  for (const auto& error : {error_of(shell::read_argument(shell::Text{"plain"}, call)),
                            error_of(shell::read_argument(shell::OptionalBool{"force"}, call)),
                            error_of(shell::read_argument(shell::TextList{"identifiers"}, call))}) {
    if (!first_error && !error.empty()) first_error = error;
  }
  int ran = 0;
  shell::CommandTable table({shell::inline_command(
      kCommand, [&ran](std::string_view, std::optional<bool>, const std::vector<std::string>&) { ++ran; },
      shell::Text{"plain"}, shell::OptionalBool{"force"}, shell::TextList{"identifiers"})});
  auto answers = std::make_shared<fuzz::RecordedAnswers>();
  host::CommandCall routed{std::string(kCommand), std::string(text), "main", host::Responder(answers)};
  // The call carries the raw text, so routing parses it afresh. It must report the command as
  // handled even when an argument is bad.
  check(table.route(app, routed));
  check(answers->count == 1 && routed.responder.answered());
  // The handler runs once on success and not at all after a failed argument.
  check(answers->ok == !first_error.has_value() && ran == (first_error ? 0 : 1));
  if (first_error) check(answers->payload == *first_error);
  return 0;
}
