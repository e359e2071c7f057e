// Test builds only: makes what an end-to-end update test serves and trusts, in a folder of its own.
//   brimla_update_fixture FOLDER VERSION MAJOR.MINOR.PATCH
// writes
//   installer.exe     a Windows executable with that product version, signed and time-stamped under a
//                     code-signing hierarchy made for this run, the usual way: the file carries the
//                     intermediate but not the root, the time stamp only its authority's certificate
//   root.pem          that hierarchy's root certificate, the one root the test build is told to trust
//   root-thumbprint   the SHA-1 thumbprint of that root (upper-case hexadecimal)
//   signer            the name of the signing publisher
//   public-key        the update public key setting: Base64 of a minisign public-key file
//   signature         Base64 of the installer's minisign signature file, whose trusted comment names VERSION
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "base/base64.h"
#include "support/code_signing.h"
#include "support/files.h"
#include "support/minisign.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: brimla_update_fixture FOLDER VERSION MAJOR.MINOR.PATCH\n", stderr);
    return 64;
  }
  try {
    const std::filesystem::path folder = argv[1];
    const std::string version = argv[2];
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(argv[3], "%u.%u.%u", &major, &minor, &patch) != 3) return 64;

    const test::SigningPki& pki = test::signing_pki();
    const test::Bytes image =
        test::sign_pe(test::build_pe(test::PeSpec().version(static_cast<std::uint16_t>(major),
                                                            static_cast<std::uint16_t>(minor),
                                                            static_cast<std::uint16_t>(patch))),
                      pki.stamped());
    const test::MinisignKey key = test::make_minisign_key(folder / "keys");
    const std::string signature =
        test::minisign_sign(key, std::span(image), false, "timestamp:1700000000\tversion:" + version);

    test::write_text(folder / "installer.exe", std::string(image.begin(), image.end()));
    test::write_text(folder / "root.pem", pki.root.pem());
    test::write_text(folder / "root-thumbprint", pki.root.thumbprint());
    test::write_text(folder / "signer", "Brimla Test Publisher");
    test::write_text(folder / "public-key", key.public_key_setting());
    test::write_text(folder / "signature",
                     base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(signature.data()),
                                                   signature.size())));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brimla_update_fixture: %s\n", error.what());
    return 1;
  }
}
