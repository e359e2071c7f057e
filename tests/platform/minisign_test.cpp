#include "platform/minisign.h"

#include <functional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/minisign.h"
#include "support/temp_dir.h"

namespace {

using platform::MinisignError;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A line end at the very end of the text adds no empty last line, so a good file splits into
// exactly its lines. A carriage return would stay in the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The signature file with the decoded bytes of one Base64 line changed.
std::string with_line_bytes(const std::string& file, std::size_t line,
                            const std::function<void(std::vector<std::uint8_t>&)>& change) {
  auto lines = lines_of(file);
  // Both at() and value() throw on a missing line or bad Base64, so a broken sample fails the test
  // instead of passing as a refusal.
  auto bytes = base::base64_decode(lines.at(line)).value();
  change(bytes);
  lines[line] = base::base64_encode(bytes);
  return join(lines);
}

// The folder and the two keys are made once for the suite and shared by its tests, which only read
// them. Signatures that should verify come from key_; other_ plays the signer whose key the
// verifier does not hold.
class Minisign : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempDir;
    key_ = new test::MinisignKey(test::make_minisign_key(folder_->path() / "a"));
    other_ = new test::MinisignKey(test::make_minisign_key(folder_->path() / "b"));
  }
  static void TearDownTestSuite() {
    // The folder goes last because the keys were made inside it.
    delete other_;
    delete key_;
    delete folder_;
  }

  static platform::MinisignPublicKey public_key(const test::MinisignKey& key) {
    return platform::parse_minisign_public_key(key.public_key_file).value();
  }

  static std::expected<std::string, MinisignError> verify(const std::string& signature,
                                                          std::string_view data) {
    return platform::verify_minisign(public_key(*key_), signature, bytes_of(data));
  }

  static test::TempDir* folder_;
  static test::MinisignKey* key_;
  static test::MinisignKey* other_;
};

test::TempDir* Minisign::folder_ = nullptr;
test::MinisignKey* Minisign::key_ = nullptr;
test::MinisignKey* Minisign::other_ = nullptr;

constexpr std::string_view kData = "MZ installer bytes\n\0with a zero inside";

TEST_F(Minisign, PrehashedAndPureSignaturesAnswerTheTrustedComment) {
  const std::string comment = "timestamp:1700000000\tfile:Brimla-setup.exe\tversion:2.0.0";
  for (bool legacy : {false, true}) {
    const std::string signature = test::minisign_sign(*key_, kData, legacy, comment);
    // The algorithm is the first two bytes of the decoded line, and it already shows in the first
    // two Base64 characters: "Ed" (0x45 0x64) encodes to "RW" and "ED" (0x45 0x44) to "RU".
    EXPECT_EQ(lines_of(signature).at(1).substr(0, 2), legacy ? "RW" : "RU") << "the algorithm the tool wrote";
    auto verified = verify(signature, kData);
    ASSERT_TRUE(verified.has_value()) << legacy << " " << platform::minisign_error_name(verified.error());
    EXPECT_EQ(*verified, comment);

    // Line ends written by another system are read the same.
    std::string crlf;
    for (const auto& line : lines_of(signature)) crlf += line + "\r\n";
    EXPECT_EQ(verify(crlf, kData).value_or("refused"), comment);
  }
  // The tool's own trusted comment, and the empty file.
  EXPECT_TRUE(verify(test::minisign_sign(*key_, kData), kData).value_or("").starts_with("timestamp:"));
  EXPECT_TRUE(verify(test::minisign_sign(*key_, ""), "").has_value());
}

TEST_F(Minisign, RefusesSignaturesThatDoNotHold) {
  const std::string prehashed = test::minisign_sign(*key_, kData, false, "version:2.0.0");
  const std::string pure = test::minisign_sign(*key_, kData, true, "version:2.0.0");
  auto tampered_comment = [](std::string file) {
    auto lines = lines_of(file);
    lines[2] = "trusted comment: version:9.9.9";
    return join(lines);
  };
  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    MinisignError expected;
  };
  for (const Case& c : std::vector<Case>{
           {"other data", prehashed, "MZ other bytes", MinisignError::bad_signature},
           {"other data, pure", pure, std::string(kData) + "x", MinisignError::bad_signature},
           {"another key", test::minisign_sign(*other_, kData), std::string(kData),
            MinisignError::wrong_key_id},
           {"tampered trusted comment", tampered_comment(prehashed), std::string(kData),
            MinisignError::bad_trusted_comment},
           {"tampered trusted comment, pure", tampered_comment(pure), std::string(kData),
            MinisignError::bad_trusted_comment},
           {"prehashed relabelled pure", with_line_bytes(prehashed, 1, [](auto& b) { b[1] = 'd'; }),
            std::string(kData), MinisignError::bad_signature},
           {"pure relabelled prehashed", with_line_bytes(pure, 1, [](auto& b) { b[1] = 'D'; }),
            std::string(kData), MinisignError::bad_signature},
           {"unknown algorithm", with_line_bytes(prehashed, 1, [](auto& b) { b[0] = 'X'; }),
            std::string(kData), MinisignError::unknown_algorithm},
           {"flipped signature bit", with_line_bytes(prehashed, 1, [](auto& b) { b[20] ^= 1; }),
            std::string(kData), MinisignError::bad_signature},
           {"flipped global signature bit", with_line_bytes(prehashed, 3, [](auto& b) { b[0] ^= 1; }),
            std::string(kData), MinisignError::bad_trusted_comment},
       }) {
    auto verified = verify(c.signature, c.data);
    ASSERT_FALSE(verified.has_value()) << c.what;
    // The names are compared, not the enum values, so that a failure prints readable text.
    EXPECT_EQ(platform::minisign_error_name(verified.error()), platform::minisign_error_name(c.expected))
        << c.what;
  }

  // The other key's signature made to carry this key's id fails on the signature itself.
  std::string other = test::minisign_sign(*other_, kData);
  const auto id = public_key(*key_).key_id;
  // The id fills bytes 2 to 9. With it replaced the key id check passes, which shows that a
  // matching id alone is not enough.
  other = with_line_bytes(other, 1, [&](auto& b) { std::copy(id.begin(), id.end(), b.begin() + 2); });
  EXPECT_EQ(verify(other, kData).error(), MinisignError::bad_signature);
}

TEST_F(Minisign, RefusesSignatureFilesOutOfFormat) {
  const std::string good = test::minisign_sign(*key_, kData);
  const auto lines = lines_of(good);
  auto variant = [&](const std::function<void(std::vector<std::string>&)>& change) {
    auto copy = lines;
    change(copy);
    return join(copy);
  };
  for (const std::string& file : {
           std::string(),
           variant([](auto& l) { l.pop_back(); }),
           variant([](auto& l) { l.push_back("extra"); }),
           variant([](auto& l) { l.insert(l.begin() + 1, ""); }),
           variant([](auto& l) { l[0] = "comment: " + l[0]; }),
           variant([](auto& l) { l[2] = l[2].substr(8); }),  // "comment: …" without "trusted "
           variant([](auto& l) { l[1] += "="; }),
           variant([](auto& l) { l[1] = l[1].substr(4); }),
           variant([](auto& l) { l[3] = l[3].substr(0, 40); }),
           variant([](auto& l) { l[1] = " " + l[1]; }),
       }) {
    auto verified = verify(file, kData);
    ASSERT_FALSE(verified.has_value()) << file;
    EXPECT_EQ(verified.error(), MinisignError::bad_signature_file) << file;
  }
}

TEST_F(Minisign, ReadsOnlyEd25519PublicKeyFiles) {
  auto key = platform::parse_minisign_public_key(key_->public_key_file);
  ASSERT_TRUE(key.has_value());
  // The key line is "Ed", the key id and the key; the id is the one the tool names in its comment.
  const auto line = base::base64_decode(lines_of(key_->public_key_file).at(1)).value();
  EXPECT_TRUE(std::equal(key->key_id.begin(), key->key_id.end(), line.begin() + 2));
  EXPECT_TRUE(std::equal(key->key.begin(), key->key.end(), line.begin() + 10));

  const auto lines = lines_of(key_->public_key_file);
  auto relabelled = line;
  relabelled[1] = 'D';
  // A full key line decodes to 2 + 8 + 32 = 42 bytes, so first(41) is one byte short. The last
  // entry has no space after the colon of the comment prefix.
  for (const std::string& file : {
           lines[1],                                                  // the key line alone
           lines[0] + "\n",                                           // no key line
           lines[0] + "\n" + base::base64_encode(relabelled) + "\n",  // not "Ed"
           lines[0] + "\n" + base::base64_encode(std::span(line).first(41)) + "\n",
           lines[0] + "\n" + lines[1] + "\n" + lines[1] + "\n",
           "untrusted comment:x\n" + lines[1] + "\n",
       }) {
    EXPECT_EQ(platform::parse_minisign_public_key(file).error(), MinisignError::bad_public_key) << file;
  }
  // Carriage returns are accepted here too, and the last line needs no line end.
  EXPECT_TRUE(platform::parse_minisign_public_key(lines[0] + "\r\n" + lines[1]).has_value());
}

}  // namespace
