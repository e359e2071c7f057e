#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <fmt/format.h>

#include "host/gtk_host.h"

namespace host {
namespace {

// The one application of the process; signal callbacks and posted tasks reach it through this.
GtkApp* the_app = nullptr;

// Compiled content filters are kept in the filter store under this prefix and their rules' digest.
constexpr std::string_view kFilterPrefix = "allowed-hosts-";

// Carries one std::function through GLib's untyped callback pointer: post allocates it, run_posted
// calls it and free_posted deletes it.
struct PostedTask {
  std::function<void()> run;
};

// G_SOURCE_REMOVE makes the task run once; otherwise the idle source would call it again on every
// pass of the loop.
gboolean run_posted(gpointer data) {
  static_cast<PostedTask*>(data)->run();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the task ran, so its captures are
// released either way.
void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

// The system's light or dark preference: the desktop's colour scheme when it says one, else the theme.
Theme current_system_theme() {
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    // g_settings_new aborts the program on a missing schema, and reading a missing key does too,
    // so both are looked up first. TRUE also searches the parent schema sources.
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      bool has_key = g_settings_schema_has_key(schema, "color-scheme");
      g_settings_schema_unref(schema);
      if (has_key) {
        GRef<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
        gchar* scheme = g_settings_get_string(settings.get(), "color-scheme");
        bool dark = g_strcmp0(scheme, "prefer-dark") == 0;
        bool light = g_strcmp0(scheme, "prefer-light") == 0;
        g_free(scheme);
        // Any other value, such as "default", states no preference and falls through to the theme
        // check.
        if (dark) return Theme::dark;
        if (light) return Theme::light;
      }
    }
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return Theme::light;
  gchar* name = nullptr;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  std::string theme = name != nullptr ? name : "";
  g_free(name);
  for (auto& c : theme) c = static_cast<char>(g_ascii_tolower(c));
  // The name is lower-cased by now: "Adwaita-dark" matches the suffix and "Adwaita:dark" the
  // variant mark, while "Darkly" matches neither and counts as light unless the dark preference is
  // set.
  bool dark = prefer_dark || theme.ends_with("-dark") || theme.find(":dark") != std::string::npos;
  return dark ? Theme::dark : Theme::light;
}

// CSS takes the colour channels as 0 to 255 but alpha as a fraction, so an alpha of 128 is written
// as 0.502.
std::string css_colour(Rgba c) {
  char text[32];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.3f)", c.r, c.g, c.b, c.a / 255.0);
  return text;
}

// GDK wants every channel as a fraction from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
GdkRGBA gdk_colour(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// The data is the raw pointer that create_window connected. windows_ owns the object, and
// on_destroy detaches it without erasing it, so the pointer outlives the GTK window.
WebWindow* window_of(gpointer data) { return static_cast<WebWindow*>(data); }

// The handler answers through event.prevent_default. TRUE stops GTK's default action and keeps the
// window; FALSE lets GTK destroy it, which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent event{.kind = WindowEvent::Kind::close_requested};
  the_app->window_event(*window_of(data), event);
  return event.prevent_default ? TRUE : FALSE;
}

// Serves both focus-in and focus-out; focus->in tells them apart. FALSE lets GTK's own focus
// handling go on.
gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  WindowEvent event{.kind = WindowEvent::Kind::focus_changed, .focused = focus->in != 0};
  the_app->window_event(*window_of(data), event);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  // Clears the alive flag first, so eval tasks still in the queue skip the view that is going
  // away.
  window_of(data)->detach();
  // A window that was not kept open by the close handler ends the application.
  the_app->exit(0);
}

void on_view_close(WebKitWebView*, gpointer data) {
  // The page or an automation client closed the view: treat it as the user closing the window.
  WindowEvent event{.kind = WindowEvent::Kind::close_requested};
  the_app->window_event(*window_of(data), event);
  // Nothing destroys the window by default on this signal, so it is done here. gtk_widget_destroy
  // sends no delete-event, so the handler is not asked a second time.
  if (!event.prevent_default) gtk_widget_destroy(GTK_WIDGET(window_of(data)->gtk_window()));
}

// A string without a scheme, such as the empty one on_decide_policy uses for a missing URI, gives
// a null scheme and counts as not ipc.
bool is_ipc_url(const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);  // lower-cased by GLib
  return scheme != nullptr && std::string_view(scheme) == "ipc";
}

// Navigations that no frame may make. The command channel is never a document: a navigation to it
// would run a command without the channel's access check on the caller's origin. An "about:" page
// other than a frame's own srcdoc would replace the top document without a load the rules could
// refuse; a frame that is kept from one keeps the blank document it started with.
bool refused_in_every_frame(const char* uri) {
  if (is_ipc_url(uri)) return true;
  const char* scheme = g_uri_peek_scheme(uri);
  return scheme != nullptr && std::string_view(scheme) == "about" &&
         g_ascii_strcasecmp(uri, "about:srcdoc") != 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr) uri = "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    const WebViewSpec& spec = window_of(data)->spec();
    if (spec.on_new_window) spec.on_new_window(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The engine asks here for the top frame's navigations and every frame's alike and does not say
  // which is which. A link that the top document follows was announced by it just before (see
  // kNavigationWatchScript): that one is a top-level navigation, and the shell decides it before
  // anything loads. Every other navigation goes ahead and the content filter settles it: a frame loads
  // what the content policy and the host rule let it load, the top frame only the documents the shell
  // named; a top-level load that the filter refuses fails before any request leaves, and only then is
  // the shell asked (on_load_failed). So a frame's navigation never reaches the shell's handler.
  WebWindow& window = *window_of(data);
  if (refused_in_every_frame(uri)) {
    webkit_policy_decision_ignore(decision);
  } else if (window.take_own_navigation(uri) &&
             !(window.spec().on_navigation && window.spec().on_navigation(uri))) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

// A top-level load that did not happen: the content filter refused it, or it failed on its way.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  const WebViewSpec& spec = window_of(data)->spec();
  bool show_failure = spec.on_navigation && uri != nullptr && spec.on_navigation(uri);
  return show_failure ? FALSE : TRUE;
}

void on_own_navigation(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* uri = jsc_value_to_string(value);
  window_of(data)->note_own_navigation(uri);
  g_free(uri);
}

// WebKit asks here for a view to hold a window the page opens. The address goes to on_new_window,
// as an empty string when there is none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const WebViewSpec& spec = window_of(data)->spec();
  if (spec.on_new_window) spec.on_new_window(uri != nullptr ? uri : "");
  return nullptr;  // no second window, ever
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WebWindow& window = *window_of(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(window.view());
    window.set_committed_uri(uri != nullptr ? uri : "");
    if (window.spec().on_page_load) window.spec().on_page_load(window, LoadState::started);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    std::fprintf(stderr, "brimla: page loaded\n");
    if (window.spec().on_page_load) window.spec().on_page_load(window, LoadState::finished);
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // The page's own filter decides where a menu may appear; the engine's "Inspect element" and
  // navigation items never do.
  GList* items = webkit_context_menu_get_items(menu);
  // Items are collected first because removing one changes the list being walked, which would
  // leave the iterator on a freed node.
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        drop.push_back(item);
        break;
      default:
        break;
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // TRUE suppresses the menu. One that held only Back, Forward, Stop and Reload is empty by now
  // and does not appear.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebWindow* window = view != nullptr ? the_app->window_for_view(view) : nullptr;
  // A download need not belong to a view. Without a window, a handler or a destination, FALSE
  // leaves the choice to WebKit.
  if (window == nullptr || !window->spec().on_download) return FALSE;
  auto destination = window->spec().on_download(suggested != nullptr ? suggested : "");
  if (!destination) return FALSE;
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

// The signal comes from the shared context, not from a view, so no window is passed on;
// on_decide_destination finds it from the download.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

void on_theme_setting(GObject*, GParamSpec*, gpointer) { the_app->theme_changed(); }

// A separate handler because this signal passes a key name where the notify signal passes a
// GParamSpec; both lead to a fresh reading of the theme.
void on_colour_scheme(GSettings*, gchar*, gpointer) { the_app->theme_changed(); }

struct FilterWait {
  GMainLoop* loop;
  WebKitUserContentFilter* filter = nullptr;
};

// The name the compiled filter is kept under in the store: its rules' digest. A start whose rules are
// those of an earlier start finds the compiled filter there; rules that changed make another name, so a
// compiled filter is never used for rules other than its own.
std::string filter_identifier(const std::string& rules) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                              reinterpret_cast<const guchar*>(rules.data()), rules.size());
  std::string identifier = std::string(kFilterPrefix) + digest;
  g_free(digest);
  return identifier;
}

// The filter kept under `identifier`, waited for on this thread; nothing when the store has none.
WebKitUserContentFilter* load_filter(WebKitUserContentFilterStore* store, const std::string& identifier) {
  FilterWait wait{g_main_loop_new(nullptr, FALSE)};
  webkit_user_content_filter_store_load(
      store, identifier.c_str(), nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<FilterWait*>(data);
        w->filter = webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object),
                                                                 result, nullptr);
        g_main_loop_quit(w->loop);
      },
      &wait);
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  return wait.filter;
}

// Compiles the rules into the store under `identifier`, waited for on this thread.
WebKitUserContentFilter* compile_filter(WebKitUserContentFilterStore* store, const std::string& identifier,
                                        const std::string& rules) {
  FilterWait wait{g_main_loop_new(nullptr, FALSE)};
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      store, identifier.c_str(), source, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<FilterWait*>(data);
        w->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object),
                                                                 result, nullptr);
        g_main_loop_quit(w->loop);
      },
      &wait);
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  g_bytes_unref(source);
  return wait.filter;
}

// Removes, in the background, the filters that earlier rules left in the store.
void remove_stale_filters(WebKitUserContentFilterStore* store, const std::string& current) {
  struct Stale {
    WebKitUserContentFilterStore* store;
    std::string current;
  };
  g_object_ref(store);
  webkit_user_content_filter_store_fetch_identifiers(
      store, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Stale> stale(static_cast<Stale*>(data));
        gchar** identifiers = webkit_user_content_filter_store_fetch_identifiers_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(object), result);
        for (gchar** id = identifiers; id != nullptr && *id != nullptr; ++id) {
          const std::string_view name(*id);
          if (name.starts_with(kFilterPrefix) && name != stale->current)
            // With a completion callback: without one the store was seen to leave the filter in place.
            webkit_user_content_filter_store_remove(
                stale->store, *id, nullptr,
                +[](GObject* source, GAsyncResult* removed, gpointer) {
                  (void)webkit_user_content_filter_store_remove_finish(
                      WEBKIT_USER_CONTENT_FILTER_STORE(source), removed, nullptr);
                },
                nullptr);
        }
        g_strfreev(identifiers);
        g_object_unref(stale->store);
      },
      new Stale{store, current});
}

// The compiled content filter for `rules`: the store's when it holds one for these rules, else compiled
// now (pumping the main loop meanwhile). Answers a new reference (release it with
// webkit_user_content_filter_unref), or nothing.
WebKitUserContentFilter* content_filter(WebKitUserContentFilterStore* store, const std::string& rules) {
  const std::string identifier = filter_identifier(rules);
  if (WebKitUserContentFilter* kept = load_filter(store, identifier)) return kept;
  WebKitUserContentFilter* compiled = compile_filter(store, identifier, rules);
  if (compiled != nullptr) remove_stale_filters(store, identifier);
  return compiled;
}

}  // namespace

WebWindow::WebWindow(GtkApp& app, WebViewSpec spec, WebKitWebView* view, GtkWindow* window, GtkWidget* layout)
    : app_(app), spec_(std::move(spec)), view_(view), window_(window), layout_(layout) {}

WebWindow::~WebWindow() = default;

void WebWindow::detach() { alive_->store(false); }

void WebWindow::note_own_navigation(std::string uri) {
  constexpr std::size_t kKept = 8;
  if (own_navigations_.size() == kKept) own_navigations_.pop_front();
  own_navigations_.push_back({std::move(uri), std::chrono::steady_clock::now()});
}

bool WebWindow::take_own_navigation(std::string_view uri) {
  // The engine asks about a followed link at once; an announcement older than this was a click whose
  // navigation never came.
  constexpr auto kLapse = std::chrono::seconds(2);
  auto now = std::chrono::steady_clock::now();
  std::erase_if(own_navigations_, [&](const OwnNavigation& n) { return now - n.at > kLapse; });
  auto it = std::ranges::find(own_navigations_, uri, &OwnNavigation::uri);
  if (it == own_navigations_.end()) return false;
  own_navigations_.erase(it);
  return true;
}

// Success means only that the script was queued: its result and any script error are not reported
// back.
std::expected<void, std::string> WebWindow::eval(std::string script) {
  if (!alive_->load()) return std::unexpected(std::string("window closed"));
  app_.post([view = view_, alive = alive_, script = std::move(script)] {
    // Checked again because the window may be destroyed between queuing and running. The task
    // holds its own share of the flag and does not use the WebWindow itself.
    if (!alive->load()) return;
    // The null world name selects the page's own script world, the one where the bridge object is
    // defined.
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return {};
}

void WebWindow::eval_in_internal_page(std::string script, std::move_only_function<void(bool ran)> done) {
  using Done = std::move_only_function<void(bool)>;
  auto* pending = new Done(std::move(done));
  app_.post([this, view = view_, alive = alive_, script = std::move(script), pending] {
    if (!alive->load() || !is_internal_document(committed_uri_)) {
      std::unique_ptr<Done>(pending)->operator()(false);
      return;
    }
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> callback(static_cast<Done*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          (*callback)(error == nullptr);
          g_clear_error(&error);
        },
        pending);
  });
}

void WebWindow::show() {
  if (alive_->load()) gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::hide() {
  if (alive_->load()) gtk_widget_hide(GTK_WIDGET(window_));
}

Theme WebWindow::system_theme() const { return current_system_theme(); }

// Loading replaces what the provider held before, so repeated colour changes do not pile up rules.
void WebWindow::set_css(GtkCssProvider* provider, const std::string& css) {
  gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()), nullptr);
}

void WebWindow::set_background(Rgba colour) {
  if (!alive_->load()) return;
  // The provider is made and attached on the first call only; later calls just reload its text.
  if (!window_css_) {
    window_css_.reset(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(window_css_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  set_css(window_css_.get(), "window { background-color: " + css_colour(colour) + "; }");
}

void WebWindow::set_title_bar_colours(Rgba caption, Rgba text) {
  if (!alive_->load()) return;
  GtkWidget* bar = gtk_window_get_titlebar(window_);
  if (bar == nullptr) return;
  if (!title_css_) {
    title_css_.reset(gtk_css_provider_new());
    // A provider on one widget's style context does not reach its children, and the title and
    // buttons need the colour too. It is therefore added for the whole screen, with the
    // brimla-titlebar class in the selectors limiting it to this bar.
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar), GTK_STYLE_PROVIDER(title_css_.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  std::string css = "headerbar.brimla-titlebar { background: " + css_colour(caption) + "; color: " +
                    css_colour(text) + "; border-color: " + css_colour(caption) + "; }" +
                    " headerbar.brimla-titlebar .title, headerbar.brimla-titlebar button { color: " +
                    css_colour(text) + "; }";
  set_css(title_css_.get(), css);
}

void WebWindow::set_webview_background(Rgba colour) {
  if (!alive_->load()) return;
  GdkRGBA rgba = gdk_colour(colour);
  webkit_web_view_set_background_color(view_, &rgba);
}

// A factor of 1.0 is the unzoomed size, also reported once the window is gone; 1.25 means 125
// percent.
double WebWindow::zoom() const { return alive_->load() ? webkit_web_view_get_zoom_level(view_) : 1.0; }

void WebWindow::set_zoom(double factor) {
  if (alive_->load()) webkit_web_view_set_zoom_level(view_, factor);
}

void WebWindow::reload() {
  if (alive_->load()) webkit_web_view_reload(view_);
}

// When there is no window or data manager, done(false) runs at once inside the caller; otherwise
// done runs later from the main loop.
void WebWindow::clear_web_storage(std::function<void(bool cleared)> done) {
  if (!alive_->load()) return done(false);
  WebKitWebContext* context = webkit_web_view_get_context(view_);
  WebKitWebsiteDataManager* manager =
      context != nullptr ? webkit_web_context_get_website_data_manager(context) : nullptr;
  if (manager == nullptr) return done(false);
  // The completion runs on this (the UI) thread; the function travels with it and is freed there.
  auto* pending = new std::function<void(bool)>(std::move(done));
  // Covers IndexedDB and local storage only, so cookies and cache stay. The time span of 0 means
  // data of any age.
  webkit_website_data_manager_clear(
      manager,
      static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES |
                                          WEBKIT_WEBSITE_DATA_LOCAL_STORAGE),
      0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the function allocated above, so it is freed when this callback
        // ends.
        std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        const gboolean cleared =
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        g_clear_error(&error);
        (*callback)(cleared != FALSE);
      },
      pending);
}

// Switches the listed settings off, then reads each one back; true means that all of them were
// read as off.
bool WebWindow::apply_hardened_settings() {
  if (!alive_->load()) return false;
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (settings == nullptr) return false;
  constexpr const char* kOff[] = {
      "enable-developer-extras",                 // the inspector and its key bindings
      "javascript-can-open-windows-automatically",
      "allow-file-access-from-file-urls",
      "allow-universal-access-from-file-urls",
      "allow-top-navigation-to-data-urls",
      "enable-back-forward-navigation-gestures",
      "enable-caret-browsing",
      "enable-write-console-messages-to-stdout",
  };
  for (const char* name : kOff) g_object_set(settings, name, FALSE, nullptr);
  for (const char* name : kOff) {
    // Starts as TRUE so that a property the engine does not know, which g_object_get leaves
    // untouched, counts as still on and fails the check.
    gboolean value = TRUE;
    g_object_get(settings, name, &value, nullptr);
    if (value) return false;
  }
  return true;
}

GtkApp::GtkApp(AppConfig config) : config_(std::move(config)) { the_app = this; }

GtkApp::~GtkApp() { the_app = nullptr; }

// Answers the first match or null. The windows are held by unique_ptr, so the pointer stays good
// when the vector grows. A closed window can still be found; its eval then answers "window
// closed".
Window* GtkApp::find_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

WebWindow* GtkApp::window_for_view(WebKitWebView* view) {
  std::lock_guard lock(windows_mutex_);
  for (auto& window : windows_) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
}

// Answers a copy so that callers can loop without the lock; theme_changed calls application
// handlers, which may themselves call find_window.
std::vector<WebWindow*> GtkApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<WebWindow*> all;
  for (auto& window : windows_) all.push_back(window.get());
  return all;
}

void GtkApp::menu_event(const std::string& id) {
  if (config_.on_menu_event) config_.on_menu_event(*this, MenuEvent{id});
}

void GtkApp::post(std::function<void()> task) {
  // Always queued, also from the UI thread, so a task never runs inside its caller.
  GSource* source = g_idle_source_new();
  // Idle sources start at a low priority, behind events and redraws. At the default priority a
  // busy window does not hold tasks back, and tasks run in the order they were posted.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new PostedTask{std::move(task)}, free_posted);
  // Attaching is thread-safe and wakes the loop, so post can be called from any thread; the
  // command channel's answers rely on this.
  g_source_attach(source, g_main_context_default());
  // The context holds its own reference from here on, so the local one is dropped.
  g_source_unref(source);
}

void GtkApp::exit(int code) {
  post([this, code] {
    // The first request wins. If a handler calls exit(3) and the window's destruction then asks
    // for exit(0), the code stays 3. The flag needs no lock because it is used only in tasks on
    // the UI thread.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (config_.on_run_event) config_.on_run_event(*this, RunEvent::exit_requested, exit_code_);
    // Ends gtk_main, after which run sends the final exit event; tasks still queued at that point
    // do not run.
    gtk_main_quit();
  });
}

int GtkApp::run() {
  gtk_main();
  if (config_.on_run_event) config_.on_run_event(*this, RunEvent::exit, exit_code_);
  return exit_code_;
}

// The event is passed by reference so that on_delete and on_view_close can read the handler's
// prevent_default afterwards.
void GtkApp::window_event(WebWindow& window, WindowEvent& event) {
  if (config_.on_window_event) config_.on_window_event(window, event);
}

void GtkApp::theme_changed() {
  Theme theme = current_system_theme();
  for (WebWindow* window : windows()) {
    // A new event for each window, so what one handler writes into it does not reach the next.
    WindowEvent event{.kind = WindowEvent::Kind::theme_changed, .theme = theme};
    window_event(*window, event);
  }
}

// WebKit calls a plain function, so web_context registers this static one with the GtkApp as its
// user data.
void GtkApp::handle_page_request(WebKitURISchemeRequest* request, gpointer self) {
  serve_page_request(*static_cast<GtkApp*>(self), request);
}

void GtkApp::handle_command_request(WebKitURISchemeRequest* request, gpointer self) {
  serve_command_request(*static_cast<GtkApp*>(self), request);
}

void GtkApp::on_automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "brimla");
  webkit_application_info_set_version(info, 1, 1, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     // The cast holds because windows_ contains only WebWindow objects. Null, when
                     // "main" does not exist yet, gives the session no view.
                     auto* window = static_cast<WebWindow*>(static_cast<GtkApp*>(self)->find_window("main"));
                     return window != nullptr ? window->view() : nullptr;
                   }),
                   this);
}

WebKitWebContext* GtkApp::web_context(const std::optional<std::filesystem::path>& data_folder) {
  if (context_) return context_.get();
  WebKitWebsiteDataManager* manager = nullptr;
  if (data_folder) {
    auto base = *data_folder / "EBWebView";
    auto cache = base / "Cache";
    manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context_.reset(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  WebKitWebContext* context = context_.get();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"brimla", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "brimla", handle_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", handle_command_request, this, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  webkit_web_context_set_sandbox_enabled(context, config_.web_process_sandbox ? TRUE : FALSE);
#ifdef BRIMLA_TESTING
  // The tests' stand-in for the outside hosts on 127.0.0.1 has a certificate of its own.
  if (const char* file = std::getenv("BRIMLA_TEST_WEB_CERTIFICATE"); file != nullptr && file[0] == '/') {
    GError* error = nullptr;
    if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error)) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
      g_object_unref(certificate);
    } else {
      std::fprintf(stderr, "brimla: test certificate: %s\n", error->message);
      g_clear_error(&error);
    }
  }
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<GtkApp*>(self)->on_automation_started(session);
                     }),
                     this);
  }
#endif
  return context;
}

WebKitUserContentFilterStore* GtkApp::filter_store(const std::optional<std::filesystem::path>& data_folder) {
  if (filter_store_) return filter_store_.get();
  std::filesystem::path folder;
  if (data_folder) {
    folder = *data_folder / "EBWebView" / "ContentFilters";
  } else {
    // The compiled filter enforces the host rule, so it never lives where another user could have put
    // it: without a data folder of our own, in a new folder that only this user can have made (mkdtemp,
    // mode 0700), removed when the application ends.
    gchar* made = g_dir_make_tmp("brimla-filters-XXXXXX", nullptr);
    if (made == nullptr) return nullptr;
    folder = made;
    g_free(made);
    private_filter_folder_ = folder;
  }
  filter_store_.reset(webkit_user_content_filter_store_new(folder.c_str()));
  return filter_store_.get();
}

void GtkApp::remove_private_folders() {
  if (!private_filter_folder_) return;
  std::error_code ignored;
  std::filesystem::remove_all(*private_filter_folder_, ignored);
  private_filter_folder_.reset();
}

std::expected<Window*, std::string> GtkApp::create_window(WebViewSpec spec) {
  if (find_window(spec.label) != nullptr) return std::unexpected("a window labelled " + spec.label + " exists");
  // The filter is compiled before the web context exists: compiling pumps the main loop, and an
  // automation session that started meanwhile would ask for a view that is not there yet.
  WebKitUserContentFilterStore* store = filter_store(spec.data_folder);
  WebKitUserContentFilter* filter =
      store != nullptr
          ? content_filter(store, content_filter_rules(spec.allowed_hosts, spec.top_level_documents))
          : nullptr;
  if (filter == nullptr) return std::unexpected(std::string("the content filter could not be compiled"));
  WebKitWebContext* context = web_context(spec.data_folder);

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const gchar* internal_only[] = {"brimla://localhost/*", nullptr};
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, internal_only, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  add_script(kBridgeScript);
  for (const auto& source : spec.startup_scripts) add_script(source);
  WebKitUserScript* watch = webkit_user_script_new_for_world(
      kNavigationWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kNavigationWorld, internal_only, nullptr);
  webkit_user_content_manager_add_script(content.get(), watch);
  webkit_user_script_unref(watch);
  webkit_user_content_manager_register_script_message_handler_in_world(content.get(), kNavigationMessage,
                                                                       kNavigationWorld);
  webkit_user_content_manager_add_filter(content.get(), filter);
  webkit_user_content_filter_unref(filter);

  bool automation = false;
#ifdef BRIMLA_TESTING
  automation = config_.automation;
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), "is-controlled-by-automation", automation, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), spec.title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "brimla-titlebar");
  gtk_window_set_titlebar(GTK_WINDOW(window), bar);
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);
  gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_width, spec.min_height);
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);

  auto owned = std::make_unique<WebWindow>(*this, std::move(spec), view, GTK_WINDOW(window), layout);
  WebWindow* web_window = owned.get();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(owned));
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), web_window);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), web_window);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), web_window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), web_window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), web_window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), web_window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), web_window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), web_window);
  std::string message_signal = std::string("script-message-received::") + kNavigationMessage;
  g_signal_connect(content.get(), message_signal.c_str(), G_CALLBACK(on_own_navigation), web_window);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), web_window);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), web_window);

  gtk_widget_show_all(bar);
  gtk_widget_show_all(layout);
  if (web_window->spec().visible) gtk_widget_show(window);
  webkit_web_view_load_uri(view, web_window->spec().url.c_str());
  return web_window;
}

namespace {

// The engine runs its one-time set-up inside the initialisation of whichever of its classes comes
// first, that is while GLib holds its lock on class initialisation; with an inspector address in the
// environment that set-up makes a GInetSocketAddress. Any thread registering GIO types meanwhile (the
// settings back end's worker, a bus connection's worker: each makes socket and address types) then
// waits for that lock, and if it is the one registering GInetSocketAddress, the main thread waits for
// it in turn, for good. The set-up therefore runs first, on the main thread, before the toolkit or
// the settings start any thread of theirs.
void initialise_engine_before_other_threads() {
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_FILTER_STORE));
}

}  // namespace

std::expected<void, std::string> open_display() {
  if (auto engine = load_web_engine(); !engine) return std::unexpected(std::move(engine.error()));
  initialise_engine_before_other_threads();
  if (gtk_init_check(nullptr, nullptr)) return {};
  std::string named;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') continue;
    named += fmt::format("{}{}={}", named.empty() ? "" : ", ", variable, value);
  }
  if (named.empty())
    return std::unexpected(
        std::string("no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set"));
  return std::unexpected(fmt::format("cannot open the display ({})", named));
}

void run_application(AppConfig config, std::function<void(const std::string&)> on_fatal) {
  if (auto engine = load_web_engine(); !engine) {
    on_fatal(engine.error());
    std::abort();
  }
  initialise_engine_before_other_threads();
  if (!gtk_init_check(nullptr, nullptr)) {
    on_fatal("no display");
    std::abort();
  }
  GtkApp app(std::move(config));
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), nullptr);
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(on_theme_setting), nullptr);
  GRef<GSettings> interface_settings;
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      if (g_settings_schema_has_key(schema, "color-scheme")) {
        interface_settings.reset(g_settings_new("org.gnome.desktop.interface"));
        g_signal_connect(interface_settings.get(), "changed::color-scheme", G_CALLBACK(on_colour_scheme), nullptr);
      }
      g_settings_schema_unref(schema);
    }
  }
  if (app.config().setup) {
    if (auto done = app.config().setup(app); !done) {
      on_fatal(done.error());
      std::abort();
    }
  }
  int code = app.run();
  app.remove_private_folders();
  std::fflush(nullptr);
  // Threads of the run time and the engine may still run: end without static destructors.
  ::_exit(code);
}

void show_warning_box(std::string_view caption, std::string_view text) {
  if (!load_toolkit() || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return;
  }
  std::string message(text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
  std::string title(caption);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace host
