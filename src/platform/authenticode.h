// The Authenticode proof of a Windows executable: its embedded signature, the certificate chain of its
// signer, and the time stamps that counter-sign it.
//
// The answer is the result code that the Windows trust provider gives for the same file, so that callers
// report failures in the terms users and support look up. Revocation is not checked: that needs the
// certificate authorities' revocation servers, and this proof works offline. A revoked signing
// certificate therefore passes here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

using Thumbprint = std::array<std::uint8_t, 20>;  // the SHA-1 hash of a certificate's DER form

// The result codes, one per way the proof can fail.
namespace trust_status {
inline constexpr std::uint32_t kTrusted = 0;
// The file is not a well-formed PE32 or PE32+ image (TRUST_E_SUBJECT_FORM_UNKNOWN).
inline constexpr std::uint32_t kNotAnImage = 0x800B0003;
// The image carries no PKCS#7 signature (TRUST_E_NOSIGNATURE).
inline constexpr std::uint32_t kNoSignature = 0x800B0100;
// The signature does not decode, or is not Authenticode signed data with exactly one signer
// (CRYPT_E_ASN1_BADTAG).
inline constexpr std::uint32_t kMalformedSignature = 0x8009310B;
// A digest algorithm other than SHA-1, SHA-256, SHA-384 or SHA-512 (CRYPT_E_UNKNOWN_ALGO).
inline constexpr std::uint32_t kUnknownAlgorithm = 0x80091002;
// The signer's certificate is not among the embedded ones (TRUST_E_NO_SIGNER_CERT).
inline constexpr std::uint32_t kNoSignerCertificate = 0x80096002;
// The image digest, the signed content's digest or the signer's signature does not match: the file or
// its signature was changed after signing (TRUST_E_BAD_DIGEST).
inline constexpr std::uint32_t kBadDigest = 0x80096010;
// A time stamp is present but does not verify: its signature, its imprint of the signer's signature,
// its authority's certificate chain to a trusted root, usage or validity (TRUST_E_TIME_STAMP).
inline constexpr std::uint32_t kBadTimestamp = 0x80096005;
// A certificate of the chain is not valid at the time stamp's time, or now when there is none
// (CERT_E_EXPIRED).
inline constexpr std::uint32_t kExpired = 0x800B0101;
// The signer's certificate lacks the code-signing extended key usage, or a certificate above it
// restricts its usages to others (CERT_E_WRONG_USAGE).
inline constexpr std::uint32_t kWrongUsage = 0x800B0110;
// No chain from the signer through the embedded certificates to a trusted root, nor to any other
// self-signed certificate, could be built (CERT_E_CHAINING).
inline constexpr std::uint32_t kNoChain = 0x800B010A;
// The chain ends in a self-signed certificate that is not a trusted root, or in one whose own signature
// does not verify (CERT_E_UNTRUSTEDROOT).
inline constexpr std::uint32_t kUntrustedRoot = 0x800B0109;
// A certificate's signature by its issuer does not verify (TRUST_E_CERT_SIGNATURE).
inline constexpr std::uint32_t kBadCertificateSignature = 0x80096004;
// An issuer that may not issue certificates, or a path longer than an issuer allows
// (TRUST_E_BASIC_CONSTRAINTS).
inline constexpr std::uint32_t kBasicConstraints = 0x80096019;
// A critical extension that the proof does not know (CERT_E_CRITICAL).
inline constexpr std::uint32_t kUnknownCriticalExtension = 0x800B0105;
// Any other chain failure (TRUST_E_FAIL).
inline constexpr std::uint32_t kChainFailure = 0x800B010B;
}  // namespace trust_status

struct ChainCertificate {
  Thumbprint thumbprint{};
  // The simple display name: the subject's first common name, else its organisational unit, else its
  // organisation, else its e-mail address, else the first e-mail address among the alternative names;
  // empty when there is none. UTF-8.
  std::string display_name;
};

// What a successful proof leaves behind for the caller's own checks.
struct SignatureState {
  // The signer's chain as the proof built it: the signing certificate first, the root last.
  std::vector<ChainCertificate> signer_chain;
  // Verified counter-signatures (legacy PKCS#9 counter-signatures and RFC 3161 time-stamp tokens).
  std::size_t counter_signers = 0;
  // The first counter-signature's time, in seconds since 1970; nothing when there is none.
  std::optional<std::int64_t> timestamp;
};

struct AuthenticodeOptions {
  // Seconds since 1970: the time at which the certificates of a signature without a time stamp must be
  // valid.
  std::int64_t now = 0;
  // The trusted roots, as DER: the only certificates that the signer's chain and a time-stamp
  // authority's chain may end in. A time stamp moves the time at which the signer's certificates must be
  // valid, so it counts only from an authority that chains to one of these. A root that does not decode
  // anchors nothing.
  std::vector<std::vector<std::uint8_t>> trusted_roots;
};

struct AuthenticodeResult {
  std::uint32_t status = trust_status::kTrusted;
  // Present when `status` is kTrusted.
  std::optional<SignatureState> state;
};

// Proves the Authenticode signature of the PE image `file`:
// - the image digest (SHA-1 or SHA-2, as the signed content names it) over every byte but the checksum,
//   the certificate-table entry and the table itself equals the signed one;
// - the signer's signature over its authenticated attributes verifies, and their message digest is the
//   hash of the signed content;
// - every counter-signature verifies and counter-signs the signer's signature;
// - the signer's certificate chains, through the embedded certificates, to one of the trusted roots,
//   every certificate valid at the time stamp's time (or `options.now`), the signer's certificate
//   carrying the code-signing usage.
// A certificate the file carries is never a root of trust, self-signed or not: a file may embed the root
// it chains to, but only a trusted copy of it anchors the chain. Which of the trusted roots the chain
// reached, and whose name the signer carries, are the caller's to check.
AuthenticodeResult verify_authenticode(std::span<const std::uint8_t> file,
                                       const AuthenticodeOptions& options);

}  // namespace platform
