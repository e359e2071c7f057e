#include "vault/hello_support.h"

#include "platform/key_credential.h"
#include "vault/presence.h"

namespace vault {

bool hello_is_supported() {
  return platform::key_credentials_supported() && presence_available();
}

bool hello_is_supported_cached() {
  // A function-local static: the first caller asks, every other one waits for that answer.
  static const bool supported = hello_is_supported();
  return supported;
}

}  // namespace vault
