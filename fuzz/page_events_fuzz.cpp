// The page's event operations with any operation name and argument text. Each call is answered once; an
// emitted event reaches only the window it names, as one script whose event name and payload read back
// as the JSON the page sent (the payload as a string literal the page parses), so no argument can add
// script of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "host/app.h"
#include "host/event_operations.h"
#include "recorded_answers.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A window that only keeps the scripts it is asked to run.
class ScriptWindow final : public host::Window {
 public:
  explicit ScriptWindow(std::string label) : label_(std::move(label)) {}
  std::vector<std::string> scripts;
  const std::string& label() const override { return label_; }
  std::expected<void, std::string> eval(std::string script) override {
    scripts.push_back(std::move(script));
    return {};
  }
  void eval_in_internal_page(std::string script, std::move_only_function<void(bool)> done) override {
    scripts.push_back(std::move(script));
    done(true);
  }
  void show() override {}
  void hide() override {}
  host::Theme system_theme() const override { return host::Theme::light; }
  void set_background(host::Rgba) override {}
  void set_title_bar_colours(host::Rgba, host::Rgba) override {}
  void set_webview_background(host::Rgba) override {}
  double zoom() const override { return 1; }
  void set_zoom(double) override {}
  void reload() override {}
  bool apply_hardened_settings() override { return true; }
  std::expected<void, std::string> set_menu(const host::MenuModel&) override { return {}; }
  const host::MenuModel* menu() const override { return nullptr; }
  bool set_menu_item_enabled(host::MenuItemPosition, bool) override { return false; }
  bool set_menu_item_label(host::MenuItemPosition, std::string) override { return false; }
  std::optional<double> scale_factor() const override { return 1; }
  std::optional<host::Point> outer_position() const override { return std::nullopt; }
  std::optional<host::Size> inner_size() const override { return std::nullopt; }
  std::vector<host::Monitor> monitors() const override { return {}; }
  void set_inner_size(double, double) override {}
  void move_to(double, double) override {}
  void centre() override {}
  bool is_minimized() const override { return false; }
  bool is_maximized() const override { return false; }
  bool is_fullscreen() const override { return false; }
  void restore() override {}
  void focus() override {}
  std::optional<bool> has_focus() const override { return false; }
  void clear_web_storage(std::function<void(bool)> done) override { done(false); }

 private:
  std::string label_;
};

class TwoWindows final : public host::App {
 public:
  ScriptWindow main{"main"}, other{"other"};
  host::Window* find_window(std::string_view label) override {
    if (label == "main") return &main;
    if (label == "other") return &other;
    return nullptr;
  }
  std::expected<host::Window*, std::string> create_window(host::WebViewSpec) override {
    return std::unexpected(std::string("no windows"));
  }
  void post(std::function<void()> task) override { task(); }
  void exit(int) override {}
};

constexpr std::string_view kScriptStart = "window.__BRIMLA__.event.deliver(";

// The first member named `key` that is a string, as the operations read it.
const base::Json* first_member(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void check_script(const std::string& script, const base::Json& args) {
  check(script.starts_with(kScriptStart) && script.ends_with(")"));
  std::string_view inner(script);
  inner.remove_prefix(kScriptStart.size());
  inner.remove_suffix(1);
  // The event name as one JSON string, then the payload as data: a string literal holding its JSON
  // text (null when none was sent), which the page parses.
  const std::string event = base::to_json_text(base::Json(first_member(args, "event")->get<std::string>()));
  check(inner.starts_with(event) && inner.size() > event.size() && inner[event.size()] == ',');
  std::string_view value = inner.substr(event.size() + 1);
  constexpr std::string_view kParse = "JSON.parse(";
  check(value.starts_with(kParse) && value.ends_with(")"));
  value.remove_prefix(kParse.size());
  value.remove_suffix(1);
  auto literal = base::parse_json(value);
  check(literal.has_value() && literal->is_string());
  auto payload = base::parse_json(literal->get<std::string>());
  check(payload.has_value());
  const base::Json* sent = first_member(args, "payload");
  check(*payload == (sent != nullptr ? *sent : base::Json(nullptr)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The operation name runs to the first line feed; the rest is the argument text.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string_view operation = input.substr(0, split);
  const std::string_view body = input.substr(split + 1);

  TwoWindows app;
  auto answers = std::make_shared<fuzz::RecordedAnswers>();
  host::run_event_operation(app, operation, body, host::Responder(answers));
  check(answers->count == 1);

  const auto args = base::parse_json(body.empty() ? std::string_view("{}") : body);
  const bool object = args && args->is_object();
  const base::Json* event = object ? first_member(*args, "event") : nullptr;
  const bool has_event = event != nullptr && event->is_string();
  const bool known =
      operation == "listen" || operation == "unlisten" || operation == "emit" || operation == "emit_to";
  const bool emits = operation == "emit" || operation == "emit_to";

  if (!object) {
    check(!answers->ok);
  } else if (!known) {
    check(!answers->ok &&
          answers->payload == "Command plugin:event|" + std::string(operation) + " not found");
  } else if (operation == "unlisten") {
    check(answers->ok && answers->payload == "null");
  } else if (!has_event) {
    check(!answers->ok && answers->payload.starts_with("invalid args `event` for command `plugin:event|"));
  } else if (operation == "listen") {
    check(answers->ok && !answers->payload.empty() &&
          answers->payload.find_first_not_of("0123456789") == std::string::npos);
  } else {
    // An emit is answered null once delivered, and an error when no window has that label.
    check(answers->ok ? answers->payload == "null" : answers->payload.starts_with("event not delivered"));
  }

  // Only an accepted emit runs script, and only in the window it is addressed to.
  std::string target;
  if (emits && object && has_event) {
    target = "main";
    if (operation == "emit_to") {
      const base::Json* named = first_member(*args, "target");
      target = named != nullptr && named->is_string() ? named->get<std::string>() : "";
    }
    check(answers->ok == (target == "main" || target == "other"));
  }
  check(app.main.scripts.size() == (target == "main" ? 1u : 0u));
  check(app.other.scripts.size() == (target == "other" ? 1u : 0u));
  for (const auto* window : {&app.main, &app.other}) {
    for (const auto& script : window->scripts) check_script(script, *args);
  }
  return 0;
}
