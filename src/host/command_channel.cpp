// The command channel: the page POSTs to ipc://localhost/<command> with the JSON arguments as the body.
// Every call passes the access check before any command code sees it.
#include <fmt/format.h>
#include <libsoup/soup.h>

#include "base/json.h"
#include "base/secure.h"
#include "host/event_operations.h"
#include "host/gtk_host.h"

namespace host {
namespace {

const std::vector<std::pair<std::string, std::string>>& answer_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", std::string(kInternalOrigin)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
  };
  return headers;
}

// Answers one call. The answer is queued to the UI thread, from whichever thread the command ends on.
class RequestSink final : public Responder::Sink {
 public:
  RequestSink(GtkApp& app, WebKitURISchemeRequest* request) : app_(app), request_(request) {
    g_object_ref(request_);
  }
  ~RequestSink() override {
    if (request_ != nullptr) g_object_unref(request_);
  }

  void deliver(bool ok, std::string payload) override {
    // An error is a text; the page receives it as a JSON string.
    std::string body = ok ? std::move(payload) : base::to_json_text(base::Json(std::move(payload)));
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    auto shared = std::make_shared<std::string>(std::move(body));
    app_.post([request, ok, shared] {
      // Answers carry opened plain text and tokens: the engine's copy is its own, ours is zeroed when
      // the engine lets it go.
      finish_request(request, ok ? 200 : 400, "application/json; charset=utf-8", answer_headers(),
                     std::move(*shared), BodyWipe::zero_on_release);
      g_object_unref(request);
    });
  }

 private:
  GtkApp& app_;
  WebKitURISchemeRequest* request_;
};

// Reads the body straight into its own block, which doubles when full (the engine hands over as much as
// each read asks for), up to `limit` bytes. Bodies carry page data and secrets: a grown-out block is zeroed
// before it is freed.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, gsize limit) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (stream == nullptr) return body;
  body.reserve(std::min<gsize>(4096, limit));
  for (;;) {
    std::size_t room = std::min<std::size_t>(body.capacity(), limit);
    if (body.size() == room) {
      if (room == limit) {
        // Full: one byte more is one too many.
        char probe;
        if (g_input_stream_read(stream, &probe, 1, nullptr, nullptr) == 0) break;
        g_object_unref(stream);
        base::zeroize_string(body);
        return std::nullopt;
      }
      base::reserve_wiping(body, std::min<std::size_t>(body.capacity() * 2, limit));
      room = std::min<std::size_t>(body.capacity(), limit);
    }
    gssize n = 0;
    const std::size_t size = body.size();
    body.resize_and_overwrite(room, [&](char* data, std::size_t) {
      n = g_input_stream_read(stream, data + size, room - size, nullptr, nullptr);
      return size + static_cast<std::size_t>(std::max<gssize>(n, 0));
    });
    if (n < 0) {
      g_object_unref(stream);
      base::zeroize_string(body);
      return std::nullopt;
    }
    if (n == 0) break;
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

void serve_command_request(GtkApp& app, WebKitURISchemeRequest* request) {
  Responder responder(std::make_shared<RequestSink>(app, request));

  // The address as the engine sent it: a URI parser would decode escapes of unreserved characters.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  ChannelAddress address = channel_address(uri != nullptr ? uri : "");
  std::string name(address.command);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  WebWindow* window = app.window_for_view(webkit_uri_scheme_request_get_web_view(request));
  std::string label = window != nullptr ? window->label() : "";

  // The engine sets Origin and page script cannot forge it. The engine also runs this handler for
  // requests whose answer the page could not read (other frames, no-cors requests, images), so a call
  // without our exact origin is refused here, before anything runs.
  ChannelRequest check{.host = address.host,
                       .method = method != nullptr ? method : "",
                       .origin = origin,
                       .window_label = label,
                       .command = name,
                       .top_document = window != nullptr ? std::string_view(window->committed_uri()) : ""};
  if (!channel_request_allowed(app.config().context, check)) return responder.reject(fmt::format("Command {} not allowed by ACL", name));

  auto body = read_body(request, app.config().max_command_body);
  if (!body) return responder.reject(fmt::format("invalid args for command `{}`: request too large", name));
  if (std::string_view(name).starts_with(kEventOperationPrefix)) {
    return run_event_operation(app, std::string_view(name).substr(kEventOperationPrefix.size()), *body,
                               std::move(responder));
  }
  CommandCall call{.name = name, .args = std::move(*body), .window_label = label, .responder = std::move(responder)};
  bool handled = app.config().invoke_handler && app.config().invoke_handler(app, call);
  if (!handled) call.responder.reject(fmt::format("Command {} not found", call.name));
}

}  // namespace host
