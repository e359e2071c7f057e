#include "platform/authenticode.h"

#include <algorithm>
#include <ctime>
#include <expected>
#include <memory>
#include <string_view>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/linux/pe_image.h"

namespace platform {
namespace {

namespace ts = trust_status;

template <auto Fn>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<PKCS7_SIGNER_INFO_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
using DigestInfoPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
struct CertStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;
// A stack that borrows its certificates from the signature that holds them.
struct BorrowedStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using BorrowedStackPtr = std::unique_ptr<STACK_OF(X509), BorrowedStackFree>;

template <class T>
using Proven = std::expected<T, std::uint32_t>;

constexpr std::string_view kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr std::string_view kSpcPeImageData = "1.3.6.1.4.1.311.2.1.15";
// The unsigned attribute that carries an RFC 3161 time-stamp token in Authenticode.
constexpr std::string_view kRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";

bool is_oid(const ASN1_OBJECT* object, std::string_view dotted) {
  if (object == nullptr) return false;
  char text[80];
  int length = OBJ_obj2txt(text, sizeof text, object, 1);
  return length > 0 && static_cast<std::size_t>(length) < sizeof text &&
         std::string_view(text, static_cast<std::size_t>(length)) == dotted;
}

std::span<const std::uint8_t> bytes_of(const ASN1_STRING* string) {
  if (string == nullptr || string->data == nullptr || string->length <= 0) return {};
  return {string->data, static_cast<std::size_t>(string->length)};
}

// Digests compare equal only when both are there: a failed computation (empty) never matches an empty
// field in the signature.
bool same_digest(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return !a.empty() && a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The digests an Authenticode signature may name. MD5 and the rest are refused.
const EVP_MD* digest_named(const X509_ALGOR* algorithm) {
  if (algorithm == nullptr) return nullptr;
  switch (OBJ_obj2nid(algorithm->algorithm)) {
    case NID_sha1:
      return EVP_sha1();
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

std::vector<std::uint8_t> digest_of(const EVP_MD* md, std::span<const std::span<const std::uint8_t>> pieces) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  for (auto piece : pieces) ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1;
  if (!ok) return {};
  out.resize(length);
  return out;
}

std::vector<std::uint8_t> digest_of(const EVP_MD* md, std::span<const std::uint8_t> bytes) {
  std::span<const std::uint8_t> one[] = {bytes};
  return digest_of(md, one);
}

std::optional<std::int64_t> unix_time(const ASN1_TIME* time) {
  if (time == nullptr) return std::nullopt;
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&tm));
}

// The signed content of an Authenticode signature: a SpcIndirectDataContent naming a PE image and its
// digest.
struct IndirectData {
  // The content without its own tag and length: what the signer's message digest covers.
  std::span<const std::uint8_t> body;
  const EVP_MD* md = nullptr;
  std::span<const std::uint8_t> image_digest;
  DigestInfoPtr digest_info;  // owns `image_digest`
};

// Reads one DER header at `at`; answers the contents and moves `at` past them.
std::optional<std::span<const std::uint8_t>> next_element(std::span<const std::uint8_t>& at, int want_tag) {
  const unsigned char* p = at.data();
  long length = 0;
  int tag = 0;
  int cls = 0;
  int ret = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(at.size()));
  if ((ret & 0x80) != 0 || ret != V_ASN1_CONSTRUCTED || tag != want_tag || cls != V_ASN1_UNIVERSAL)
    return std::nullopt;
  std::size_t header = static_cast<std::size_t>(p - at.data());
  auto contents = at.subspan(header, static_cast<std::size_t>(length));
  at = at.subspan(header + contents.size());
  return contents;
}

Proven<IndirectData> read_indirect_data(const PKCS7* content) {
  if (content == nullptr || !is_oid(content->type, kSpcIndirectData) || content->d.other == nullptr ||
      content->d.other->type != V_ASN1_SEQUENCE)
    return std::unexpected(ts::kMalformedSignature);
  std::span<const std::uint8_t> whole = bytes_of(content->d.other->value.sequence);
  IndirectData data;
  auto body = next_element(whole, V_ASN1_SEQUENCE);
  if (!body || !whole.empty()) return std::unexpected(ts::kMalformedSignature);
  data.body = *body;

  // SpcAttributeTypeAndOptionalValue: the data's type must be a PE image.
  std::span<const std::uint8_t> rest = *body;
  auto attribute = next_element(rest, V_ASN1_SEQUENCE);
  if (!attribute) return std::unexpected(ts::kMalformedSignature);
  const unsigned char* p = attribute->data();
  ObjectPtr type(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(attribute->size())));
  if (!type || !is_oid(type.get(), kSpcPeImageData)) return std::unexpected(ts::kMalformedSignature);

  // DigestInfo: the algorithm and the image digest, and nothing after it.
  p = rest.data();
  data.digest_info.reset(d2i_X509_SIG(nullptr, &p, static_cast<long>(rest.size())));
  if (!data.digest_info || p != rest.data() + rest.size()) return std::unexpected(ts::kMalformedSignature);
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(data.digest_info.get(), &algorithm, &digest);
  data.md = digest_named(algorithm);
  if (data.md == nullptr) return std::unexpected(ts::kUnknownAlgorithm);
  data.image_digest = bytes_of(digest);
  return data;
}

enum class SignerCheck { ok, unknown_algorithm, malformed, mismatch };

// The content-type attribute a signer must have signed; a counter-signature names none of its own.
enum class SignedType { any, indirect_data, tst_info };

struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// The signer's signature over its authenticated attributes, whose message digest must be the hash of
// `content` and whose content type must be `type`.
SignerCheck check_signer_info(PKCS7_SIGNER_INFO* info, X509* signer, std::span<const std::uint8_t> content,
                              SignedType type) {
  const EVP_MD* md = digest_named(info->digest_alg);
  if (md == nullptr) return SignerCheck::unknown_algorithm;
  if (info->auth_attr == nullptr || sk_X509_ATTRIBUTE_num(info->auth_attr) == 0)
    return SignerCheck::malformed;

  if (type != SignedType::any) {
    ASN1_TYPE* named = PKCS7_get_signed_attribute(info, NID_pkcs9_contentType);
    if (named == nullptr || named->type != V_ASN1_OBJECT) return SignerCheck::malformed;
    bool matches = type == SignedType::indirect_data
                       ? is_oid(named->value.object, kSpcIndirectData)
                       : OBJ_obj2nid(named->value.object) == NID_id_smime_ct_TSTInfo;
    if (!matches) return SignerCheck::mismatch;
  }
  ASN1_TYPE* message_digest = PKCS7_get_signed_attribute(info, NID_pkcs9_messageDigest);
  if (message_digest == nullptr || message_digest->type != V_ASN1_OCTET_STRING) return SignerCheck::malformed;
  if (!same_digest(bytes_of(message_digest->value.octet_string), digest_of(md, content)))
    return SignerCheck::mismatch;

  // The signature covers the attributes encoded as a SET (not with the [0] tag they carry in the
  // SignerInfo), in the order they were received.
  unsigned char* encoded = nullptr;
  int encoded_length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(info->auth_attr), &encoded,
                                     ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (encoded_length <= 0) return SignerCheck::malformed;
  std::unique_ptr<unsigned char, OpenSslFree> owned(encoded);
  auto signature = bytes_of(info->enc_digest);
  EVP_PKEY* key = X509_get0_pubkey(signer);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool verified = key != nullptr && ctx && !signature.empty() &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), encoded,
                                   static_cast<std::size_t>(encoded_length)) == 1;
  return verified ? SignerCheck::ok : SignerCheck::mismatch;
}

X509* find_signer(STACK_OF(X509) * certificates, const PKCS7_SIGNER_INFO* info) {
  if (certificates == nullptr || info->issuer_and_serial == nullptr) return nullptr;
  return X509_find_by_issuer_and_serial(certificates, info->issuer_and_serial->issuer,
                                        info->issuer_and_serial->serial);
}

Thumbprint thumbprint_of(X509* certificate) {
  Thumbprint out{};
  unsigned length = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  if (X509_digest(certificate, EVP_sha1(), digest, &length) == 1 && length == out.size())
    std::copy_n(digest, out.size(), out.begin());
  return out;
}

std::string utf8_of(const ASN1_STRING* string) {
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, string);
  if (length < 0) return {};
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return out;
}

std::string display_name_of(X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index >= 0) return utf8_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  }
  NamesPtr names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_EMAIL) return utf8_of(name->d.rfc822Name);
  }
  return {};
}

std::uint32_t chain_failure(int error, int depth, int chain_length, X509* at_fault) {
  switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ts::kExpired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return ts::kNoChain;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return ts::kUntrustedRoot;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      // A root's signature is its own: one that fails makes the root itself untrustworthy.
      if (depth == chain_length - 1 && at_fault != nullptr &&
          X509_check_issued(at_fault, at_fault) == X509_V_OK)
        return ts::kUntrustedRoot;
      return ts::kBadCertificateSignature;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_NON_CA:
      return ts::kBasicConstraints;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_PURPOSE:
      return ts::kWrongUsage;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return ts::kUnknownCriticalExtension;
    default:
      return ts::kChainFailure;
  }
}

// The chain from `leaf` through `untrusted` to one of `anchors`, every certificate valid at `at`.
// Nothing from the system's certificate folders is consulted: the anchors are all there is.
Proven<CertStackPtr> build_chain(X509* leaf, STACK_OF(X509) * untrusted, std::span<X509* const> anchors,
                                 std::int64_t at) {
  StorePtr store(X509_STORE_new());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return std::unexpected(ts::kChainFailure);
  for (X509* anchor : anchors) {
    if (X509_STORE_add_cert(store.get(), anchor) != 1) return std::unexpected(ts::kChainFailure);
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted) != 1)
    return std::unexpected(ts::kChainFailure);
  X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(at));
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
  if (X509_verify_cert(ctx.get()) != 1) {
    STACK_OF(X509)* partial = X509_STORE_CTX_get0_chain(ctx.get());
    return std::unexpected(chain_failure(
        X509_STORE_CTX_get_error(ctx.get()), X509_STORE_CTX_get_error_depth(ctx.get()),
        partial != nullptr ? sk_X509_num(partial) : 0, X509_STORE_CTX_get_current_cert(ctx.get())));
  }
  CertStackPtr chain(X509_STORE_CTX_get1_chain(ctx.get()));
  if (!chain || sk_X509_num(chain.get()) == 0) return std::unexpected(ts::kChainFailure);
  return chain;
}

// The end-entity certificate must name `usage` among its extended key usages; a certificate between it
// and the root that names usages must name it too, as it restricts what it issues for.
bool usage_allowed(STACK_OF(X509) * chain, std::uint32_t usage) {
  X509* leaf = sk_X509_value(chain, 0);
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(leaf) & usage) == 0)
    return false;
  for (int i = 1; i + 1 < sk_X509_num(chain); ++i) {
    X509* issuer = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(issuer) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(issuer) & (usage | XKU_ANYEKU)) == 0)
      return false;
  }
  return true;
}

void append_all(STACK_OF(X509) * to, STACK_OF(X509) * from) {
  for (int i = 0; from != nullptr && i < sk_X509_num(from); ++i) sk_X509_push(to, sk_X509_value(from, i));
}

// The trusted roots that decode; one that does not anchors nothing.
CertStackPtr trusted_roots(const AuthenticodeOptions& options) {
  CertStackPtr roots(sk_X509_new_null());
  if (!roots) return roots;
  for (const auto& der : options.trusted_roots) {
    const unsigned char* p = der.data();
    X509* root = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (root == nullptr) continue;
    if (p != der.data() + der.size() || sk_X509_push(roots.get(), root) == 0) X509_free(root);
  }
  return roots;
}

std::vector<X509*> anchors_of(STACK_OF(X509) * roots) {
  std::vector<X509*> anchors;
  for (int i = 0; roots != nullptr && i < sk_X509_num(roots); ++i) anchors.push_back(sk_X509_value(roots, i));
  return anchors;
}

// The authority's certificate must chain to a trusted root and be valid, for time stamping, at the time
// it stamped.
Proven<void> check_timestamp_authority(X509* authority, STACK_OF(X509) * certificates, std::int64_t at,
                                       std::span<X509* const> anchors) {
  auto chain = build_chain(authority, certificates, anchors, at);
  if (!chain || !usage_allowed(chain->get(), XKU_TIMESTAMP)) return std::unexpected(ts::kBadTimestamp);
  return {};
}

// A legacy counter-signature: a SignerInfo whose message digest is the hash of the signer's signature,
// signed by a certificate among the signature's own, with the signing time as the time stamp.
Proven<std::int64_t> check_counter_signature(const ASN1_TYPE* value, STACK_OF(X509) * certificates,
                                             std::span<const std::uint8_t> signed_signature,
                                             std::span<X509* const> anchors) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::unexpected(ts::kBadTimestamp);
  auto der = bytes_of(value->value.sequence);
  const unsigned char* p = der.data();
  SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!counter || p != der.data() + der.size()) return std::unexpected(ts::kBadTimestamp);
  X509* authority = find_signer(certificates, counter.get());
  if (authority == nullptr) return std::unexpected(ts::kBadTimestamp);
  if (check_signer_info(counter.get(), authority, signed_signature, SignedType::any) != SignerCheck::ok)
    return std::unexpected(ts::kBadTimestamp);
  ASN1_TYPE* signing_time = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (signing_time == nullptr ||
      (signing_time->type != V_ASN1_UTCTIME && signing_time->type != V_ASN1_GENERALIZEDTIME))
    return std::unexpected(ts::kBadTimestamp);
  auto at = unix_time(signing_time->value.utctime);
  if (!at) return std::unexpected(ts::kBadTimestamp);
  if (auto trusted = check_timestamp_authority(authority, certificates, *at, anchors); !trusted)
    return std::unexpected(trusted.error());
  return *at;
}

// An RFC 3161 time-stamp token: signed data around a TSTInfo whose message imprint is the hash of the
// signer's signature, with the token's generation time as the time stamp.
Proven<std::int64_t> check_timestamp_token(const ASN1_TYPE* value, STACK_OF(X509) * outer_certificates,
                                           std::span<const std::uint8_t> signed_signature,
                                           std::span<X509* const> anchors) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::unexpected(ts::kBadTimestamp);
  auto der = bytes_of(value->value.sequence);
  const unsigned char* p = der.data();
  Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!token || p != der.data() + der.size() || !PKCS7_type_is_signed(token.get()) ||
      token->d.sign == nullptr)
    return std::unexpected(ts::kBadTimestamp);
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(token.get());
  const PKCS7* content = token->d.sign->contents;
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1 || content == nullptr ||
      OBJ_obj2nid(content->type) != NID_id_smime_ct_TSTInfo || content->d.other == nullptr ||
      content->d.other->type != V_ASN1_OCTET_STRING)
    return std::unexpected(ts::kBadTimestamp);
  auto tst_der = bytes_of(content->d.other->value.octet_string);

  // The token's certificates and the signature's: a token often carries only the authority's own, and
  // an intermediate may come with the signature.
  BorrowedStackPtr certificates(sk_X509_new_null());
  if (!certificates) return std::unexpected(ts::kBadTimestamp);
  append_all(certificates.get(), token->d.sign->cert);
  append_all(certificates.get(), outer_certificates);

  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  X509* authority = find_signer(certificates.get(), info);
  if (authority == nullptr ||
      check_signer_info(info, authority, tst_der, SignedType::tst_info) != SignerCheck::ok)
    return std::unexpected(ts::kBadTimestamp);

  p = tst_der.data();
  TstInfoPtr tst(d2i_TS_TST_INFO(nullptr, &p, static_cast<long>(tst_der.size())));
  if (!tst || p != tst_der.data() + tst_der.size()) return std::unexpected(ts::kBadTimestamp);
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
  const EVP_MD* md = imprint != nullptr ? digest_named(TS_MSG_IMPRINT_get_algo(imprint)) : nullptr;
  if (md == nullptr ||
      !same_digest(bytes_of(TS_MSG_IMPRINT_get_msg(imprint)), digest_of(md, signed_signature)))
    return std::unexpected(ts::kBadTimestamp);
  auto at = unix_time(TS_TST_INFO_get_time(tst.get()));
  if (!at) return std::unexpected(ts::kBadTimestamp);
  if (auto trusted = check_timestamp_authority(authority, certificates.get(), *at, anchors); !trusted)
    return std::unexpected(trusted.error());
  return *at;
}

Proven<SignatureState> prove(std::span<const std::uint8_t> file, const AuthenticodeOptions& options) {
  auto image = pe::Image::parse(file);
  if (!image) return std::unexpected(ts::kNotAnImage);
  auto blob = pe::signature_blob(*image);
  if (!blob) {
    return std::unexpected(blob.error() == pe::SignatureBlobError::absent ? ts::kNoSignature
                                                                          : ts::kMalformedSignature);
  }
  const unsigned char* p = blob->data();
  Pkcs7Ptr signature(d2i_PKCS7(nullptr, &p, static_cast<long>(blob->size())));
  // Only the zero padding of the certificate entry may follow the signature.
  if (!signature || !std::all_of(p, blob->data() + blob->size(), [](std::uint8_t b) { return b == 0; }))
    return std::unexpected(ts::kMalformedSignature);
  if (!PKCS7_type_is_signed(signature.get()) || signature->d.sign == nullptr)
    return std::unexpected(ts::kMalformedSignature);
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signature.get());
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1)
    return std::unexpected(ts::kMalformedSignature);
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  STACK_OF(X509)* certificates = signature->d.sign->cert;

  // The file itself: its digest as the signed content names it.
  auto content = read_indirect_data(signature->d.sign->contents);
  if (!content) return std::unexpected(content.error());
  std::vector<std::span<const std::uint8_t>> pieces;
  for (const pe::Range& range : image->digest_ranges())
    pieces.push_back(file.subspan(range.offset, range.size));
  if (!same_digest(content->image_digest, digest_of(content->md, pieces)))
    return std::unexpected(ts::kBadDigest);

  // The signer's signature over the content.
  X509* signer = find_signer(certificates, info);
  if (signer == nullptr) return std::unexpected(ts::kNoSignerCertificate);
  switch (check_signer_info(info, signer, content->body, SignedType::indirect_data)) {
    case SignerCheck::ok:
      break;
    case SignerCheck::unknown_algorithm:
      return std::unexpected(ts::kUnknownAlgorithm);
    case SignerCheck::malformed:
      return std::unexpected(ts::kMalformedSignature);
    case SignerCheck::mismatch:
      return std::unexpected(ts::kBadDigest);
  }

  // Counter-signatures: each must verify; the first one's time is the time stamp.
  const CertStackPtr roots = trusted_roots(options);
  if (!roots) return std::unexpected(ts::kChainFailure);
  const std::vector<X509*> anchors = anchors_of(roots.get());
  SignatureState state;
  const auto signed_signature = bytes_of(info->enc_digest);
  for (int i = 0; info->unauth_attr != nullptr && i < sk_X509_ATTRIBUTE_num(info->unauth_attr); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(info->unauth_attr, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
    const bool legacy = OBJ_obj2nid(type) == NID_pkcs9_countersignature;
    if (!legacy && !is_oid(type, kRfc3161Timestamp)) continue;  // nested signatures and other additions
    for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
      auto at = legacy ? check_counter_signature(value, certificates, signed_signature, anchors)
                       : check_timestamp_token(value, certificates, signed_signature, anchors);
      if (!at) return std::unexpected(at.error());
      if (!state.timestamp) state.timestamp = *at;
      ++state.counter_signers;
    }
  }

  // The signer's chain to a trusted root; self-signed certificates that the signature carries are
  // only more untrusted certificates.
  auto chain = build_chain(signer, certificates, anchors, state.timestamp.value_or(options.now));
  if (!chain) return std::unexpected(chain.error());
  if (!usage_allowed(chain->get(), XKU_CODE_SIGN)) return std::unexpected(ts::kWrongUsage);
  for (int i = 0; i < sk_X509_num(chain->get()); ++i) {
    X509* certificate = sk_X509_value(chain->get(), i);
    state.signer_chain.push_back({thumbprint_of(certificate), display_name_of(certificate)});
  }
  return state;
}

}  // namespace

AuthenticodeResult verify_authenticode(std::span<const std::uint8_t> file,
                                       const AuthenticodeOptions& options) {
  auto proven = prove(file, options);
  // Failed decodes leave entries in this thread's error queue; they must not surface in the next caller
  // of the library on this thread.
  ERR_clear_error();
  if (!proven) return {.status = proven.error(), .state = std::nullopt};
  return {.status = ts::kTrusted, .state = std::move(*proven)};
}

}  // namespace platform
