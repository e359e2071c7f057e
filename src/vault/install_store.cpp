// The install identity kept in the secret store as the item "install-session", and the command
// bodies that use it.
#include <span>

#include "vault/install.h"
#include "vault/keychain.h"

namespace vault {
namespace {

// Adapts the keychain functions to the install identity's interface for one fixed item. It holds
// no state, so a single shared instance serves every caller.
class KeychainInstallStore final : public InstallIdentityStore {
 public:
  Value get() override {
    KeychainRead read = keychain_get(kInstallSessionItem);
    Value value;
    if (read.present()) {
      value.status = Status::present;
      value.bytes.assign(reinterpret_cast<const char*>(read.value.data()), read.value.size());
    } else {
      // Unusable and unreadable both become failed, so a damaged item is not mistaken for one that
      // was never stored.
      value.status = read.absent() ? Status::absent : Status::failed;
    }
    return value;
  }

  std::expected<void, std::string> put(std::string_view record, bool replace) override {
    if (replace) return keychain_set(kInstallSessionItem, record);
    // keychain_add takes only bytes, so the text is viewed as bytes without a copy.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
    return keychain_add(kInstallSessionItem, bytes);
  }

  void remove() override { keychain_delete(kInstallSessionItem); }
};

}  // namespace

InstallIdentityStore& install_identity_store() {
  // Built on first use and kept until the process ends, so a suspended install_access_token can
  // keep its reference.
  static KeychainInstallStore store;
  return store;
}

asio::awaitable<std::expected<std::string, std::string>> install_access_token(bool force) {
  return install_access_token(force, install_identity_store());
}

std::string install_status() {
  return install_status(install_identity_store());
}

void install_forget() {
  install_forget(install_identity_store());
}

}  // namespace vault
