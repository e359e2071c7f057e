// Notifications through the desktop's notification service on the session bus
// (org.freedesktop.Notifications).
#include "platform/notifications.h"

#include <string>

#include <gio/gio.h>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/linux/session_bus.h"

namespace platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A service that the bus starts on demand may need a moment; a hung one must not hold the caller long.
constexpr int kCallTimeoutMs = 5000;
// Let the service choose how long the notice stays.
constexpr gint32 kServiceDefaultTimeout = -1;

struct Reply {
  dbus::VariantPtr value;
  std::string error;
};

// Calls a method of the service. The bus may start a service that it knows how to start.
Reply call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  Reply reply;
  reply.value.reset(g_dbus_connection_call_sync(bus, kService, kPath, kInterface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error));
  if (error != nullptr) {
    reply.error = error->message;
    g_error_free(error);
  }
  return reply;
}

// Services that announce "body-markup" read the body as markup; everything else shows it as it is.
bool reads_body_markup(GDBusConnection* bus) {
  Reply reply = call(bus, "GetCapabilities", nullptr, "(as)");
  if (!reply.value) return false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply.value.get(), "(as)", &capabilities);
  bool markup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities, "&s", &capability)) {
    if (std::string_view(capability) == "body-markup") markup = true;
  }
  g_variant_iter_free(capabilities);
  return markup;
}

// D-Bus strings are well-formed UTF-8 without NUL: what reaches the bus is made so.
std::string bus_text(std::string_view text) {
  std::string out = base::utf8_replace_invalid(text);
  std::erase(out, '\0');
  return out;
}

}  // namespace

bool notification_service_answers() {
  auto bus = dbus::connect_session_bus();
  if (!bus) return false;
  return call(bus.get(), "GetServerInformation", nullptr, "(ssss)").value != nullptr;
}

std::expected<std::uint32_t, std::string> show_notification(const Notification& notification) {
  auto bus = dbus::connect_session_bus();
  if (!bus) return std::unexpected(std::string("no session bus"));
  const std::string body = bus_text(notification.body);
  const std::string shown_body = reads_body_markup(bus.get()) ? base::escape_markup(body) : body;
  const std::string app_id = bus_text(notification.app_id);

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Ties the notice to the application's desktop entry, which gives it its name and icon.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  GVariant* args = g_variant_new("(susss@asa{sv}i)", bus_text(notification.app_name).c_str(), 0u, "",
                                 bus_text(notification.title).c_str(), shown_body.c_str(),
                                 g_variant_new_strv(nullptr, 0), &hints, kServiceDefaultTimeout);
  Reply reply = call(bus.get(), "Notify", args, "(u)");
  if (!reply.value) return std::unexpected(std::move(reply.error));
  guint32 id = 0;
  g_variant_get(reply.value.get(), "(u)", &id);
  return id;
}

}  // namespace platform
