// Signed Windows executables made at test time: a small PE image with a version resource, certificates
// for a code-signing hierarchy, and signatures made by osslsigncode (with its built-in RFC 3161 time-stamp
// authority) or grafted in with OpenSSL for the cases no signing tool makes.
//
// Everything here is written from the published formats, independently of the code under test, so that
// the two cannot share a mistake.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace test {

using Bytes = std::vector<std::uint8_t>;

// Little-endian stores into an image under construction; a store past the end throws.
void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);

// The image that `build_pe` writes: headers up to 0x200, then .text and .rsrc of 0x200 bytes each, then
// the trailing data.
inline constexpr std::size_t kTextOffset = 0x200;
inline constexpr std::size_t kResourceOffset = 0x400;
inline constexpr std::size_t kSectionsEnd = 0x600;
// The optional header's offset, and in it the checksum and the certificate-table entry (PE32+ / PE32).
inline constexpr std::size_t kOptionalHeaderOffset = 0x58;

struct PeSpec {
  bool pe32_plus = true;
  // The product version (major, minor, patch, build) of the version resource; nothing leaves the image
  // without one.
  std::optional<std::array<std::uint16_t, 4>> product_version = std::array<std::uint16_t, 4>{2, 0, 0, 0};
  // The signature field of the fixed file information.
  std::uint32_t fixed_info_signature = 0xFEEF04BD;
  // Bytes after the last section (an overlay, as installers carry their payload).
  Bytes trailing;

  PeSpec& pe32() {
    pe32_plus = false;
    return *this;
  }
  PeSpec& version(std::uint16_t major, std::uint16_t minor, std::uint16_t patch, std::uint16_t build = 0) {
    product_version = std::array<std::uint16_t, 4>{major, minor, patch, build};
    return *this;
  }
  PeSpec& no_version() {
    product_version.reset();
    return *this;
  }
  PeSpec& fixed_info(std::uint32_t signature) {
    fixed_info_signature = signature;
    return *this;
  }
  PeSpec& overlay(Bytes bytes) {
    trailing = std::move(bytes);
    return *this;
  }
};

Bytes build_pe(const PeSpec& spec = {});

// A key pair (EC P-256, or RSA 2048 when asked) and its certificate.
class Credential {
 public:
  Credential(std::shared_ptr<EVP_PKEY> key, std::shared_ptr<X509> cert)
      : key_(std::move(key)), cert_(std::move(cert)) {}
  EVP_PKEY* key() const { return key_.get(); }
  X509* cert() const { return cert_.get(); }
  // The SHA-1 thumbprint in upper-case hexadecimal.
  std::string thumbprint() const;
  Bytes der() const;
  std::string pem() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> cert_;
};

struct CertSpec {
  std::string common_name;
  std::string organisation_name;  // none when empty
  // Issuing certificates (CA:TRUE with keyCertSign); else an end-entity certificate.
  bool is_ca = false;
  // The extended key usages in OpenSSL's names ("codeSigning", "timeStamping"); none leaves the
  // extension out.
  std::string extended_usage;
  bool rsa_key = false;
  // An e-mail address among the subject's alternative names; none when empty.
  std::string alt_email;
  // Leave out the authority key identifier, so that only the issuer's name ties the certificate to it.
  bool authority_key_id = true;
  // Validity relative to now, in seconds.
  std::int64_t not_before = -3600;
  std::int64_t not_after = 7 * 24 * 3600;

  explicit CertSpec(std::string name = {}) : common_name(std::move(name)) {}
  CertSpec& ca() {
    is_ca = true;
    return *this;
  }
  CertSpec& usage(std::string usages) {
    extended_usage = std::move(usages);
    return *this;
  }
  CertSpec& organisation(std::string name) {
    organisation_name = std::move(name);
    return *this;
  }
  CertSpec& rsa() {
    rsa_key = true;
    return *this;
  }
  CertSpec& email_alt_name(std::string address) {
    alt_email = std::move(address);
    return *this;
  }
  CertSpec& no_authority_key_id() {
    authority_key_id = false;
    return *this;
  }
  CertSpec& valid(std::int64_t from, std::int64_t to) {
    not_before = from;
    not_after = to;
    return *this;
  }
};

// A certificate issued by `issuer`, or self-signed when it is null.
Credential make_credential(const CertSpec& spec, const Credential* issuer = nullptr);

struct SignSpec {
  const Credential* signer = nullptr;
  // Embedded besides the signer's certificate, in this order: usually the intermediates only, since
  // whoever checks the signature trusts the root already.
  std::vector<const Credential*> chain;
  std::string digest = "sha256";  // osslsigncode's name: sha1, sha256, sha384, sha512
  // An RFC 3161 time stamp from the built-in authority, embedding its certificate and `tsa_chain` (as
  // authorities do, usually nothing more than their own certificate).
  const Credential* tsa = nullptr;
  std::vector<const Credential*> tsa_chain;
  std::optional<std::int64_t> tsa_time;  // seconds since 1970; now when unset
};

// One code-signing hierarchy per test process: root → intermediate → publisher ("Brimla Test Publisher"),
// a time-stamp authority under the same root, and an unrelated second root with its own publisher and
// authority. The roots, the intermediate and the authority are valid from 30 days ago to 30 days ahead.
struct SigningPki {
  Credential root;
  Credential intermediate;
  Credential publisher;
  Credential tsa;
  Credential other_root;
  Credential other_publisher;
  Credential other_tsa;

  // Signed the usual way: by the publisher, embedding the intermediate but not the root, and
  // time-stamped (now, unless set) by the authority with a token that carries only its own certificate.
  SignSpec stamped(std::string digest = "sha256") const;
  SignSpec unstamped() const;
};

const SigningPki& signing_pki();

// Signs `image` with osslsigncode; throws with its output when it fails.
Bytes sign_pe(const Bytes& image, const SignSpec& spec);

// The DER PKCS#7 signature of a signed image, and the image with its signature replaced by `signature`
// (the certificate table rewritten in place at the end of the file, checksum left alone).
Bytes extract_signature(const Bytes& signed_image);
Bytes replace_signature(const Bytes& signed_image, const Bytes& signature);

// Adds a legacy PKCS#9 counter-signature by `tsa` at `time` (seconds since 1970) to the signer of
// `signature`, and the authority's certificate with `tsa_chain` to the signature's certificates.
Bytes add_legacy_countersignature(const Bytes& signature, const Credential& tsa,
                                  const std::vector<const Credential*>& tsa_chain, std::int64_t time);

// The signer's unsigned attributes of `from` put in place of those of `to` (certificates of `from` that
// `to` lacks are added too): a time stamp taken from another signature.
Bytes graft_unsigned_attributes(const Bytes& to, const Bytes& from);

// Seconds since 1970.
std::int64_t now_seconds();

}  // namespace test
