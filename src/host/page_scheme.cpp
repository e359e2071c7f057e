#include <libsoup/soup.h>

#include "base/secure.h"
#include "host/gtk_host.h"

namespace host {
namespace {

// The page gets a failed load, not a response with a status code.
void fail_request(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                    BodyWipe wipe) {
  auto* owned = new std::string(std::move(body));
  GDestroyNotify release = [](gpointer data) { delete static_cast<std::string*>(data); };
  if (wipe == BodyWipe::zero_on_release) {
    release = [](gpointer data) {
      auto* text = static_cast<std::string*>(data);
      base::zeroize_string(*text);
      delete text;
    };
  }
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), release, owned);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The page sees only the headers in this map: the content type must be in it too.
  SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(map, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(map, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, map);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_page_request(GtkApp& app, WebKitURISchemeRequest* request) {
  // Percent escapes stay as they are: "/a%20b" reaches `serve_page` in that form. The query is not
  // passed on.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return fail_request(request, "malformed address");
  // An address may have no host, and a std::string cannot be built from null. Both parts are
  // copied before `uri` is released.
  std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  if (host != "localhost" || !app.config().context.serve_page) return fail_request(request, "no such page");
  auto response = app.config().context.serve_page(path);
  if (!response) return fail_request(request, "no such page");
  finish_request(request, response->status, response->content_type, response->headers, std::move(response->body));
}

}  // namespace host
