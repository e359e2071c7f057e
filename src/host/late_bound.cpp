#include "host/late_bound.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include <fmt/format.h>

// Written by the build into an executable with entry points only; elsewhere its address is null.
extern "C" [[gnu::weak]] const host::LateTable brimla_late_table;

namespace host {

std::expected<void, std::string> bind_late_functions(std::string_view soname, void* handle) {
  const LateTable* table = &brimla_late_table;
  if (table == nullptr) return {};
  const char* name = table->names;
  void** slot = table->slots;
  for (std::size_t i = 0; i < table->library_count; ++i) {
    const LateLibrary& library = table->libraries[i];
    const bool wanted = library.soname == soname;
    for (std::uint32_t n = 0; n < library.functions; ++n, ++slot, name += std::strlen(name) + 1) {
      if (!wanted) continue;
      void* function = ::dlsym(handle, name);
      if (function == nullptr) return std::unexpected(fmt::format("{} has no function {}", soname, name));
      // Another thread may call through the slot once the caller has told it that the library is loaded.
      std::atomic_ref<void*>(*slot).store(function, std::memory_order_release);
    }
    if (wanted) return {};
  }
  return std::unexpected(
      fmt::format("{} is not among the libraries whose functions the program calls", soname));
}

}  // namespace host
