// The policy folders as an administrator or another program may leave them: any set of keys, each a
// folder, a plain file, a link or missing, holding value files, subfolders and links of any name. The
// start is refused exactly when some key cannot be read as a folder or holds a value that names this
// program ("*", its file name or its identifier, ignoring case).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include "shell/webview_policies.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExe = "brimla";

void check(bool condition) {
  if (!condition) std::abort();
}

const fs::path& scratch() {
  static const fs::path folder = [] {
    auto path = fs::temp_directory_path() / ("policy-folders-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
    ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
    ::setenv("BRIMLA_TEST_MACHINE_POLICIES", (path / "machine").c_str(), 1);
    return path;
  }();
  return folder;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool names_this_program(std::string_view name) {
  return name == "*" || lower(name) == kExe || lower(name) == "ai.brimla.windows";
}

// A file name the folder can hold: no "/" and no NUL, not "." or "..", at most 255 bytes.
std::string entry_name(FuzzedDataProvider& input) {
  std::string name = input.ConsumeRandomLengthString(255);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "v";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::error_code ignored;
  fs::remove_all(scratch() / "config", ignored);
  fs::remove_all(scratch() / "machine", ignored);
  const fs::path roots[] = {scratch() / "config" / "ai.brimla.windows" / "policies", scratch() / "machine"};

  bool refused = false;
  const int keys = input.ConsumeIntegralInRange(0, 6);
  for (int k = 0; k < keys; ++k) {
    const fs::path& root = roots[input.ConsumeIntegralInRange(0, 1)];
    const auto& policy = shell::kWebView2PolicyNames[input.ConsumeIntegralInRange<std::size_t>(
        0, shell::kWebView2PolicyNames.size() - 1)];
    const fs::path key = root / std::string(shell::kWebView2PolicyKeyPrefix) / std::string(policy);
    fs::create_directories(key.parent_path());
    if (fs::exists(fs::symlink_status(key))) continue;
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0:  // a plain file where the key's folder should be: it cannot be read as a key
        std::ofstream(key).put('x');
        refused = true;
        continue;
      case 1:  // a link to nowhere: no key
        fs::create_symlink(scratch() / "nowhere", key);
        continue;
      case 2:  // a link to a folder of values: read through it
        fs::create_directories(scratch() / "linked" / std::to_string(k));
        fs::create_symlink(scratch() / "linked" / std::to_string(k), key);
        break;
      default:
        fs::create_directories(key);
    }
    const int entries = input.ConsumeIntegralInRange(0, 4);
    for (int e = 0; e < entries; ++e) {
      const std::string name = entry_name(input);
      const fs::path entry = fs::canonical(key) / name;
      if (fs::exists(fs::symlink_status(entry))) continue;
      switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0:  // a subkey is not a value
          fs::create_directory(entry);
          break;
        case 1:  // a link is a value, wherever it points
          fs::create_symlink(scratch(), entry);
          refused = refused || names_this_program(name);
          break;
        default:
          std::ofstream(entry).put('1');
          refused = refused || names_this_program(name);
      }
    }
  }
  check(shell::check_webview2_policies(kExe) == refused);
  fs::remove_all(scratch() / "linked", ignored);
  return 0;
}
