// Reads outside bytes as a signed Windows executable: the PE reader, the signature entry, the Authenticode
// proof and the version resource must never crash, and what the reader answers must stay inside the
// file.
//
// The seeds beside this file are images signed under a test root, with an RFC 3161 time stamp, a legacy
// counter-signature, SHA-1 and PE32 forms and unsigned ones. The proof runs at a fixed time inside their
// certificates' validity and trusts their root, so that mutations reach the chain and time-stamp checks.
// Run with a corpus folder of your own:
//   build/fuzz/fuzz/authenticode_fuzz NEW_CORPUS fuzz/corpus/authenticode
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/pem.h"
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
constexpr std::string_view kSeedRootPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgTCCASigAwIBAgIQNRfTrkJn+uz0/KfMGOrGIjAKBggqhkjOPQQDAjAhMR8w\n"
    "HQYDVQQDDBZUZXN0IENvZGUgU2lnbmluZyBSb290MB4XDTI2MTExOTA1MjExNloX\n"
    "DTI3MDExODA1MjExNlowITEfMB0GA1UEAwwWVGVzdCBDb2RlIFNpZ25pbmcgUm9v\n"
    "dDBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABMhMX3frZhLR2vvO4sDWmtHw2YL6\n"
    "tgWmDAWAcgBEOVNGDtYGicCdVICGJ24hwUsRiPtHd7NLE3mKKWXzzIcEvqCjQjBA\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgEGMB0GA1UdDgQWBBQmNyS6\n"
    "YKJ0Zl11PpY2ZWzf0PcL5TAKBggqhkjOPQQDAgNHADBEAiBzsunM/JnFWr4JHBk1\n"
    "Qg9KyWMossTtWr7EDzNUHMMSBwIgQ5nv3HSKcJ6xTM+n05Ddha0gGUtULcLPwyuX\n"
    "n5iwjPM=\n"
    "-----END CERTIFICATE-----\n";
constexpr std::int64_t kSeedTime = 1797657676 + 3600;

const platform::AuthenticodeOptions& options() {
  static const platform::AuthenticodeOptions made = [] {
    auto roots = base::pem_certificates(kSeedRootPem);
    require(roots && roots->size() == 1, "the seeds' root does not read");
    return platform::AuthenticodeOptions{.now = kSeedTime, .trusted_roots = std::move(*roots)};
  }();
  return made;
}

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
  platform::AuthenticodeResult result = platform::verify_authenticode(file, options());
  require(result.state.has_value() == (result.status == platform::trust_status::kTrusted),
          "state present exactly when trusted");
  if (result.state) require(!result.state->signer_chain.empty(), "trusted without a chain");
  (void)platform::read_file_version(file);
  return 0;
}
