// The signing helper role of the executable, started by the application with "--hello-sign".
#pragma once

namespace vault {

// Exit codes of the helper.
inline constexpr int kSignChildSuccess = 0;
inline constexpr int kSignChildFailure = 10;
inline constexpr int kSignChildCredentialNotFound = 11;
inline constexpr int kSignChildBadRequest = 12;

// The helper's body; ends the process with one of the codes above.
[[noreturn]] void hello_sign_child();

}  // namespace vault
