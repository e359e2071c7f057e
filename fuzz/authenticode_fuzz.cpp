// Reads outside bytes as a signed Windows executable: the PE reader, the signature entry, the Authenticode
// proof and the version resource must never crash, and what the reader answers must stay inside the
// file.
//
// The seeds beside this file are images signed under a test root, with an RFC 3161 time stamp, a legacy
// counter-signature, SHA-1 and PE32 forms and unsigned ones. The proof runs at a fixed time inside their
// certificates' validity and trusts their root for time stamps, so that mutations reach the chain and
// time-stamp checks. Run with a corpus folder of your own:
//   build/fuzz/fuzz/authenticode_fuzz NEW_CORPUS fuzz/corpus/authenticode
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/authenticode.h"
#include "platform/file_version.h"
#include "platform/linux/pe_image.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The seeds' root ("Test Code Signing Root") and a time at which their certificates are valid.
constexpr platform::Thumbprint kSeedRoot = {0xCD, 0x72, 0xFF, 0x9E, 0x6D, 0x92, 0x85, 0xC4, 0xE8, 0xE3,
                                            0x3E, 0xCA, 0xD3, 0xAA, 0x98, 0xEF, 0x8B, 0xE5, 0x3A, 0x3E};
constexpr std::int64_t kSeedTime = 1797657676 + 3600;

void check_layout(std::span<const std::uint8_t> file) {
  auto image = platform::pe::Image::parse(file);
  if (!image) return;
  std::size_t end = 0;
  for (const auto& range : image->digest_ranges()) {
    require(range.offset >= end, "digest ranges out of order or overlapping");
    require(range.size > 0 && range.offset + range.size <= file.size(), "digest range outside the file");
    end = range.offset + range.size;
  }
  if (auto table = image->certificate_table()) {
    require(table->offset >= end && table->offset + table->size == file.size(),
            "certificate table misplaced");
    if (auto blob = platform::pe::signature_blob(*image)) {
      require(blob->data() >= file.data() + table->offset &&
                  blob->data() + blob->size() <= file.data() + file.size(),
              "signature outside the table");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> file(data, size);
  check_layout(file);
  platform::AuthenticodeResult result =
      platform::verify_authenticode(file, {.now = kSeedTime, .timestamp_roots = {kSeedRoot}});
  require(result.state.has_value() == (result.status == platform::trust_status::kTrusted),
          "state present exactly when trusted");
  if (result.state) require(!result.state->signer_chain.empty(), "trusted without a chain");
  (void)platform::read_file_version(file);
  return 0;
}
