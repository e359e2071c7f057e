// Saving downloads: the page cannot write files, so it hands a file's name and content to the shell,
// which writes it into the user's Downloads folder under a cleaned-up name that clashes with nothing
// there, and answers the name it used. An existing file is never changed.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace services {

// Longest accepted "dataBase64" text, checked before anything is decoded.
inline constexpr std::size_t kMaxDownloadBase64Bytes = 280'000'000;
// Largest content (200 MiB); empty content is refused too.
inline constexpr std::size_t kMaxDownloadBytes = 209'715'200;
inline constexpr std::size_t kMaxDownloadNameCharacters = 120;
// The numbers tried after the plain name on a clash: "report 2.pdf" to "report 9999.pdf".
inline constexpr unsigned kLastDownloadNumber = 9999;
// The longest file name that Linux file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// The longest cleaned name in bytes: room is left for the space and the four digits of the last
// numbered form. (The hidden twin that the content is written to first has a short name of its own,
// whatever the target's.)
inline constexpr std::size_t kMaxDownloadNameBytes = kMaxFileNameBytes - 5;
static_assert(kLastDownloadNumber <= 9999);
inline constexpr std::string_view kDefaultDownloadName = "Brimla download";

// The page's proposed name as a single file name of the folder: its last component after "/" or "\",
// trimmed of white space, ":" and control characters as "-", leading dots removed, the first 120
// characters, and of those no more whole characters than fit in 250 bytes of UTF-8; "Brimla download"
// when nothing but white space is left. It can never name another folder, the folder itself or its
// parent, and every numbered form of it fits in a file name.
std::string clean_download_name(std::string_view name);

// The name with a space and `n` before its extension: "report.pdf", 2 gives "report 2.pdf"; a name
// without a dot after its first character gets the number at its end.
std::string numbered_download_name(std::string_view name, unsigned n);

// Decodes the content and writes it as a new file of the Downloads folder, which is created when
// missing. The file appears under its name only once it is complete. Answers the file name used, or
// "size", "bad data", "no downloads folder", "write failed: " and the system's description.
std::expected<std::string, std::string> save_download(std::string_view name, std::string_view data_base64);

}  // namespace services
