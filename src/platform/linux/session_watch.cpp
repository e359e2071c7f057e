/*
 * Reports coming sleep and the locking of this process's login session, as told by the login
 * service on the system bus. The calling thread gets its own main context, connects, subscribes,
 * confirms that the service is there and then runs a loop until the connection closes. Signals
 * reach the caller's callback through a state struct on that thread's stack, so teardown has to
 * come before the stack unwinds. Every return path ends with on_watching(false), whether or not
 * on_watching(true) came first.
 */
#include "platform/session_watch.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
// Applies to each call on its own: setup makes up to four in a row, so slow answers can hold back
// the first on_watching for nearly 20 seconds.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

std::string system_bus_address() {
#if defined(BRIMLA_TESTING)
  // Test builds may point the watch at a private bus with a stand-in login service.
  if (const char* env = std::getenv("BRIMLA_TEST_SYSTEM_BUS_ADDRESS"); env != nullptr && env[0] != '\0') {
    return env;
  }
#endif
  // A fixed path: DBUS_SYSTEM_BUS_ADDRESS from the environment is not consulted.
  return kSystemBusAddress;
}

// One blocking method call. A floating `args` is consumed by it, so callers pass g_variant_new
// results without freeing them. Null stands for every failure alike: an error reply, a time-out,
// or a reply whose type is not `reply_type`; callers may therefore unpack a non-null reply without
// checking its type.
VariantPtr call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, destination, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return VariantPtr(reply);
}

// Asks the bus itself rather than the login service, so it gets an answer even when the service is
// absent. No answer counts as absent.
bool login_service_present(GDBusConnection* bus) {
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", kLogin1), "(b)");
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

// "&o" lends a pointer into the reply, so the path is copied before the reply is released.
std::optional<std::string> object_path_of(VariantPtr reply) {
  if (!reply) return std::nullopt;
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return std::string(path);
}

// This process's login session: by its process id, else by the id the login manager gave the session.
// Nothing when the process runs outside any session (a service, a container).
std::optional<std::string> own_session_path(GDBusConnection* bus) {
  if (auto path = object_path_of(call(bus, kLogin1, kManagerPath, kManagerInterface, "GetSessionByPID",
                                      g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)"))) {
    return path;
  }
  // Reached after any failure of the lookup by process id, a time-out included.
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id == nullptr || id[0] == '\0') return std::nullopt;
  return object_path_of(
      call(bus, kLogin1, kManagerPath, kManagerInterface, "GetSession", g_variant_new("(s)", id), "(o)"));
}

// Borrowed pointers only; both targets must outlive the subscriptions that carry this struct.
struct WatchState {
  const std::function<void(SessionNotice)>* on_notice;
  GMainLoop* loop;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* signal,
               GVariant* parameters, gpointer data) {
  auto* state = static_cast<WatchState*>(data);
  const std::string_view name(signal);
  if (name == "PrepareForSleep") {
    // The signal comes with true before sleep and with false after waking; only true gives a
    // notice. Parameters of another type leave this FALSE and are ignored.
    gboolean starting = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &starting);
    if (starting) (*state->on_notice)(SessionNotice::suspending);
  } else if (name == "Lock") {
    (*state->on_notice)(SessionNotice::session_locked);
  } else if (name == "PropertiesChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
    // The session stops being the active one on its seat: the user switched away, the stand-in of a
    // disconnected console.
    const gchar* changed_interface = nullptr;
    // "@a{sv}" hands over a reference, which `hold` releases, while "&s" only borrows the name
    // from `parameters`.
    GVariant* changed = nullptr;
    g_variant_get(parameters, "(&s@a{sv}@as)", &changed_interface, &changed, nullptr);
    VariantPtr hold(changed);
    // Only an explicit false counts: {"Active": false} reports a lock, while {"Active": true}, a
    // change without "Active" or one of another type reports nothing.
    gboolean active = TRUE;
    if (std::string_view(changed_interface) == kSessionInterface &&
        g_variant_lookup(changed, "Active", "b", &active) && !active) {
      (*state->on_notice)(SessionNotice::session_locked);
    }
  }
  (void)interface;
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  g_main_loop_quit(static_cast<WatchState*>(data)->loop);
}

void watch_on(GMainContext* context, const std::function<void(bool)>& on_watching,
              const std::function<void(SessionNotice)>& on_notice) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(
      system_bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_clear_error(&error);
  if (!bus) return on_watching(false);
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  std::unique_ptr<GMainLoop, LoopUnref> loop(g_main_loop_new(context, FALSE));
  WatchState state{&on_notice, loop.get()};
  std::vector<guint> subscriptions;
  // Needed on every exit once `state` has been handed out. The handlers go before the close, so
  // closing the connection here does not call on_closed; on the early exits no "closed" handler
  // exists yet and that step does nothing.
  auto end = [&] {
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus.get(), id);
    g_signal_handlers_disconnect_by_data(bus.get(), &state);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  };
  // Signals are delivered to the thread-default context at the time of subscription: this thread's.
  subscriptions.push_back(g_dbus_connection_signal_subscribe(
      bus.get(), kLogin1, kManagerInterface, "PrepareForSleep", kManagerPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &state, nullptr));
  // The bus handles one connection's messages in order, so once this call is answered the match above is
  // in place.
  if (!login_service_present(bus.get())) {
    end();
    return on_watching(false);
  }
  // Without a session of our own there is no session lock to miss; the sleep notice still counts.
  if (auto session = own_session_path(bus.get())) {
    subscriptions.push_back(
        g_dbus_connection_signal_subscribe(bus.get(), kLogin1, kSessionInterface, "Lock", session->c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &state, nullptr));
    // The interface name is matched against the signal's first argument, so property changes of
    // other interfaces on this object are filtered out.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus.get(), kLogin1, "org.freedesktop.DBus.Properties", "PropertiesChanged", session->c_str(),
        kSessionInterface, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &state, nullptr));
    // A second round trip, covering the two session matches just added; it also notices a service
    // that has left since the first check.
    if (!login_service_present(bus.get())) {
      end();
      return on_watching(false);
    }
  }
  g_signal_connect(bus.get(), "closed", G_CALLBACK(on_closed), &state);
  // Signals that arrived since subscribing wait in this thread's context until the loop runs, so
  // this call comes ahead of the first notice.
  on_watching(true);
  // A connection that is already closed skips the loop; one that closes after this check has its
  // "closed" signal dispatched by the loop, which then quits.
  if (!g_dbus_connection_is_closed(bus.get())) g_main_loop_run(loop.get());
  end();
  on_watching(false);
}

}  // namespace

void run_session_watch(const std::function<void(bool watching)>& on_watching,
                       const std::function<void(SessionNotice)>& on_notice) {
  std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  // Must precede the connection and the subscriptions, which deliver to the context that is the
  // thread's default when they are made.
  g_main_context_push_thread_default(context.get());
  watch_on(context.get(), on_watching, on_notice);
  g_main_context_pop_thread_default(context.get());
}

}  // namespace platform
