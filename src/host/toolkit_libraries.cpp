// The toolkit and the web engine are not among the executable's own dependencies: every start of the
// executable, the crash sweeper's and the signing helper's too, would otherwise load and relocate the
// engine's whole chain of libraries, some ten MiB of pages of its own for a process that never shows a
// window. The roles that show one load them here, before their first call into them, and fill the
// executable's entry points into them (host/late_bound.h).
#include <dlfcn.h>

#include <fmt/format.h>

#include "host/gtk_host.h"
#include "host/late_bound.h"

namespace host {
namespace {

std::expected<void, std::string> load(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // Never closed: they live as long as the process. Lazily, as the executable's own dependencies are: each
    // library binds its calls as it would have at the executable's start (the ones built to bind at once
    // still do), and binding every call of the whole chain now would add some milliseconds to a start.
    // Globally, as a linked library would be: a look-up by name in the program's scope (the toolkit's
    // builder makes them to find type functions) finds them.
    void* handle = ::dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      return std::unexpected(
          fmt::format("cannot load {}: {}", name, why != nullptr ? why : "no reason given"));
    }
    if (auto bound = bind_late_functions(name, handle); !bound)
      return std::unexpected(fmt::format("cannot load {}: {}", name, bound.error()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> load_toolkit() {
  static const std::expected<void, std::string> loaded = load({"libgtk-3.so.0", "libgdk-3.so.0"});
  return loaded;
}

std::expected<void, std::string> load_web_engine() {
  // The engine first, which brings its script engine, the toolkit and libsoup as its own dependencies in the
  // same load: the symbols that load looks up are then searched among the executable's libraries and the
  // engine's chain only. With the toolkit loaded before, every lookup of the engine's would also walk the
  // toolkit's whole chain, about ten milliseconds more at every start.
  static const std::expected<void, std::string> loaded =
      load({"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0", "libgtk-3.so.0",
            "libgdk-3.so.0"});
  return loaded;
}

}  // namespace host
