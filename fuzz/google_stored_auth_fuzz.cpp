// The stored Google sign-in as read back from the secret item: any bytes are refused or give a record
// that holds what the item's object says, and that is saved and loaded again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "services/google_drive/auth_store.h"

namespace {

using services::google_drive::StoredAuth;

void check(bool condition) {
  if (!condition) std::abort();
}

// A store over one item in memory.
class MemoryStore final : public services::google_drive::GoogleAuthStore {
 public:
  explicit MemoryStore(std::string_view item) : item_(item) {}
  Loaded load() override {
    Loaded loaded;
    loaded.status = Status::present;
    loaded.bytes = item_;
    return loaded;
  }
  std::expected<void, std::string> save(std::string_view record) override {
    item_ = record;
    return {};
  }
  void remove() override { item_.clear(); }
  state::ConnectGeneration& generation() override { return generation_; }
  std::expected<void, std::string> while_locked(const std::function<void()>& step) override {
    step();
    return {};
  }
  const std::string& item() const { return item_; }

 private:
  std::string item_;
  state::ConnectGeneration generation_;
};

bool same(const StoredAuth& a, const StoredAuth& b) {
  return a.access_token == b.access_token && a.refresh_token == b.refresh_token &&
         a.expires_at == b.expires_at && a.account == b.account;
}

// The object form read independently: each of the four keys exactly once with its type.
std::optional<StoredAuth> read_object(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  StoredAuth auth;
  int seen[4] = {0, 0, 0, 0};
  for (const auto& [name, member] : value.items()) {
    if (name == "access_token" || name == "refresh_token" || name == "account") {
      if (!member.is_string()) return std::nullopt;
      auto& slot = name == "access_token"    ? auth.access_token
                   : name == "refresh_token" ? auth.refresh_token
                                             : auth.account;
      slot = member.get<std::string>();
      ++seen[name == "access_token" ? 0 : name == "refresh_token" ? 1 : 3];
    } else if (name == "expires_at") {
      // A whole number written without a sign ("-0" is refused like any negative number).
      if (!member.is_number_unsigned()) return std::nullopt;
      auth.expires_at = member.get<std::uint64_t>();
      ++seen[2];
    }
  }
  for (int count : seen) {
    if (count != 1) return std::nullopt;
  }
  return auth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace services::google_drive;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  MemoryStore store(text);
  auto auth = load_google_drive_auth(store);
  auto parsed = base::parse_json(text);
  if (parsed && parsed->is_object()) {
    auto expected = read_object(*parsed);
    check(auth.has_value() == expected.has_value());
    if (auth) check(same(*auth, *expected));
  }
  // The record is one object: no other JSON value is read as one.
  if (parsed && !parsed->is_object()) check(!auth);
  if (!auth) return 0;

  // Saved again, the item is the compact record in key order, and it loads back the same.
  check(save_google_drive_auth(store, store.generation().snapshot(), *auth).has_value());
  check(store.item() == write_stored_auth(*auth));
  check(store.item().starts_with("{\"access_token\":"));
  auto again = load_google_drive_auth(store);
  check(again && same(*again, *auth));
  check(!save_google_drive_auth(store, 8, *auth).has_value());
  return 0;
}
