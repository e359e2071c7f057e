/*
 * Signs small PE images built in memory with a test certificate hierarchy and checks what
 * platform::verify_authenticode reports for them. stamped and unstamped supply the signing recipe,
 * test::sign_pe turns it into file bytes, and options_now supplies the clock and the trusted root.
 * Cases then vary the file, the certificates or the trust list and name the status expected.
 * Changes inside the PKCS7 structure go through edit_signature, which decodes the signature, hands
 * it to a callback and puts the re-encoded form back into the image.
 */
#include "platform/authenticode.h"

#include <functional>

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include "support/code_signing.h"

namespace {

using platform::AuthenticodeOptions;
using platform::AuthenticodeResult;
using platform::Thumbprint;
using test::Bytes;
using test::CertSpec;
using test::Credential;
using test::SignSpec;
namespace ts = platform::trust_status;

// Seconds in a day, 86400. Validity offsets and stamp times must share this unit, since the expiry
// cases compare one with the other.
constexpr std::int64_t kDay = 24 * 3600;

// Turns the hex thumbprint into raw bytes, two digits at a time: "0a1f" becomes 0x0A, 0x1F. The
// size of Thumbprint drives the loop, so a shorter string ends in an exception from substr or
// stoul instead of a half-filled result.
Thumbprint thumbprint_bytes(const Credential& credential) {
  const std::string hex = credential.thumbprint();
  Thumbprint out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
  return out;
}

const test::SigningPki& pki() {
  return test::signing_pki();
}

// The clock is read anew on each call. The trust list holds the one PKI root, so anything under
// other_root stays untrusted until a test adds that root itself.
AuthenticodeOptions options_now() {
  return {.now = test::now_seconds(), .trusted_roots = {pki().root.der()}};
}

// Returns a copy of the recipe, so a test can replace signer, chain or time stamp fields without
// affecting other tests.
SignSpec stamped(std::string digest = "sha256") {
  return pki().stamped(std::move(digest));
}
// Without a stamp the signer's certificate is judged at the options' current time, as the expired
// case in ChainRules shows.
SignSpec unstamped() {
  return pki().unstamped();
}

// Rewrites the signature of a signed image through OpenSSL.
Bytes edit_signature(const Bytes& image, const std::function<void(PKCS7*)>& edit) {
  Bytes der = test::extract_signature(image);
  // d2i_PKCS7 moves the pointer it is given past the parsed bytes, hence a separate variable. The
  // image must already carry a signature that decodes, because the callback receives the result as
  // it is.
  const unsigned char* p = der.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  edit(p7);
  unsigned char* out = nullptr;
  // With a null output pointer, i2d_PKCS7 allocates the buffer itself. The bytes are copied into
  // edited before OPENSSL_free releases it.
  int length = i2d_PKCS7(p7, &out);
  Bytes edited(out, out + length);
  OPENSSL_free(out);
  PKCS7_free(p7);
  return test::replace_signature(image, edited);
}

// Returns the first signer, still owned by p7: callers may edit it in place but must not free it
// or keep it beyond the callback.
PKCS7_SIGNER_INFO* signer_of(PKCS7* p7) {
  return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
}

// Covers both header formats and four digests, because the data directories sit at different
// offsets in PE32 and PE32+ and the digest algorithm comes from the signature.
TEST(Authenticode, SignedImagesProveWithTheirChainAndTimeStamp) {
  const test::SigningPki& p = pki();
  // An hour in the past, so that a result filled with the current time instead of the stamp's
  // would fail the comparison below.
  const std::int64_t stamp = test::now_seconds() - 3600;
  struct Case {
    const char* name;
    test::PeSpec image;
    std::string digest;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"PE32+ SHA-256", test::PeSpec(), "sha256"},
           {"PE32 SHA-1", test::PeSpec().pe32(), "sha1"},
           {"PE32+ SHA-384 with an overlay", test::PeSpec().overlay(Bytes(1000, 0x5A)), "sha384"},
           {"PE32 SHA-512 with an odd-sized overlay", test::PeSpec().pe32().overlay(Bytes(13, 1)), "sha512"},
       }) {
    // The assertions below print just the status in hex, so the trace is what tells which case
    // failed.
    SCOPED_TRACE(c.name);
    SignSpec spec = stamped(c.digest);
    spec.tsa_time = stamp;
    Bytes signed_image = test::sign_pe(test::build_pe(c.image), spec);
    AuthenticodeResult result = platform::verify_authenticode(signed_image, options_now());
    // These have to be ASSERTs: the lines after them dereference result.state.
    ASSERT_EQ(result.status, ts::kTrusted) << std::hex << result.status;
    ASSERT_TRUE(result.state);
    const auto& chain = result.state->signer_chain;
    // The chain runs from the signer up: publisher, intermediate, root. The size is asserted first
    // because fixed indexes follow.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].thumbprint, thumbprint_bytes(p.publisher));
    EXPECT_EQ(chain[0].display_name, "Brimla Test Publisher");
    EXPECT_EQ(chain[1].thumbprint, thumbprint_bytes(p.intermediate));
    EXPECT_EQ(chain[2].thumbprint, thumbprint_bytes(p.root));
    EXPECT_EQ(result.state->counter_signers, 1u);
    EXPECT_EQ(result.state->timestamp, stamp);
  }
}

// The older stamp format is a counter-signature kept as an unsigned attribute of the signer,
// unlike the RFC 3161 token that other cases use. Both must yield the same counter_signers and
// timestamp.
TEST(Authenticode, LegacyCounterSignatureCountsAsTimeStamp) {
  const test::SigningPki& p = pki();
  const std::int64_t stamp = test::now_seconds() - 600;
  Bytes image = test::sign_pe(test::build_pe(), unstamped());
  // The order matters: a counter-signature covers the signer's signature value, so the image has
  // to be signed first. Adding it afterwards leaves the image digest intact, since the certificate
  // table is not part of that digest.
  image = test::replace_signature(
      image, test::add_legacy_countersignature(test::extract_signature(image), p.tsa, {}, stamp));
  AuthenticodeResult result = platform::verify_authenticode(image, options_now());
  ASSERT_EQ(result.status, ts::kTrusted) << std::hex << result.status;
  EXPECT_EQ(result.state->counter_signers, 1u);
  EXPECT_EQ(result.state->timestamp, stamp);
}

// A stamp is optional as long as the signer's certificate is valid now. The result then reports
// zero counter-signers and no timestamp.
TEST(Authenticode, UnstampedSignatureProvesWithoutCounterSigners) {
  AuthenticodeResult result =
      platform::verify_authenticode(test::sign_pe(test::build_pe(), unstamped()), options_now());
  ASSERT_EQ(result.status, ts::kTrusted) << std::hex << result.status;
  EXPECT_EQ(result.state->counter_signers, 0u);
  EXPECT_FALSE(result.state->timestamp);
}

TEST(Authenticode, AnyChangeToTheSignedBytesBreaksTheDigest) {
  const Bytes image = test::sign_pe(test::build_pe(test::PeSpec().overlay(Bytes(64, 7))), stamped());
  // The 64-byte overlay follows the sections and the certificate table follows the overlay, so
  // certificate_table - 1 is the overlay's last byte and the last one the digest covers.
  const std::size_t certificate_table = test::kSectionsEnd + 64;
  struct Case {
    const char* where;
    std::size_t offset;
  };
  // One offset for each region of the file. The literal ones depend on the layout test::build_pe
  // produces, so a change there can move them out of the region they name.
  for (const Case& c : std::initializer_list<Case>{{"DOS header", 0x30},
                                                   {"COFF header time stamp", 0x48},
                                                   {"section table", 0x160},
                                                   {"header padding", 0x1F0},
                                                   {"code", test::kTextOffset + 5},
                                                   {"version resource", test::kResourceOffset + 0x60},
                                                   {"overlay", test::kSectionsEnd + 3},
                                                   {"last signed byte", certificate_table - 1}}) {
    // A fresh copy for each case keeps the changes from adding up. One flipped bit leaves the
    // file's length and all other bytes as they were.
    Bytes tampered = image;
    tampered[c.offset] ^= 0x01;
    EXPECT_EQ(platform::verify_authenticode(tampered, options_now()).status, ts::kBadDigest) << c.where;
  }
  // The checksum is outside the digest: fixing it up after signing is allowed.
  Bytes checksum_changed = image;
  // CheckSum lies 64 bytes into the optional header in PE32 and PE32+ alike.
  checksum_changed[test::kOptionalHeaderOffset + 64] ^= 0xFF;
  EXPECT_EQ(platform::verify_authenticode(checksum_changed, options_now()).status, ts::kTrusted);
}

// Each case damages a different layer: the file's layout, the certificate table entry, the PKCS7
// encoding, the digests, the signer's signature or the embedded certificates. The status shows
// which check refused it.
TEST(Authenticode, SignatureChangesAreRefused) {
  const test::SigningPki& p = pki();
  const Bytes image = test::sign_pe(test::build_pe(), stamped());
  // Same signer and recipe as image, but eight more bytes of overlay, so the two image digests
  // differ while both signatures are valid for their own file.
  const Bytes other_image = test::sign_pe(test::build_pe(test::PeSpec().overlay(Bytes(8, 1))), stamped());
  const Bytes unsigned_image = test::build_pe();
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t status;
  };
  // Drops one certificate from the embedded set. That set is not covered by the signer's
  // signature, so what fails is finding the signer or its issuer, not a digest.
  auto without_certificate = [&](X509* wanted) {
    return edit_signature(image, [wanted](PKCS7* p7) {
      STACK_OF(X509)* certs = p7->d.sign->cert;
      for (int i = 0; i < sk_X509_num(certs); ++i) {
        // X509_cmp compares content, which is needed because the decoded certificate is another
        // object than wanted. sk_X509_delete unlinks the entry and returns it, leaving the caller
        // to free it.
        if (X509_cmp(sk_X509_value(certs, i), wanted) == 0) X509_free(sk_X509_delete(certs, i));
      }
    });
  };
  // A second WIN_CERTIFICATE after the first, inside the table: data that no signature covers.
  Bytes second_entry = image;
  second_entry.insert(second_entry.end(), {16, 0, 0, 0, 0, 2, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  // In a PE32+ optional header the data directories start at 112 and take 8 bytes each. The
  // certificate table is entry 4, and its size follows its 4-byte address: 112 + 32 + 4 = 148. The
  // size must grow with the 16 bytes appended, or they would lie behind the table, which is a
  // different case below.
  const std::size_t table_size_field = test::kOptionalHeaderOffset + 112 + 4 * 8 + 4;
  second_entry[table_size_field] += 16;
  Bytes not_signed_data = image;
  // This image has no overlay, so the table starts at kSectionsEnd. The type follows a 4-byte
  // length and a 2-byte revision, hence + 6. An entry of another type counts as no signature, not
  // as a malformed one.
  not_signed_data[test::kSectionsEnd + 6] = 0x01;  // WIN_CERT_TYPE_X509
  Bytes garbage = image;
  // Starts after the 8-byte entry header, so length and type still read correctly and the failure
  // comes from decoding the contents.
  for (std::size_t i = test::kSectionsEnd + 8; i < test::kSectionsEnd + 40; ++i) garbage[i] = 0xA5;
  // The other image's signed content under this signature's signed attributes: the image digest
  // matches, the message digest in the attributes does not.
  const Bytes content_swapped = edit_signature(other_image, [&](PKCS7* p7) {
    Bytes der = test::extract_signature(image);
    const unsigned char* in = der.data();
    PKCS7* mine = d2i_PKCS7(nullptr, &in, static_cast<long>(der.size()));
    // PKCS7_set_content takes ownership of what it is given, so it gets a duplicate; p7 keeps its
    // own contents.
    PKCS7_set_content(mine, PKCS7_dup(p7->d.sign->contents));
    // edit_signature goes on to encode and free the object p7 points to, so the result has to end
    // up in that object. Swapping the structs does this, and PKCS7_free(mine) then releases what
    // p7 held before.
    std::swap(*p7, *mine);
    PKCS7_free(mine);
  });
  Bytes signature_and_more = test::extract_signature(image);
  // The encoding states its own length, so a decoder would stop before these three bytes. They
  // have to be noticed by comparing that length with the size of the entry.
  signature_and_more.insert(signature_and_more.end(), {1, 2, 3});
  const Bytes bytes_after_signature = test::replace_signature(image, signature_and_more);
  for (const Case& c : std::initializer_list<Case>{
           {"no signature", unsigned_image, ts::kNoSignature},
           {"not an image", Bytes(4096, 0x4D), ts::kNotAnImage},
           {"data after the certificate table",
            [&] {
              // A single byte past the end of the table is enough. The digest does not cover the
              // table, so data behind it could otherwise ride along unnoticed.
              Bytes b = image;
              b.push_back(0);
              return b;
            }(),
            ts::kNotAnImage},
           {"second certificate entry", second_entry, ts::kMalformedSignature},
           {"certificate of another type", not_signed_data, ts::kNoSignature},
           {"undecodable signature", garbage, ts::kMalformedSignature},
           {"another image's signature", test::replace_signature(image, test::extract_signature(other_image)),
            ts::kBadDigest},
           {"another image's content under this signature", content_swapped, ts::kBadDigest},
           {"bytes after the signature in its entry", bytes_after_signature, ts::kMalformedSignature},
           {"signer's signature changed",
            edit_signature(image,
                           [](PKCS7* p7) {
                             // enc_digest holds the signature value. Changing its last byte keeps
                             // the encoding and both digests intact, so only the check against the
                             // signer's public key can fail, and that is also reported as
                             // kBadDigest.
                             ASN1_OCTET_STRING* sig = signer_of(p7)->enc_digest;
                             sig->data[sig->length - 1] ^= 0x01;
                           }),
            ts::kBadDigest},
           {"signer's certificate missing", without_certificate(p.publisher.cert()),
            ts::kNoSignerCertificate},
           {"intermediate missing", without_certificate(p.intermediate.cert()), ts::kNoChain},
       }) {
    // The second verification is in the failure message, which is evaluated only when the
    // comparison fails.
    EXPECT_EQ(platform::verify_authenticode(c.file, options_now()).status, c.status)
        << c.name << ": " << std::hex << platform::verify_authenticode(c.file, options_now()).status;
  }
}

// All signatures here match their file, so the status depends on the certificates: usage, CA flag,
// issuer signature and validity time.
TEST(Authenticode, ChainRules) {
  const test::SigningPki& p = pki();
  const std::int64_t now = test::now_seconds();
  // Names no extended key usage at all. The expected kWrongUsage means that absence does not count
  // as permission to sign code.
  Credential no_usage = test::make_credential(CertSpec("No Usage"), &p.intermediate);
  Credential server_usage = test::make_credential(CertSpec("Server").usage("serverAuth"), &p.intermediate);
  // A usage on a CA limits what lies below it: under_web_ca has codeSigning itself and is still
  // refused, because its issuer allows serverAuth only.
  Credential web_ca = test::make_credential(CertSpec("Web CA").ca().usage("serverAuth"), &p.root);
  Credential under_web_ca = test::make_credential(CertSpec("Under Web CA").usage("codeSigning"), &web_ca);
  // Lacks ca() but issues a certificate all the same. Its usage is right, so that
  // kBasicConstraints is what gets reported.
  Credential not_a_ca = test::make_credential(CertSpec("Not A CA").usage("codeSigning"), &p.root);
  Credential under_not_a_ca =
      test::make_credential(CertSpec("Under Not A CA").usage("codeSigning"), &not_a_ca);
  // The real intermediate's name under the real root's name, signed with another key: a forgery that
  // claims the real root as its issuer.
  Credential forged_root = test::make_credential(CertSpec("Test Code Signing Root").ca());
  // An authority key identifier would point to the forged root's key. Without one the issuer name
  // leads to the real root, whose key then fails to verify this certificate's signature.
  Credential forged_intermediate =
      test::make_credential(CertSpec("Test Code Signing CA").ca().no_authority_key_id(), &forged_root);
  Credential forged_publisher =
      test::make_credential(CertSpec("Brimla Test Publisher").usage("codeSigning"), &forged_intermediate);
  // Valid from ten to five days ago. Of the stamps in the table, the one at 7 days falls inside
  // and rescues the signature; the one at 4 days falls outside and does not.
  Credential expired = test::make_credential(
      CertSpec("Expired").usage("codeSigning").valid(-10 * kDay, -5 * kDay), &p.intermediate);
  struct Case {
    const char* name;
    SignSpec spec;
    std::uint32_t status;
  };
  auto signed_by = [&](const Credential& signer, std::vector<const Credential*> chain, bool stamp,
                       std::optional<std::int64_t> when = std::nullopt) {
    SignSpec spec = stamp ? stamped() : unstamped();
    // The spec stores addresses, so the credentials have to outlive the table; they are locals of
    // the test for that reason.
    spec.signer = &signer;
    spec.chain = std::move(chain);
    spec.tsa_time = when;
    return spec;
  };
  // The real root is embedded in every case. That gives it no extra trust, which comes from
  // options_now alone.
  for (const Case& c : std::initializer_list<Case>{
           {"no extended key usage", signed_by(no_usage, {&p.intermediate, &p.root}, true), ts::kWrongUsage},
           {"server authentication only", signed_by(server_usage, {&p.intermediate, &p.root}, true),
            ts::kWrongUsage},
           {"issuer restricted to other usages", signed_by(under_web_ca, {&web_ca, &p.root}, true),
            ts::kWrongUsage},
           {"issuer that is not a CA", signed_by(under_not_a_ca, {&not_a_ca, &p.root}, true),
            ts::kBasicConstraints},
           {"forged intermediate beside the real root",
            signed_by(forged_publisher, {&forged_intermediate, &p.root}, true), ts::kBadCertificateSignature},
           {"expired, no time stamp", signed_by(expired, {&p.intermediate, &p.root}, false), ts::kExpired},
           {"expired, stamped while valid",
            signed_by(expired, {&p.intermediate, &p.root}, true, now - 7 * kDay), ts::kTrusted},
           {"expired, stamped after expiry",
            signed_by(expired, {&p.intermediate, &p.root}, true, now - 4 * kDay), ts::kExpired},
       }) {
    Bytes image = test::sign_pe(test::build_pe(), c.spec);
    auto result = platform::verify_authenticode(image, options_now());
    EXPECT_EQ(result.status, c.status) << c.name << ": " << std::hex << result.status;
  }
}

TEST(Authenticode, OnlyTrustedRootsAnchorAChain) {
  const test::SigningPki& p = pki();
  // The trusted root's name on a self-signed certificate of another key, with a hierarchy under it down
  // to a publisher of the expected name, all of it carried by the file.
  Credential posing_root = test::make_credential(CertSpec("Test Code Signing Root").ca());
  // Unlike the forged intermediate in ChainRules, this one keeps its authority key identifier and
  // its issuer is embedded. The chain therefore closes properly, but at a root that is not
  // trusted.
  Credential posing_intermediate = test::make_credential(CertSpec("Test Code Signing CA").ca(), &posing_root);
  Credential posing_publisher =
      test::make_credential(CertSpec("Brimla Test Publisher").usage("codeSigning"), &posing_intermediate);
  // Without an issuer argument the credential signs itself, so the signer is also the end of its
  // chain.
  Credential self_signed = test::make_credential(CertSpec("Brimla Test Publisher").usage("codeSigning"));
  // The root with its own signature spoilt: same name and key, so the chain reaches it.
  Bytes broken_root = p.root.der();
  // A certificate's encoding ends with its signature value, so the last byte can change without
  // touching the name or key.
  broken_root.back() ^= 0x01;

  struct Case {
    const char* name;
    const Credential* signer;
    // Certificates carried in the file serve to build the chain; only those in trusted may end it.
    std::vector<const Credential*> embedded;
    std::vector<Bytes> trusted;
    std::uint32_t status;
    const Credential* reached = nullptr;  // the root a trusted chain ends in
  };
  // Two statuses are kept apart: kNoChain when an issuer cannot be found, kUntrustedRoot when the
  // chain reaches a root that is not accepted. A trusted entry that does not decode counts as
  // absent, so with no root embedded it gives kNoChain.
  for (const Case& c : std::initializer_list<Case>{
           {"the root embedded as well",
            &p.publisher,
            {&p.intermediate, &p.root},
            {p.root.der()},
            ts::kTrusted,
            &p.root},
           {"another root, trusted too",
            &p.other_publisher,
            {},
            {p.root.der(), p.other_root.der()},
            ts::kTrusted,
            &p.other_root},
           {"another root, not embedded", &p.other_publisher, {}, {p.root.der()}, ts::kNoChain},
           {"another root, embedded",
            &p.other_publisher,
            {&p.other_root},
            {p.root.der()},
            ts::kUntrustedRoot},
           {"a self-signed certificate posing as the root",
            &posing_publisher,
            {&posing_intermediate, &posing_root},
            {p.root.der()},
            ts::kUntrustedRoot},
           {"a self-signed signer", &self_signed, {}, {p.root.der()}, ts::kUntrustedRoot},
           {"no trusted root, the root embedded",
            &p.publisher,
            {&p.intermediate, &p.root},
            {},
            ts::kUntrustedRoot},
           {"a trusted root that does not decode",
            &p.publisher,
            {&p.intermediate},
            {Bytes(40, 0x30)},
            ts::kNoChain},
           {"a trusted root whose own signature fails",
            &p.publisher,
            {&p.intermediate},
            {broken_root},
            ts::kUntrustedRoot},
       }) {
    // Unstamped, because a time stamp needs a trusted root as well and would fail for its own
    // reasons where the trust list is empty or broken.
    SignSpec spec = unstamped();
    spec.signer = c.signer;
    spec.chain = c.embedded;
    auto result = platform::verify_authenticode(test::sign_pe(test::build_pe(), spec),
                                                {.now = test::now_seconds(), .trusted_roots = c.trusted});
    EXPECT_EQ(result.status, c.status) << c.name << ": " << std::hex << result.status;
    // reached is null in the refused cases. The state is tested too, since a failed EXPECT_EQ
    // above does not end the iteration.
    if (c.reached != nullptr && result.state) {
      EXPECT_EQ(result.state->signer_chain.back().thumbprint, thumbprint_bytes(*c.reached)) << c.name;
    }
  }
}

TEST(Authenticode, TimeStampsMustComeFromATrustedAuthorityAndMatchTheSignature) {
  const test::SigningPki& p = pki();
  const std::int64_t now = test::now_seconds();
  // Issued by the trusted root, so the missing timeStamping usage is the one thing wrong with it.
  Credential no_usage = test::make_credential(CertSpec("Plain Stamps"), &p.root);
  Credential expired_tsa = test::make_credential(
      CertSpec("Old Stamps").usage("timeStamping").valid(-10 * kDay, -5 * kDay), &p.root);
  auto stamped_by = [&](const Credential& tsa, const Credential& tsa_root) {
    SignSpec spec = stamped();
    spec.tsa = &tsa;
    spec.tsa_chain = {&tsa_root};
    return test::sign_pe(test::build_pe(), spec);
  };
  const Bytes unstamped_image = test::sign_pe(test::build_pe(), unstamped());
  // The signing tool's own authority refuses certificates unfit for time stamps; a counter-signature
  // made by hand takes any.
  auto counter_signed_by = [&](const Credential& tsa, const Credential& tsa_root, std::int64_t when) {
    return test::replace_signature(
        unstamped_image,
        test::add_legacy_countersignature(test::extract_signature(unstamped_image), tsa, {&tsa_root}, when));
  };
  const Bytes stamped_image = test::sign_pe(test::build_pe(), stamped());
  // This stamp is good where it stands. It serves as the source for the graft below, so the
  // refusal there comes from the move alone.
  const Bytes legacy_image = counter_signed_by(p.tsa, p.root, now);
  // A signature of the same file by the same key, and the stamp of that one moved onto it: the stamp's
  // imprint is of another signature value.
  const Bytes resigned = test::sign_pe(test::build_pe(), unstamped());
  struct Case {
    const char* name;
    Bytes file;
  };
  // All cases expect kBadTimestamp although the signer's certificate is valid now and the same
  // image without a stamp would be trusted. A bad stamp therefore refuses the file; it is not
  // ignored.
  for (const Case& c : std::initializer_list<Case>{
           {"authority under an untrusted root", stamped_by(p.other_tsa, p.other_root)},
           {"counter-signer under an untrusted root", counter_signed_by(p.other_tsa, p.other_root, now)},
           {"authority without time-stamping usage", counter_signed_by(no_usage, p.root, now)},
           {"authority expired when it stamped", counter_signed_by(expired_tsa, p.root, now)},
           {"RFC 3161 token of another signature",
            test::replace_signature(resigned,
                                    test::graft_unsigned_attributes(test::extract_signature(resigned),
                                                                    test::extract_signature(stamped_image)))},
           {"counter-signature of another signature",
            test::replace_signature(resigned,
                                    test::graft_unsigned_attributes(test::extract_signature(resigned),
                                                                    test::extract_signature(legacy_image)))},
       }) {
    auto result = platform::verify_authenticode(c.file, options_now());
    EXPECT_EQ(result.status, ts::kBadTimestamp) << c.name << ": " << std::hex << result.status;
  }
  // An authority is judged at the time it stamped: one that has expired since still counts.
  Credential long_lived = test::make_credential(
      CertSpec("Long Lived").usage("codeSigning").valid(-30 * kDay, 30 * kDay), &p.intermediate);
  // The signer must have been valid at the stamp's time too. Seven days ago lies within its 30
  // days either way and within the authority's span of ten to five days ago.
  SignSpec by_long_lived = unstamped();
  by_long_lived.signer = &long_lived;
  const Bytes old_image = test::sign_pe(test::build_pe(), by_long_lived);
  const Bytes stamped_long_ago = test::replace_signature(
      old_image, test::add_legacy_countersignature(test::extract_signature(old_image), expired_tsa, {&p.root},
                                                   now - 7 * kDay));
  EXPECT_EQ(platform::verify_authenticode(stamped_long_ago, options_now()).status, ts::kTrusted);
  // The same authority counts once its root is trusted too.
  AuthenticodeOptions trusting_other = options_now();
  trusting_other.trusted_roots.push_back(p.other_root.der());
  EXPECT_EQ(platform::verify_authenticode(stamped_by(p.other_tsa, p.other_root), trusting_other).status,
            ts::kTrusted);
}

// The display name is the common name, or the organisation where there is no common name. Names
// beyond ASCII must come through unchanged. The signer key also varies, with one RSA case.
TEST(Authenticode, RsaSignersAndDisplayNames) {
  const test::SigningPki& p = pki();
  struct Case {
    CertSpec spec;
    const char* name;
  };
  for (const Case& c : std::initializer_list<Case>{
           {CertSpec("Brimla RSA Publisher").usage("codeSigning").rsa(), "Brimla RSA Publisher"},
           {CertSpec().organisation("Only An Organisation").usage("codeSigning"), "Only An Organisation"},
           {CertSpec("Zoë Ünïcode ✓").usage("codeSigning"), "Zoë Ünïcode ✓"},
       }) {
    Credential signer = test::make_credential(c.spec, &p.intermediate);
    SignSpec spec = stamped();
    spec.signer = &signer;
    auto result = platform::verify_authenticode(test::sign_pe(test::build_pe(), spec), options_now());
    ASSERT_EQ(result.status, ts::kTrusted) << c.name << ": " << std::hex << result.status;
    EXPECT_EQ(result.state->signer_chain.front().display_name, c.name);
  }
}

}  // namespace
