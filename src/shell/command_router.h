// The command router's machinery: a table of commands, each a plain function with typed parameters;
// the argument reader that turns the call's JSON object into those parameters; and the two ways a
// body runs, inline on the UI thread or as a task on the asynchronous run time. Every call is answered
// exactly once.
//
// A table entry names the command, its body and its arguments in the body's parameter order:
//
//   inline_command("vault_seal", vault_seal, Text{"plain"}, Text{"label"}),
//   task_command("vault_unlock", vault_unlock, Text{"reason"}),
//   inline_command<AnswerForm::json_text>("app_settings", app_settings),
//
// Argument kinds and the parameter each gives:
//   Text            std::string (a body may take std::string_view)
//   TextView        std::string_view of the text inside the call's object, which lives (and is zeroed
//                   after) the whole call: no copy of a text of megabytes for a body that only reads it
//   Bool            bool
//   OptionalText    std::optional<std::string>   absent or null: not given
//   OptionalBool    std::optional<bool>          absent or null: not given
//   TextList        std::vector<std::string>
//   JsonValue       const base::Json&            a record that the body reads with its own reader
//   CallingWindow   host::Window*                the web-view window that made the call, or nullptr
//
// A body answers one of: void (null); bool; std::string (a text, sent as a JSON string; with
// AnswerForm::json_text the body's compact JSON, sent as it is); base::Json; std::vector<std::string>;
// std::optional of these (nothing is null); or std::expected of these (or of void) with an error text.
// A task body answers the same, or asio::awaitable of the same when it awaits (a blocking job, a
// transfer); a plain task body runs on a task worker. Bodies never throw: an exception that escapes one
// ends the process.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/json.h"
#include "base/runtime.h"
#include "base/secure.h"
#include "host/app.h"
#include "state/argument_error.h"

namespace shell {

struct Text {
  std::string_view key;
};
struct TextView {
  std::string_view key;
};
struct Bool {
  std::string_view key;
};
struct OptionalText {
  std::string_view key;
};
struct OptionalBool {
  std::string_view key;
};
struct TextList {
  std::string_view key;
};
struct JsonValue {
  std::string_view key;
};
struct CallingWindow {};

// What the arguments of one call are read from.
struct CallArguments {
  std::string_view command;
  const base::Json& object;
  host::App& app;
  std::string_view window_label;
};

using state::argument_error;

// The call's argument text as an object; an empty text is the empty object. Anything but one JSON
// object is refused for every command, before any argument is read.
std::expected<base::Json, std::string> parse_call_arguments(std::string_view command, std::string_view text);

std::expected<std::string, std::string> read_argument(const Text& spec, const CallArguments& call);
std::expected<std::string_view, std::string> read_argument(const TextView& spec, const CallArguments& call);
std::expected<bool, std::string> read_argument(const Bool& spec, const CallArguments& call);
std::expected<std::optional<std::string>, std::string> read_argument(const OptionalText& spec,
                                                                     const CallArguments& call);
std::expected<std::optional<bool>, std::string> read_argument(const OptionalBool& spec,
                                                              const CallArguments& call);
std::expected<std::vector<std::string>, std::string> read_argument(const TextList& spec,
                                                                   const CallArguments& call);
std::expected<std::reference_wrapper<const base::Json>, std::string> read_argument(const JsonValue& spec,
                                                                                   const CallArguments& call);
std::expected<host::Window*, std::string> read_argument(const CallingWindow& spec, const CallArguments& call);

enum class AnswerForm {
  value,      // std::string answers are texts
  json_text,  // std::string answers are compact JSON that the body wrote with its record's writer
};

// One answer: the JSON text of the value, or the error text.
struct CommandOutcome {
  bool ok = true;
  std::string payload;
};

// A text answer as a JSON string. The body's text is overwritten once it is encoded: text answers
// carry tokens.
std::string text_answer(std::string&& text);

// Everything a call's arguments were held in is zeroed when the call is done with it: the argument text,
// the parsed object and the values handed to the body. Arguments carry page data and secrets (the
// plain text of `vault_seal`), and a freed block keeps what it held.
void wipe_argument(std::string& value);
void wipe_argument(std::optional<std::string>& value);
void wipe_argument(std::vector<std::string>& value);
template <class T>
void wipe_argument(T&) {}

// Holds the state of one call and zeroes it on every way out.
struct CallWipe {
  std::string& text;
  base::Json& object;
  ~CallWipe() {
    base::zeroize_string(text);
    base::zeroize_json(object);
  }
};

// One row of the table: the command's name and what runs a call of it.
struct CommandEntry {
  std::string_view name;
  std::function<void(host::App&, host::CommandCall&)> run;
};

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandEntry> entries);

  // Runs the call when the table has its name (exact, case-sensitive) and answers true; false leaves
  // the call unanswered for the host to report.
  bool route(host::App& app, host::CommandCall& call) const;
  std::vector<std::string_view> names() const;

 private:
  std::vector<CommandEntry> entries_;  // sorted by name
};

namespace router_detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, std::string>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Spec>
using ArgumentValue = typename decltype(read_argument(std::declval<const Spec&>(),
                                                      std::declval<const CallArguments&>()))::value_type;

template <AnswerForm Form, class T>
std::string encode(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, std::string>) {
    if constexpr (Form == AnswerForm::json_text) {
      return std::move(value);
    } else {
      return text_answer(std::move(value));
    }
  } else if constexpr (std::is_same_v<V, base::Json>) {
    return base::to_json_text(value);
  } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
    return base::to_json_text(base::Json(value));
  } else if constexpr (IsOptional<V>::value) {
    return value ? encode<Form>(std::move(*value)) : std::string("null");
  } else {
    static_assert(sizeof(V) == 0, "a command body answers a type the router cannot write");
  }
}

template <AnswerForm Form, class R>
CommandOutcome outcome_of(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (IsExpected<V>::value) {
    if (!result) return {false, std::move(result.error())};
    if constexpr (std::is_void_v<typename V::value_type>) {
      return {true, "null"};
    } else {
      return {true, encode<Form>(std::move(*result))};
    }
  } else {
    return {true, encode<Form>(std::forward<R>(result))};
  }
}

inline void deliver(host::Responder& responder, CommandOutcome outcome) {
  if (outcome.ok) {
    responder.resolve(std::move(outcome.payload));
  } else {
    responder.reject(std::move(outcome.payload));
  }
}

template <class Slot, class Spec>
bool read_into(Slot& slot, const Spec& spec, const CallArguments& call, std::string& error) {
  auto value = read_argument(spec, call);
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  slot.emplace(std::move(*value));
  return true;
}

// Reads the arguments one at a time in the table's order; the first failure ends the reading.
template <class... Specs, std::size_t... I>
std::expected<std::tuple<ArgumentValue<Specs>...>, std::string> read_arguments(
    const CallArguments& call, const std::tuple<Specs...>& specs, std::index_sequence<I...>) {
  std::tuple<std::optional<ArgumentValue<Specs>>...> slots;
  std::string error;
  bool ok = (read_into(std::get<I>(slots), std::get<I>(specs), call, error) && ...);
  if (!ok) return std::unexpected(std::move(error));
  return std::tuple<ArgumentValue<Specs>...>(std::move(*std::get<I>(slots))...);
}

template <class... Specs>
auto read_arguments(const CallArguments& call, const std::tuple<Specs...>& specs) {
  return read_arguments(call, specs, std::index_sequence_for<Specs...>{});
}

// Zeroes what the body left of its arguments: the values it took by view, and what a moved-from value
// still holds.
template <class... T>
struct ValuesWipe {
  std::tuple<T...>& values;
  ~ValuesWipe() {
    std::apply([](auto&... value) { (wipe_argument(value), ...); }, values);
  }
};

template <AnswerForm Form, class F, class... T>
CommandOutcome run_inline_body(const F& body, std::tuple<T...>& values) {
  ValuesWipe<T...> wipe{values};
  using R = decltype(std::apply(body, std::move(values)));
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::move(values));
    return {true, "null"};
  } else {
    return outcome_of<Form>(std::apply(body, std::move(values)));
  }
}

template <class T>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {
  using type = T;
};

// The whole life of one task command. Its parameters live in the coroutine's frame, so the body's
// arguments (which may be views into them) stay valid until the body has finished.
template <AnswerForm Form, class F, class... Specs>
asio::awaitable<void> run_task_command(F body, std::tuple<Specs...> specs, host::App* app, std::string name,
                                       std::string args, std::string window_label,
                                       host::Responder responder) {
  auto object = parse_call_arguments(name, args);
  if (!object) {
    base::zeroize_string(args);
    responder.reject(std::move(object.error()));
    co_return;
  }
  CallWipe wipe{args, *object};
  const CallArguments call{name, *object, *app, window_label};
  auto values = read_arguments(call, specs);
  if (!values) {
    responder.reject(std::move(values.error()));
    co_return;
  }
  if constexpr (IsAwaitable<decltype(std::apply(body, std::move(*values)))>::value) {
    ValuesWipe values_wipe{*values};
    auto task = std::apply(body, std::move(*values));
    using R = typename IsAwaitable<decltype(task)>::type;
    if constexpr (std::is_void_v<R>) {
      co_await std::move(task);
      responder.resolve("null");
    } else {
      R result = co_await std::move(task);
      deliver(responder, outcome_of<Form>(std::move(result)));
    }
  } else {
    // A plain body runs on the task worker itself.
    deliver(responder, run_inline_body<Form>(body, *values));
  }
}

}  // namespace router_detail

// A command that runs to its end on the calling (UI) thread and answers before the router returns.
template <AnswerForm Form = AnswerForm::value, class F, class... Specs>
CommandEntry inline_command(std::string_view name, F body, Specs... specs) {
  return {name, [body = std::move(body), specs = std::tuple<Specs...>(specs...)](host::App& app,
                                                                                 host::CommandCall& call) {
            auto object = parse_call_arguments(call.name, call.args);
            if (!object) {
              base::zeroize_string(call.args);
              return call.responder.reject(std::move(object.error()));
            }
            CallWipe wipe{call.args, *object};
            const CallArguments source{call.name, *object, app, call.window_label};
            auto values = router_detail::read_arguments(source, specs);
            if (!values) return call.responder.reject(std::move(values.error()));
            router_detail::deliver(call.responder, router_detail::run_inline_body<Form>(body, *values));
          }};
}

// A command that moves to the asynchronous run time: the router returns at once, and the task reads
// the arguments, runs or awaits the body and answers.
template <AnswerForm Form = AnswerForm::value, class F, class... Specs>
CommandEntry task_command(std::string_view name, F body, Specs... specs) {
  return {name, [body = std::move(body), specs = std::tuple<Specs...>(specs...)](host::App& app,
                                                                                 host::CommandCall& call) {
            base::spawn_task(router_detail::run_task_command<Form>(
                body, specs, &app, std::move(call.name), std::move(call.args), std::move(call.window_label),
                std::move(call.responder)));
          }};
}

}  // namespace shell
