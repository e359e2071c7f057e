/* The floor of a start and of a command round trip: the smallest program on the same libraries that does
 * what the application does up to its first command answer, and that moves a command's bytes the way the
 * application's channel does. One GTK window with one web view, a page served from a custom scheme (its
 * data kept in the home, as every start of the application keeps it), and the page's calls answered by a
 * second, CORS-enabled scheme of another origin, as the application's command channel is; nothing else
 * (no settings, no filter, no menu, no secrets, no helper process). It accepts a WebDriver session, like
 * the test build started with --automation, so that the bench scripts time both the same way.
 *
 * The channel scheme answers every POST with "null", except "bareipc://localhost/echo?n=N": that one reads
 * the whole body and answers a JSON string of exactly N bytes, so that bench/command_roundtrip.py can move
 * the bytes of a command and of its answer through the engine with no work behind them. "/theme-boot.js"
 * on the page scheme is a small script of the application's size, the tiny page-file fetch.
 *
 * With --pages DIR it serves the files of DIR instead (the application's web/ folder: the same page the
 * application starts with), gives that page a command bridge of the same shape as the application's
 * (`__BRIMLA__.invoke`, a POST to the channel scheme whose answer is read as JSON) and answers every call
 * with "null", so that a start can be set against the same page with nothing of the shell behind it. With
 * --document-viewer as well, the web context keeps no dead resources and no disk cache, as the
 * application's does. With --sandbox the web process runs in the engine's sandbox, as the application's
 * does wherever the sandbox can run.
 *
 * Build: part of bench/ (target brimla_bare_window). Not part of the product. */
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head><body><p>bare</p>"
    "<script>fetch('bareipc://localhost/command', {method: 'POST', body: '{}'}).then((r) => r.text())"
    ".then(() => performance.mark('first-command-answered'));</script></body></html>";

/* As long as the application's own /theme-boot.js. */
#define TINY_SIZE 471

/* The largest echo answer: room for a 1 MiB seal's blob with its quotes, and more. */
#define ECHO_MAX (8u << 20)

static const char kBridge[] =
    "window.__BRIMLA__ = Object.freeze({invoke: async (name, args) => {"
    "const response = await fetch('bareipc://localhost/' + String(name), {method: 'POST',"
    "body: JSON.stringify(args === undefined ? {} : args), cache: 'no-store', credentials: 'omit'});"
    "const text = await response.text(); let value; try { value = JSON.parse(text); } catch (e) { value = text; }"
    "if (response.ok) return value; throw value; }});";

static GtkWidget* window;
static const char* pages;
static WebKitWebView* view;
static char tiny[TINY_SIZE + 1];
static char* echo;

static void answer(WebKitURISchemeRequest* request, const char* body, gsize size, const char* type,
                   gboolean cross_origin) {
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, type);
  if (cross_origin) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bare://localhost");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static const char* content_type(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html";
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".css")) return "text/css";
  return "application/octet-stream";
}

/* A file of the --pages folder; "/" and names without a file serve its index.html. */
static void serve_file(WebKitURISchemeRequest* request, const char* path) {
  char* name = g_build_filename(pages, path, NULL);
  gchar* data = NULL;
  gsize size = 0;
  if (!g_file_test(name, G_FILE_TEST_IS_REGULAR) || !g_file_get_contents(name, &data, &size, NULL)) {
    g_free(name);
    name = g_build_filename(pages, "index.html", NULL);
    path = "/index.html";
    g_file_get_contents(name, &data, &size, NULL);
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data != NULL ? data : g_strdup(""), (gssize)size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_free(name);
}

static void serve_page(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (pages != NULL) {
    serve_file(request, path);
    return;
  }
  if (g_strcmp0(path, "/theme-boot.js") == 0) {
    answer(request, tiny, TINY_SIZE, "text/javascript", FALSE);
  } else {
    answer(request, kPage, strlen(kPage), "text/html", FALSE);
  }
}

/* Reads the whole request body and drops it: the engine's cost of handing it over, nothing more. */
static void drain_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == NULL) return;
  static char buffer[65536];
  while (g_input_stream_read(stream, buffer, sizeof buffer, NULL, NULL) > 0) {
  }
  g_object_unref(stream);
}

static void serve_channel(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  drain_body(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* query = strstr(uri, "/echo?n=");
  gsize size = query != NULL ? (gsize)strtoull(query + 8, NULL, 10) : 0;
  if (query == NULL || size < 2 || size > ECHO_MAX) {
    answer(request, "null", 4, "application/json", TRUE);
    return;
  }
  /* A JSON string of `size` bytes: the quotes around the same filler every time. */
  echo[size - 1] = '"';
  answer(request, echo, size, "application/json", TRUE);
  echo[size - 1] = 'A';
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
  gboolean document_viewer = FALSE;
  gboolean sandbox = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--pages") == 0 && i + 1 < argc) pages = argv[++i];
    if (strcmp(argv[i], "--document-viewer") == 0) document_viewer = TRUE;
    if (strcmp(argv[i], "--sandbox") == 0) sandbox = TRUE;
  }
  memset(tiny, ' ', TINY_SIZE);
  memcpy(tiny, "void 0;", 7);
  echo = malloc(ECHO_MAX);
  if (echo == NULL) return 1;
  memset(echo, 'A', ECHO_MAX);
  echo[0] = '"';

  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* const* scheme = (const char* const[]){"bare", "bareipc", NULL}; *scheme != NULL; ++scheme) {
    webkit_security_manager_register_uri_scheme_as_secure(security, *scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, *scheme);
  }
  webkit_web_context_register_uri_scheme(context, "bare", serve_page, NULL, NULL);
  webkit_web_context_register_uri_scheme(context, "bareipc", serve_channel, NULL, NULL);
  if (document_viewer) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_sandbox_enabled(context, sandbox);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (pages != NULL) {
    WebKitUserScript* bridge = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", TRUE, NULL));
  g_object_unref(content);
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
