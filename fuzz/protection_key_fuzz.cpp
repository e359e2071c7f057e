// The protection key's folder as found on disk: any keeper record and key file, each with any content
// and permissions. A key is given only from a private recorded file keeper with exactly 32 private key
// bytes; a recorded keeper that cannot give its key never leads to a new key, and only a folder with no
// record at all gets one, which then loads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/protection_key.h"

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

const fs::path& local_data() {
  static const fs::path folder = [] {
    auto path = fs::temp_directory_path() / ("protection-key-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
    ::setenv("LOCALAPPDATA", path.c_str(), 1);
    // No keyring answers: only the file keeper can give a key.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/protection-key-fuzz", 1);
    return path;
  }();
  return folder;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view content, mode_t mode) {
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  ::chmod(path.c_str(), mode);
}

std::string as_text(const base::SecretBytes& key) {
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const fs::path folder = local_data() / "ai.brimla.windows" / "protection";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);

  // The flags come from the end of the input, the keeper record from its front, the key from the rest.
  const bool private_folder = input.ConsumeBool();
  const bool has_keeper = input.ConsumeBool();
  const bool private_keeper = input.ConsumeBool();
  const bool has_key = input.ConsumeBool();
  const bool private_key = input.ConsumeBool();
  const std::string keeper = input.ConsumeRandomLengthString(80);
  const std::string key = input.ConsumeRemainingBytesAsString();

  ::chmod(folder.c_str(), private_folder ? 0700 : 0750);
  if (has_keeper) write_file(folder / "keeper", keeper, private_keeper ? 0600 : 0644);
  if (has_key) write_file(folder / "key", key, private_key ? 0600 : 0640);

  std::string_view record = keeper;
  if (record.ends_with('\n')) record.remove_suffix(1);
  const bool file_keeper = has_keeper && private_keeper && record == "file";
  const bool key_readable = has_key && private_key && key.size() == platform::kProtectionKeySize;

  auto loaded = platform::load_protection_key(/*create=*/false);
  check(loaded.has_value() == (private_folder && file_keeper && key_readable));
  if (loaded) check(as_text(*loaded) == key);

  auto created = platform::load_protection_key(/*create=*/true);
  if (!private_folder || has_keeper) {
    // A recorded keeper decides alone; nothing new is written over what is there.
    check(created.has_value() == loaded.has_value());
    if (created) check(as_text(*created) == key);
    check(read_file(folder / "key") == (has_key ? std::optional<std::string>(key) : std::nullopt));
    return 0;
  }
  // No record yet: a new key is kept in a private file, recorded, and given again from then on.
  check(created && created->size() == platform::kProtectionKeySize);
  check(read_file(folder / "keeper") == std::optional<std::string>("file"));
  auto again = platform::load_protection_key(/*create=*/false);
  check(again && as_text(*again) == as_text(*created));
  return 0;
}
