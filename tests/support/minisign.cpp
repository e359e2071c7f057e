/*
 * Makes keys and signatures by running the minisign command-line tool and passing data to and from
 * it in files. Key generation and signing both go through run_tool, which throws unless the tool
 * exited with zero, so the files read afterwards come from a successful run. The string_view
 * overload of minisign_sign only views its bytes as unsigned ones.
 */
#include "support/minisign.h"

#include <stdexcept>
#include <vector>

#include "base/base64.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace test {
namespace {

constexpr const char* kTool = "/usr/bin/minisign";

void run_tool(const std::vector<std::string>& arguments) {
  auto outcome = run_process(kTool, arguments, {"PATH=/usr/bin:/bin"}, std::chrono::seconds(60));
  // The code alone is not enough: it holds a signal number when the tool was killed.
  if (!outcome.exited || outcome.code != 0) {
    throw std::runtime_error("minisign failed: " + outcome.out + outcome.err);
  }
}

}  // namespace

std::string MinisignKey::public_key_setting() const {
  // The whole text goes in, line breaks included, so decoding gives back the file byte for byte.
  return base::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(public_key_file.data()), public_key_file.size()));
}

MinisignKey make_minisign_key(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto public_path = folder / "minisign.pub";
  const auto secret_path = folder / "minisign.key";
  // -W makes the key without a password, so later signing runs need no prompt.
  run_tool({"-G", "-W", "-p", public_path.string(), "-s", secret_path.string()});
  return MinisignKey{.secret_key_file = secret_path, .public_key_file = read_text(public_path)};
}

std::string minisign_sign(const MinisignKey& key, std::span<const std::uint8_t> data, bool legacy,
                          const std::optional<std::string>& trusted_comment) {
  TempDir dir;
  const auto file = dir.path() / "data";
  write_text(file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  const auto signature = dir.path() / "data.minisig";
  std::vector<std::string> arguments = {
      "-S", "-s", key.secret_key_file.string(), "-m", file.string(), "-x", signature.string()};
  if (legacy) arguments.push_back("-l");
  // An empty comment still counts as given; only nullopt leaves -t out.
  if (trusted_comment) {
    arguments.push_back("-t");
    arguments.push_back(*trusted_comment);
  }
  run_tool(arguments);
  return read_text(signature);
}

std::string minisign_sign(const MinisignKey& key, std::string_view data, bool legacy,
                          const std::optional<std::string>& trusted_comment) {
  return minisign_sign(key, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                       legacy, trusted_comment);
}

}  // namespace test
