#include "services/downloads.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/paths.h"
#include "platform/secret_memory.h"

namespace services {
namespace {

namespace fs = std::filesystem;

// A saved file is a document the user asked for: the user's umask decides who else may read it.
constexpr unsigned kSavedFileMode = 0666;
constexpr unsigned kDownloadsFolderMode = 0755;

// Whether anything, a dangling link included, has this name in the folder.
bool is_taken(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  (void)fs::symlink_status(folder / name, ec);
  return !ec;
}

std::string free_download_name(const fs::path& folder, const std::string& name) {
  if (!is_taken(folder, name)) return name;
  for (unsigned n = 2; n <= kLastDownloadNumber; ++n) {
    std::string candidate = numbered_download_name(name, n);
    if (!is_taken(folder, candidate)) return candidate;
  }
  // Every number is taken: the creation of the plain name fails and says so.
  return name;
}

// The hidden file that the content is written to before it takes its name. Its name is short and
// independent of the target's, so that a long target name never makes it too long.
std::string twin_name() {
  std::array<std::uint8_t, 8> random{};
  platform::fill_random(random);
  std::string hex;
  for (std::uint8_t byte : random) hex += fmt::format("{:02x}", byte);
  return fmt::format(".brimla-download-{}.part", hex);
}

}  // namespace

std::string clean_download_name(std::string_view name) {
  // Both separators count, whichever system the name was made on.
  const std::size_t separator = name.find_last_of("/\\");
  const std::string_view last = separator == std::string_view::npos ? name : name.substr(separator + 1);
  const std::u32string characters = base::characters_of(last);
  std::u32string cleaned(base::trim_white_space(characters));
  for (char32_t& c : cleaned) {
    if (c == U':' || base::is_control_character(c)) c = U'-';
  }
  // No hidden file, and never "." or "..".
  cleaned.erase(0, cleaned.find_first_not_of(U'.'));
  if (cleaned.size() > kMaxDownloadNameCharacters) cleaned.resize(kMaxDownloadNameCharacters);
  // The file system counts bytes: 120 characters of most scripts take more than a name may have. The cut
  // falls between characters, before the white-space test, as a cut may leave nothing else.
  std::string cut;
  std::size_t kept = 0;
  for (char32_t c : cleaned) {
    const std::size_t before = cut.size();
    base::append_utf8(cut, c);
    if (cut.size() > kMaxDownloadNameBytes) {
      cut.resize(before);
      break;
    }
    ++kept;
  }
  if (base::trim_white_space(std::u32string_view(cleaned).substr(0, kept)).empty())
    return std::string(kDefaultDownloadName);
  return cut;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  // A dot in the first position starts no extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} {}", name, n);
  return fmt::format("{} {}{}", name.substr(0, dot), n, name.substr(dot));
}

std::expected<std::string, std::string> save_download(std::string_view name, std::string_view data_base64) {
  if (data_base64.size() > kMaxDownloadBase64Bytes) return std::unexpected(std::string("size"));
  std::optional<std::vector<std::uint8_t>> data = base::base64_decode(data_base64);
  if (!data) return std::unexpected(std::string("bad data"));
  std::optional<fs::path> folder = platform::downloads_dir();
  if (!folder) return std::unexpected(std::string("no downloads folder"));
  if (data->empty() || data->size() > kMaxDownloadBytes) return std::unexpected(std::string("size"));
  // A folder made here is never open to others' writes, whatever the umask.
  if (base::create_directories(*folder, kDownloadsFolderMode))
    return std::unexpected(std::string("no downloads folder"));

  std::string file_name = free_download_name(*folder, clean_download_name(name));
  // Written under a hidden name, then given its own without replacing anything: a failed or cut write
  // never leaves a partial file that looks like the download, and a file that appeared under the name
  // meanwhile stays as it is (the save fails instead).
  auto written = base::write_file_atomic(
      *folder / file_name, *folder / twin_name(),
      std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
      {.mode = kSavedFileMode, .umask_applies = true, .sync = true, .replace = false});
  if (!written) return std::unexpected("write failed: " + written.error().message());
  return file_name;
}

}  // namespace services
