#include "shell/app.h"

#include <cstdlib>

namespace shell {

// Placeholder until the launch modes land.
void run_app() { std::exit(0); }

}  // namespace shell
