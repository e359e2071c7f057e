/*
 * Parses the argument text once, then picks a branch by operation name, and each branch settles
 * the call through the one responder. Listening and unlistening are answered on the spot, with a
 * counter as the only state kept here. Emitting builds a script, finds the target window and hands
 * the responder on to the evaluation callback, which answers later.
 */
#include "host/event_operations.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/json.h"

namespace host {

void run_event_operation(App& app, std::string_view operation, std::string_view body, Responder responder) {
  // One counter for the whole process, atomic so that calls from different windows or threads
  // never share an id; the page keys its listener map by it.
  static std::atomic<std::uint64_t> next_listener{1};
  auto args = base::parse_json(body.empty() ? std::string_view("{}") : body);
  if (!args || !args->is_object()) return responder.reject("invalid args for " + std::string(operation));
  // Nothing for a missing key or a non-string value; an empty string counts as present.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args->find(key);
    if (it == args->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (operation == "listen") {
    if (!text("event")) return responder.reject("invalid args `event` for command `plugin:event|listen`");
    return responder.resolve(std::to_string(next_listener.fetch_add(1)));
  }
  if (operation == "unlisten") return responder.resolve("null");
  if (operation == "emit" || operation == "emit_to") {
    auto event = text("event");
    if (!event)
      return responder.reject(fmt::format("invalid args `event` for command `plugin:event|{}`", operation));
    // A plain emit goes to "main" whichever window called.
    std::string target = operation == "emit_to" ? text("target").value_or("") : "main";
    // The payload reaches the listeners as data the page parses, never as script of its own.
    auto payload = args->find("payload");
    std::string script =
        fmt::format("window.__BRIMLA__.event.deliver({},{})", base::to_json_text(base::Json(*event)),
                    base::json_script_value(payload == args->end() ? base::Json() : *payload));
    Window* window = app.find_window(target);
    if (window == nullptr) return responder.reject("event not delivered: no window " + target);
    // Answered once the page ran the delivery: an event that did not reach the page is an error.
    window->eval_in_internal_page(std::move(script),
                                  [responder = std::move(responder)](bool delivered) mutable {
                                    // Also true when no listener matched or one threw, as the
                                    // page's deliver catches handler errors.
                                    if (delivered) {
                                      responder.resolve("null");
                                    } else {
                                      responder.reject("event not delivered");
                                    }
                                  });
    // The responder has been moved into the callback, so control must not reach the reject below.
    return;
  }
  responder.reject(fmt::format("Command plugin:event|{} not found", operation));
}

}  // namespace host
