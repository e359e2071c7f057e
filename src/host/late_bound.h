// Entry points into libraries that the executable loads while it runs instead of at its start.
//
// The program's own executable does not link the toolkit and the web engine: every start of it (the crash
// sweeper's and the signing helper's too) would otherwise load and relocate their whole chain of libraries.
// Instead, each of their functions that the program calls has an entry point of that name in the
// executable (written at build time by tools/late_bound_entries.cpp) that jumps through a slot; the slots
// are filled here once a library is loaded. Until then a call through an entry point ends the process as an
// unrecoverable failure. Executables that link the libraries (the tests, the tools) have no entry points,
// and filling them does nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace host {

// One library of the table: its name as the loader knows it and how many slots, in order, lead into it.
struct LateLibrary {
  const char* soname;
  std::uint32_t functions;
};

// What the build writes for an executable with entry points: the libraries in slot order, the names of the
// functions (each ended by a NUL, in slot order) and the slots themselves.
struct LateTable {
  const LateLibrary* libraries;
  std::size_t library_count;
  const char* names;
  void** slots;
};

// Fills the slots of the library named `soname`, loaded as `handle` (from dlopen), with its functions. The
// error names the first function that the library does not have (an older copy than the one the program
// was built against), or a library that the table does not know.
std::expected<void, std::string> bind_late_functions(std::string_view soname, void* handle);

}  // namespace host
