/*
 * Makes signed Windows executables for tests: it builds a minimal PE image in memory, issues
 * certificates with OpenSSL and has osslsigncode sign the image through files in a temporary
 * directory. The signature can then be taken out as PKCS#7 DER, changed, and put back into the
 * image. Most helpers pass plain byte vectors to each other, so these steps can be combined
 * freely. The certificates come from one set that is made on first use and shared by the whole
 * process. A checked failure throws an exception that names the step.
 */
#include "support/code_signing.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace test {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("code signing: " + what);
}

// Low byte first, as in every PE field. The eight bytes must already exist, because the vector is
// not grown.
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Reading past the end throws std::out_of_range, so a cut-off image ends in an exception. Each
// byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(at + 2)) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

// The resource section: the three directory levels (RT_VERSION, name 1, language 0x409), the data entry
// and the VS_VERSIONINFO block with its fixed file information. Section RVA 0x2000.
Bytes version_section(const std::array<std::uint16_t, 4>& version, std::uint32_t signature,
                      std::uint32_t* used) {
  // Each directory takes 16 bytes of header and 8 for its one entry, so they lie at 0x00, 0x18 and
  // 0x30. The data entry follows at 0x48 and the version block at 0x58.
  Bytes rs(0x200, 0);
  auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
    put16(rs, at + 14, 1);  // one entry with a numeric name
    put32(rs, at + 16, id);
    put32(rs, at + 20, target);
  };
  // The high bit of a target marks another directory at that offset in the section; 0x80000018
  // leads to 0x18. The last target, 0x48, lacks the bit and so names the data entry.
  directory(0x00, 16, 0x80000018);
  directory(0x18, 1, 0x80000030);
  directory(0x30, 0x409, 0x48);
  // Room for three 16-bit fields: the length, the value's length and the type. The lengths are
  // filled in once the block is complete; the type stays 0, which means binary data.
  Bytes block(6, 0);
  const std::u16string key = u"VS_VERSION_INFO";
  for (char16_t c : key) {
    block.push_back(static_cast<std::uint8_t>(c));
    block.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  // The key ends in a UTF-16 NUL, and the fixed information must start on a multiple of four: 6 +
  // 30 + 2 = 38 bytes are padded to 40.
  block.insert(block.end(), {0, 0});
  while (block.size() % 4 != 0) block.push_back(0);
  const std::size_t fixed = block.size();
  block.resize(fixed + 52, 0);
  // Taken from the caller, so an image can also carry a signature value that a reader must refuse.
  put32(block, fixed, signature);
  put32(block, fixed + 4, 0x00010000);
  const std::uint32_t ms = (std::uint32_t{version[0]} << 16) | version[1];
  const std::uint32_t ls = (std::uint32_t{version[2]} << 16) | version[3];
  put32(block, fixed + 8, ms);
  put32(block, fixed + 12, ls);
  put32(block, fixed + 16, ms);
  put32(block, fixed + 20, ls);
  put32(block, fixed + 32, 0x00040004);  // VOS_NT_WINDOWS32
  put32(block, fixed + 36, 1);           // VFT_APP
  // Set last, as the length covers the whole block: 40 + 52 = 92 bytes.
  put16(block, 0, static_cast<std::uint16_t>(block.size()));
  put16(block, 2, 52);
  std::copy(block.begin(), block.end(), rs.begin() + 0x58);
  put32(rs, 0x48, 0x2058);  // the data entry: RVA and size of the block
  put32(rs, 0x4C, static_cast<std::uint32_t>(block.size()));
  *used = static_cast<std::uint32_t>(0x58 + block.size());
  return rs;
}

// Owns a memory BIO. The data pointer it lends dies with the BIO, so text() returns a copy.
struct Bio {
  BIO* bio = BIO_new(BIO_s_mem());
  ~Bio() { BIO_free(bio); }
  std::string text() const {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
  }
};

std::string pem_of(X509* cert) {
  Bio bio;
  PEM_write_bio_X509(bio.bio, cert);
  return bio.text();
}

// No cipher is given, so the key is written unencrypted and osslsigncode needs no password.
std::string pem_of(EVP_PKEY* key) {
  Bio bio;
  PEM_write_bio_PrivateKey(bio.bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio.text();
}

void write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) fail("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Values such as "hash" and "keyid:always" are worked out from the certificates in the context.
// The subject's public key must therefore be set before this is called, and the issuer must
// already have its own key identifier.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) fail("certificate extension " + value);
  // X509_add_ext stores a copy, so this one still has to be freed.
  X509_EXTENSION_free(ext);
}

// The shared pointer frees the key with its last owner, so copies of a Credential can share one
// key.
std::shared_ptr<EVP_PKEY> make_key(bool rsa) {
  EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  if (key == nullptr) fail("key generation");
  return {key, EVP_PKEY_free};
}

// Both output streams go to a log file, which is read only if the tool fails, to put its words
// into the exception.
void run_osslsigncode(const TempDir& dir, const std::vector<std::string>& arguments) {
  const auto log = dir.path() / "osslsigncode.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open the log");
  platform::SpawnRequest request;
  request.executable = "/usr/bin/osslsigncode";
  request.arguments = arguments;
  // Standard input is the null device, so the tool cannot sit waiting for an answer.
  request.descriptors = {{0, platform::kNullDevice}, {1, fd}, {2, fd}};
  auto process = platform::spawn_process(request);
  ::close(fd);
  if (!process) fail("cannot start osslsigncode: " + process.error().message());
  auto status = process->wait(std::chrono::seconds(120));
  // Getting no status, being ended by a signal and a non-zero exit code all count as failure.
  if (!status || status->signalled || status->code != 0) {
    auto output = read_file(log);
    fail("osslsigncode failed: " + std::string(output.begin(), output.end()));
  }
}

struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Pkcs7Free>;

// d2i_PKCS7 moves the pointer it is given, hence the copy in p. The type is checked here because
// later code reaches into d.sign, which exists only for signed data.
Pkcs7 parse_pkcs7(const Bytes& der) {
  const unsigned char* p = der.data();
  Pkcs7 out(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!out || !PKCS7_type_is_signed(out.get())) fail("not a PKCS#7 signature");
  return out;
}

// With a null pointer OpenSSL allocates the buffer itself, and it has to be released with
// OPENSSL_free after the copy.
Bytes der_of(PKCS7* p7) {
  unsigned char* der = nullptr;
  int length = i2d_PKCS7(p7, &der);
  if (length <= 0) fail("PKCS#7 encoding");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// Takes the first signer, as an Authenticode signature has just one. The result belongs to p7 and
// must not outlive it.
PKCS7_SIGNER_INFO* only_signer(PKCS7* p7) {
  return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
}

// Certificates that are already there are skipped, so none appears twice. The list is fetched anew
// on each turn, because it may be null until the first certificate is added.
void add_missing_certificates(PKCS7* to, STACK_OF(X509) * certs) {
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    STACK_OF(X509)* have = to->d.sign->cert;
    bool present = false;
    for (int j = 0; have != nullptr && j < sk_X509_num(have); ++j)
      present |= X509_cmp(sk_X509_value(have, j), cert) == 0;
    if (!present && PKCS7_add_certificate(to, cert) != 1) fail("adding a certificate");
  }
}

// The offset of the certificate-table directory entry.
std::size_t certificate_entry(const Bytes& image) {
  // The word at 0x3C is the offset of the PE header; 4 bytes of signature and 20 of COFF header
  // come before the optional header. The entry wanted is the fifth, after four of eight bytes.
  // With the PE header at 0x40, a PE32+ image has it at 0x58 + 112 + 32 = 0xE8.
  const std::size_t optional = get32(image, 0x3C) + 24;
  const bool plus = image.at(optional) == 0x0B && image.at(optional + 1) == 0x02;
  return optional + (plus ? 112 : 96) + 4 * 8;
}

}  // namespace

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// The headers are filled in first, in a zeroed buffer of kTextOffset bytes, and the sections are
// appended after them. The offsets in the section headers are right only as long as that order and
// the section size of 0x200 hold.
Bytes build_pe(const PeSpec& spec) {
  const bool plus = spec.pe32_plus;
  // The fixed part plus 16 directory entries of eight bytes: 112 + 128 = 240 for PE32+, 96 + 128 =
  // 224 for PE32.
  const std::uint16_t optional_size = plus ? 240 : 224;
  Bytes image(kTextOffset, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, 0x40);
  std::memcpy(&image[0x40], "PE\0\0", 4);
  constexpr std::size_t coff = 0x44;
  put16(image, coff, plus ? 0x8664 : 0x14C);
  put16(image, coff + 2, 2);
  put16(image, coff + 16, optional_size);
  put16(image, coff + 18, plus ? 0x0022 : 0x0102);

  constexpr std::size_t o = kOptionalHeaderOffset;
  put16(image, o, plus ? 0x20B : 0x10B);
  image[o + 2] = 14;
  put32(image, o + 4, 0x200);
  put32(image, o + 8, 0x200);
  put32(image, o + 16, 0x1000);
  put32(image, o + 20, 0x1000);
  // PE32+ has an eight-byte image base where PE32 has the base of data and a four-byte image base.
  // The four stack and heap sizes below widen in the same way, which moves the directory count
  // from 92 to 108.
  if (plus) {
    put64(image, o + 24, 0x140000000);
  } else {
    put32(image, o + 24, 0x2000);
    put32(image, o + 28, 0x400000);
  }
  put32(image, o + 32, 0x1000);
  put32(image, o + 36, 0x200);
  put16(image, o + 40, 6);
  put16(image, o + 48, 6);
  // The loaded size is a multiple of the section alignment of 0x1000: one page for the headers and
  // one for each section.
  put32(image, o + 56, 0x3000);
  put32(image, o + 60, static_cast<std::uint32_t>(kTextOffset));
  put16(image, o + 68, 2);
  put16(image, o + 70, 0x8160);
  std::size_t count;
  if (plus) {
    put64(image, o + 72, 0x100000);
    put64(image, o + 80, 0x1000);
    put64(image, o + 88, 0x100000);
    put64(image, o + 96, 0x1000);
    count = o + 108;
  } else {
    put32(image, o + 72, 0x100000);
    put32(image, o + 76, 0x1000);
    put32(image, o + 80, 0x100000);
    put32(image, o + 84, 0x1000);
    count = o + 92;
  }
  // All 16 directories are declared but left at zero, save for the resources below. The empty
  // certificate-table entry is what marks the image as unsigned.
  put32(image, count, 16);
  const std::size_t directories = count + 4;

  // The entry point is the first byte of this section, a return instruction; the rest is
  // breakpoint filler.
  Bytes text(0x200, 0xCC);
  text[0] = 0xC3;
  // The section is present even without a version, but then no directory entry points to it and a
  // reader finds no resources.
  Bytes resources(0x200, 0);
  if (spec.product_version) {
    std::uint32_t used = 0;
    resources = version_section(*spec.product_version, spec.fixed_info_signature, &used);
    put32(image, directories + 2 * 8, 0x2000);
    put32(image, directories + 2 * 8 + 4, used);
  }

  const std::size_t sections = o + optional_size;
  auto section = [&](std::size_t index, const char* name, std::uint32_t rva, std::uint32_t offset,
                     std::uint32_t flags) {
    // Section headers are 40 bytes each. The name is copied without a terminator into a field of
    // eight zeroed bytes, so it may have at most eight characters.
    const std::size_t at = sections + index * 40;
    std::memcpy(&image[at], name, std::strlen(name));
    put32(image, at + 8, 0x200);
    put32(image, at + 12, rva);
    put32(image, at + 16, 0x200);
    put32(image, at + 20, offset);
    put32(image, at + 36, flags);
  };
  section(0, ".text", 0x1000, kTextOffset, 0x60000020);
  section(1, ".rsrc", 0x2000, kResourceOffset, 0x40000040);

  image.insert(image.end(), text.begin(), text.end());
  image.insert(image.end(), resources.begin(), resources.end());
  // These bytes lie behind the last section, and no header describes them.
  image.insert(image.end(), spec.trailing.begin(), spec.trailing.end());
  return image;
}

// SHA-1 over the encoded certificate as 40 upper-case hex digits, the form in which Windows shows
// a thumbprint.
std::string Credential::thumbprint() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (X509_digest(cert(), EVP_sha1(), digest, &length) != 1) fail("thumbprint");
  std::string out;
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02X}", digest[i]);
  return out;
}

Bytes Credential::der() const {
  unsigned char* der = nullptr;
  int length = i2d_X509(cert(), &der);
  if (length <= 0) fail("certificate encoding");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

std::string Credential::pem() const {
  return pem_of(cert());
}

// Without an issuer the certificate is its own: it takes its own name as the issuer's and is
// signed with its own key. The order matters, since the names and the public key go in before the
// extensions that are derived from them, and the signature comes last because it covers everything
// else.
Credential make_credential(const CertSpec& spec, const Credential* issuer) {
  auto key = make_key(spec.rsa_key);
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  X509* x = cert.get();
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial number fits 16 bytes in DER; otherwise a zero byte would be
  // put in front to keep it positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  // The value 2 stands for X.509 version 3, the version that allows extensions.
  X509_set_version(x, 2);
  const time_t now = static_cast<time_t>(now_seconds());
  // The limits are seconds relative to now, so a negative one lies in the past and an expired
  // certificate needs no fixed date.
  ASN1_TIME_set(X509_getm_notBefore(x), now + spec.not_before);
  ASN1_TIME_set(X509_getm_notAfter(x), now + spec.not_after);
  // This points into the certificate, so entries added to it take effect at once. It must be
  // complete before it is copied as the issuer name of a self-signed certificate.
  X509_NAME* name = X509_get_subject_name(x);
  auto add_name = [&](const char* field, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  };
  if (!spec.organisation_name.empty()) add_name("O", spec.organisation_name);
  if (!spec.common_name.empty()) add_name("CN", spec.common_name);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer->cert()) : name);
  X509_set_pubkey(x, key.get());
  X509* signer_cert = issuer != nullptr ? issuer->cert() : x;
  if (spec.is_ca) {
    add_extension(x, signer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, signer_cert, NID_basic_constraints, "CA:FALSE");
    add_extension(x, signer_cert, NID_key_usage, "critical,digitalSignature");
  }
  if (!spec.extended_usage.empty()) {
    // RFC 3161 requires this usage to be critical in a time-stamping certificate.
    const bool critical = spec.extended_usage == "timeStamping";
    add_extension(x, signer_cert, NID_ext_key_usage, (critical ? "critical," : "") + spec.extended_usage);
  }
  if (!spec.alt_email.empty()) add_extension(x, signer_cert, NID_subject_alt_name, "email:" + spec.alt_email);
  add_extension(x, signer_cert, NID_subject_key_identifier, "hash");
  // The identifier is taken from the issuer's subject key identifier, which each certificate made
  // here carries. A self-signed one goes without.
  if (issuer != nullptr && spec.authority_key_id)
    add_extension(x, signer_cert, NID_authority_key_identifier, "keyid:always");
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key() : key.get();
  if (X509_sign(x, signing_key, EVP_sha256()) == 0) fail("certificate signing");
  return Credential(std::move(key), std::move(cert));
}

namespace {

constexpr std::int64_t kMonth = 30 * 24 * 3600;

// Two separate trees. In the first the root issues the intermediate, which issues the publisher,
// while the time-stamper hangs directly from the root. The second has the same kinds of signer
// under another root, so their signatures are well formed but lead to a different anchor. Issuers
// come first, as their keys sign what follows.
SigningPki make_pki() {
  Credential root = make_credential(CertSpec("Test Code Signing Root").ca().valid(-kMonth, kMonth));
  Credential intermediate =
      make_credential(CertSpec("Test Code Signing CA").ca().valid(-kMonth, kMonth), &root);
  Credential publisher = make_credential(
      CertSpec("Brimla Test Publisher").organisation("Brimla Test Ltd").usage("codeSigning"), &intermediate);
  Credential tsa =
      make_credential(CertSpec("Test Time Stamps").usage("timeStamping").valid(-kMonth, kMonth), &root);
  Credential other_root = make_credential(CertSpec("Other Root").ca());
  Credential other_publisher = make_credential(CertSpec("Other Publisher").usage("codeSigning"), &other_root);
  Credential other_tsa = make_credential(CertSpec("Other Time Stamps").usage("timeStamping"), &other_root);
  return SigningPki{root, intermediate, publisher, tsa, other_root, other_publisher, other_tsa};
}

}  // namespace

// A local static is made once, on first use, even if several threads ask at the same time. It
// lasts until the process ends, so pointers into it stay valid during the tests.
const SigningPki& signing_pki() {
  static const SigningPki pki = make_pki();
  return pki;
}

// The spec points at members of this object, which must outlive it. The root is left out of the
// chain, so whoever verifies has to bring it; the time-stamper needs no chain because the root
// issued it directly.
SignSpec SigningPki::stamped(std::string digest) const {
  return {.signer = &publisher,
          .chain = {&intermediate},
          .digest = std::move(digest),
          .tsa = &tsa,
          .tsa_chain = {},
          .tsa_time = std::nullopt};
}

SignSpec SigningPki::unstamped() const {
  return {.signer = &publisher,
          .chain = {&intermediate},
          .digest = "sha256",
          .tsa = nullptr,
          .tsa_chain = {},
          .tsa_time = std::nullopt};
}

Bytes sign_pe(const Bytes& image, const SignSpec& spec) {
  TempDir dir;
  const auto in = dir.path() / "in.exe";
  const auto out = dir.path() / "out.exe";
  write_file(in, image.data(), image.size());
  // The signer's certificate goes first in the file and the chain follows it.
  std::string certs = pem_of(spec.signer->cert());
  for (const Credential* c : spec.chain) certs += pem_of(c->cert());
  const std::string key = pem_of(spec.signer->key());
  write_file(dir.path() / "certs.pem", certs.data(), certs.size());
  write_file(dir.path() / "key.pem", key.data(), key.size());
  std::vector<std::string> arguments = {
      "sign", "-certs",   (dir.path() / "certs.pem").string(), "-key", (dir.path() / "key.pem").string(),
      "-h",   spec.digest};
  // The tool makes the time stamp itself with this key, so no time-stamp server is asked.
  if (spec.tsa != nullptr) {
    std::string tsa_certs = pem_of(spec.tsa->cert());
    for (const Credential* c : spec.tsa_chain) tsa_certs += pem_of(c->cert());
    const std::string tsa_key = pem_of(spec.tsa->key());
    write_file(dir.path() / "tsa-certs.pem", tsa_certs.data(), tsa_certs.size());
    write_file(dir.path() / "tsa-key.pem", tsa_key.data(), tsa_key.size());
    arguments.insert(arguments.end(), {"-TSA-certs", (dir.path() / "tsa-certs.pem").string(), "-TSA-key",
                                       (dir.path() / "tsa-key.pem").string()});
    if (spec.tsa_time) arguments.insert(arguments.end(), {"-TSA-time", std::to_string(*spec.tsa_time)});
  }
  arguments.insert(arguments.end(), {"-in", in.string(), "-out", out.string()});
  run_osslsigncode(dir, arguments);
  return read_file(out);
}

Bytes extract_signature(const Bytes& signed_image) {
  // Unlike the other directory entries, this one holds a file offset and not an RVA. At that place
  // stands an eight-byte header, whose first word is a length that counts the header too: with
  // offset 0x600 and length 0x808 the DER runs from 0x608 to 0xE08.
  const std::size_t entry = certificate_entry(signed_image);
  const std::size_t offset = get32(signed_image, entry);
  const std::size_t length = get32(signed_image, offset);
  if (offset == 0 || length < 8 || offset + length > signed_image.size()) fail("no signature to extract");
  Bytes der(signed_image.begin() + static_cast<std::ptrdiff_t>(offset + 8),
            signed_image.begin() + static_cast<std::ptrdiff_t>(offset + length));
  // Decoding stops at the end of the structure, so encoding it again drops padding that follows
  // the DER.
  return der_of(parse_pkcs7(der).get());
}

// The image must already be signed. Everything from the old table onwards is cut off and the new
// table is put at the same offset, so only the size in the directory entry changes. The
// Authenticode hash leaves out that entry and the table, so the swap itself does not alter the
// image's digest.
Bytes replace_signature(const Bytes& signed_image, const Bytes& signature) {
  const std::size_t entry = certificate_entry(signed_image);
  const std::size_t offset = get32(signed_image, entry);
  Bytes out(signed_image.begin(), signed_image.begin() + static_cast<std::ptrdiff_t>(offset));
  Bytes header(8, 0);
  // The header's length excludes the padding, while the directory size includes it: 1500 bytes of
  // signature give 1508 here and 1512 there.
  put32(header, 0, static_cast<std::uint32_t>(8 + signature.size()));
  put16(header, 4, 0x0200);
  put16(header, 6, 0x0002);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), signature.begin(), signature.end());
  while ((out.size() - offset) % 8 != 0) out.push_back(0);
  put32(out, entry + 4, static_cast<std::uint32_t>(out.size() - offset));
  return out;
}

// Adds the older kind of time stamp, a PKCS#9 counter-signature, as an unsigned attribute of the
// signer. The signer's own signature does not cover such attributes and so stays valid.
Bytes add_legacy_countersignature(const Bytes& signature, const Credential& tsa,
                                  const std::vector<const Credential*>& tsa_chain, std::int64_t time) {
  Pkcs7 p7 = parse_pkcs7(signature);
  PKCS7_SIGNER_INFO* signer = only_signer(p7.get());

  // The counter-signer signs the hash of the signer's encrypted digest through its own attributes.
  Pkcs7 holder(PKCS7_new());
  // The holder serves only to build the counter-signer. It needs its type before a signer can be
  // added, and it owns counter, so it has to live until counter has been encoded.
  PKCS7_set_type(holder.get(), NID_pkcs7_signed);
  PKCS7_SIGNER_INFO* counter = PKCS7_add_signature(holder.get(), tsa.cert(), tsa.key(), EVP_sha256());
  if (counter == nullptr) fail("counter-signer");
  PKCS7_add_signed_attribute(counter, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  PKCS7_add0_attrib_signing_time(counter, ASN1_TIME_set(nullptr, static_cast<time_t>(time)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digest_length = 0;
  EVP_Digest(signer->enc_digest->data, static_cast<std::size_t>(signer->enc_digest->length), digest,
             &digest_length, EVP_sha256(), nullptr);
  PKCS7_add1_attrib_digest(counter, digest, static_cast<int>(digest_length));
  // Signing covers the attributes, so the content type, the time and the digest must all be in
  // place by now.
  if (PKCS7_SIGNER_INFO_sign(counter) != 1) fail("counter-signing");

  unsigned char* der = nullptr;
  int length = i2d_PKCS7_SIGNER_INFO(counter, &der);
  ASN1_STRING* value = ASN1_STRING_new();
  ASN1_STRING_set(value, der, length);
  OPENSSL_free(der);
  // The value is already encoded, so it is stored as a ready-made SEQUENCE; on success the signer
  // owns it.
  if (PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, value) != 1) fail("attribute");
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, tsa.cert());
  for (const Credential* c : tsa_chain) sk_X509_push(certs, c->cert());
  add_missing_certificates(p7.get(), certs);
  // Frees the list alone; the certificates in it are borrowed from the credentials.
  sk_X509_free(certs);
  return der_of(p7.get());
}

// Gives one signature the time stamps of another. Its own signature still holds, but a moved stamp
// speaks for the signed digest of the signature it came from.
Bytes graft_unsigned_attributes(const Bytes& to, const Bytes& from) {
  Pkcs7 target = parse_pkcs7(to);
  Pkcs7 source = parse_pkcs7(from);
  PKCS7_SIGNER_INFO* target_signer = only_signer(target.get());
  PKCS7_SIGNER_INFO* source_signer = only_signer(source.get());
  sk_X509_ATTRIBUTE_pop_free(target_signer->unauth_attr, X509_ATTRIBUTE_free);
  // A deep copy, because both structures free their own attributes when they go out of scope.
  target_signer->unauth_attr =
      sk_X509_ATTRIBUTE_deep_copy(source_signer->unauth_attr, X509_ATTRIBUTE_dup, X509_ATTRIBUTE_free);
  // The stamp's certificates travel in the source's list, and without them its chain could not be
  // built from the target.
  add_missing_certificates(target.get(), source->d.sign->cert);
  return der_of(target.get());
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace test
