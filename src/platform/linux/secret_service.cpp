#include "platform/linux/secret_service.h"

#include <memory>
#include <optional>
#include <string>

#include <libsecret/secret.h>

#include "platform/linux/session_bus.h"

namespace platform::keyring {
namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr int kProbeTimeoutMs = 1000;
// A service started on demand may need a moment to come up; the wait still stays short.
constexpr int kStartTimeoutMs = 5000;
// The schema and attribute under which the key is stored. Never to change: the stored key is found by them.
constexpr const char* kSchemaName = "ai.brimla.windows.ProtectionKey";
constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurposeValue = "data-protection";
constexpr const char* kItemLabel = "Brimla data protection key";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { g_clear_error(&error_); }
  GError** out() { return &error_; }
  bool set() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

VariantPtr call_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type,
                    int timeout_ms) {
  Error error;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, error.out());
  return VariantPtr(reply);
}

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = kPurposeAttribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

HashTablePtr key_attributes() {
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>(kPurposeAttribute), const_cast<char*>(kPurposeValue));
  return table;
}

// A proxy of its own for every use, never the shared one: a shared proxy keeps its session with the service
// that answered first, and would fail for good once a restarted keyring has forgotten that session.
GObjectPtr<SecretService> open_service() {
  Error error;
  return GObjectPtr<SecretService>(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
}

}  // namespace

bool service_answers(bool start) {
  auto bus = dbus::connect_session_bus();
  if (!bus) return false;
  bool answers = false;
  if (auto reply =
          call_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", kServiceName), "(b)", kProbeTimeoutMs)) {
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    answers = owned != FALSE;
  }
  if (!answers && start) {
    // Answers 1 (started) or 2 (already running); a bus that cannot start the service answers an error.
    if (auto reply = call_bus(bus.get(), "StartServiceByName", g_variant_new("(su)", kServiceName, 0u), "(u)",
                              kStartTimeoutMs)) {
      guint32 started = 0;
      g_variant_get(reply.get(), "(u)", &started);
      answers = started == 1 || started == 2;
    }
  }
  return answers;
}

KeyLookup lookup_key(std::size_t key_size) {
  KeyLookup out;
  auto service = open_service();
  if (!service) return out;
  auto attributes = key_attributes();
  Error error;
  ValuePtr value(
      secret_service_lookup_sync(service.get(), key_schema(), attributes.get(), nullptr, error.out()));
  if (error.set()) return out;
  if (!value) {
    out.result = Lookup::not_found;
    return out;
  }
  // The value lives in libsecret's own zeroed memory; only our copy needs zeroing here.
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (bytes == nullptr || length != key_size) return out;
  out.key = base::SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes), length);
  out.result = Lookup::found;
  return out;
}

bool store_key(std::span<const std::uint8_t> key) {
  auto service = open_service();
  if (!service) return false;
  auto attributes = key_attributes();
  ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()),
                                  "application/octet-stream"));
  Error error;
  return secret_service_store_sync(service.get(), key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   kItemLabel, value.get(), nullptr, error.out()) != FALSE;
}

}  // namespace platform::keyring
