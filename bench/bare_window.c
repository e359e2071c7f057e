/* The floor of a start: the smallest program on the same libraries that does what the application's
 * start does up to its first command answer. One GTK window with one web view, a page served from a
 * custom scheme (its data kept in the home, as every start of the application keeps it), and the page's first call answered by the same scheme; nothing else (no settings, no
 * filter, no menu, no secrets, no helper process). It accepts a WebDriver session, like the test build
 * started with --automation, so that bench/start_to_first_command.py times both the same way.
 *
 * Build: part of bench/ (target brimla_bare_window). Not part of the product. */
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head><body><p>bare</p>"
    "<script>fetch('bare://localhost/command', {method: 'POST', body: '{}'}).then((r) => r.text())"
    ".then(() => performance.mark('first-command-answered'));</script></body></html>";

static GtkWidget* window;
static WebKitWebView* view;

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const gboolean command = g_strcmp0(path, "/command") == 0;
  const char* body = command ? "null" : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)strlen(body), NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)strlen(body));
  webkit_uri_scheme_response_set_content_type(response, command ? "application/json" : "text/html");
  if (command) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bare://localhost");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static WebKitWebView* automation_view(WebKitAutomationSession* session, gpointer unused) {
  (void)session;
  (void)unused;
  return view;
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer unused) {
  (void)context;
  (void)unused;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "brimla");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), NULL);
}

static void view_closed(WebKitWebView* closed, gpointer unused) {
  (void)closed;
  (void)unused;
  gtk_widget_destroy(window);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "is-controlled-by-automation", TRUE, NULL));
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "close", G_CALLBACK(view_closed), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_main();
  return 0;
}
