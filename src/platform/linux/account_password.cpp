/*
 * Checks a password against the account this process runs as, through PAM. check_account_password
 * finds the user's login name, opens a PAM transaction whose conversation callback supplies the
 * password, and folds PAM's many result codes into accepted, refused or unavailable. The password
 * is only borrowed on the way in, so the caller's text must stay alive until the call returns.
 */
#include "platform/account_password.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include "base/secure.h"
#include "deployment_settings.h"

namespace platform {
namespace {

struct Conversation {
  std::string_view password;
};

// Answers every hidden-input question with the password; shows nothing and answers nothing else.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const auto* conversation = static_cast<const Conversation*>(data);
  // The library frees the answers with free(), so they come from calloc and strdup's kind.
  auto* answers =
      static_cast<struct pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof **responses));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    // A skipped question keeps the null answer that calloc gave it.
    if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF) continue;
    char* copy = static_cast<char*>(std::malloc(conversation->password.size() + 1));
    if (copy == nullptr) {
      // PAM never receives this array on failure, so the copies made so far are wiped and freed
      // here; skipped questions are still null.
      for (int j = 0; j < i; ++j) {
        if (answers[j].resp != nullptr) {
          base::secure_zero(answers[j].resp, std::strlen(answers[j].resp));
          std::free(answers[j].resp);
        }
      }
      std::free(answers);
      return PAM_BUF_ERR;
    }
    std::memcpy(copy, conversation->password.data(), conversation->password.size());
    copy[conversation->password.size()] = '\0';
    answers[i].resp = copy;
  }
  *responses = answers;
  return PAM_SUCCESS;
}

std::string account_name() {
  // sysconf answers -1 when the system sets no limit, hence the fallback size.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  // pw_name points into buffer, so it has to be copied into the returned string before buffer
  // goes.
  return found->pw_name;
}

}  // namespace

PasswordCheck check_account_password(std::string_view password) {
  // A password with a zero byte in it cannot be handed on whole; refusing it beats checking a prefix.
  if (password.find('\0') != std::string_view::npos) return PasswordCheck::refused;
  const std::string user = account_name();
  if (user.empty()) return PasswordCheck::unavailable;
  Conversation conversation{password};
  const struct pam_conv conv { converse, &conversation };
  pam_handle_t* handle = nullptr;
  if (::pam_start(std::string(deployment::kIdentifier).c_str(), user.c_str(), &conv, &handle) !=
      PAM_SUCCESS) {
    return PasswordCheck::unavailable;
  }
  const int result = ::pam_authenticate(handle, PAM_SILENT);
  ::pam_end(handle, result);
  // Refused is kept for codes about the attempt and its credentials; others, such as
  // PAM_USER_UNKNOWN, become unavailable.
  switch (result) {
    case PAM_SUCCESS:
      return PasswordCheck::accepted;
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
    case PAM_CRED_INSUFFICIENT:
      return PasswordCheck::refused;
    default:
      return PasswordCheck::unavailable;
  }
}

}  // namespace platform
