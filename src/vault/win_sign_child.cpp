#include "vault/win_sign_child.h"

#include <cstdlib>

namespace vault {

// In this build the helper signs nothing: every start of the role ends with the failure code.
void hello_sign_child() {
  std::_Exit(kSignChildFailure);
}

}  // namespace vault
