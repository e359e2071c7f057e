#include "support/https_server.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(fmt::format("test HTTPS server: {}", what));
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key make_key() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_group_name(ctx, "P-256") == 1 && EVP_PKEY_generate(ctx, &key) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) fail("key generation failed");
  return Key(key);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) fail("certificate extension failed");
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer_key`; `issuer` is null for a self-signed root.
Cert make_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) fail("out of memory");
  X509* x = cert.get();
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_set_version(x, 2);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(x, key);
  X509* signer = issuer != nullptr ? issuer : x;
  if (issuer == nullptr) {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(x, signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(x, signer, NID_ext_key_usage, "serverAuth");
    add_extension(x, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(x, signer, NID_authority_key_identifier, "keyid:always");
  }
  if (X509_sign(x, issuer_key, EVP_sha256()) == 0) fail("signing failed");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::ofstream(path, std::ios::binary).write(data, size);
  BIO_free(bio);
}

void ignore_sigpipe() {
  // A client that hangs up while we write must not end the test process.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 422:
      return "Unprocessable Content";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request: head up to the blank line, then a Content-Length body.
std::optional<Request> read_request(SSL* ssl) {
  std::string data;
  char buffer[16 * 1024];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return std::nullopt;
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  Request request;
  std::string_view head(data.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view start = head.substr(0, line_end);
  auto sp1 = start.find(' ');
  auto sp2 = start.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  request.method = start.substr(0, sp1);
  request.target = start.substr(sp1 + 1, sp2 - sp1 - 1);
  request.path = request.target.substr(0, request.target.find('?'));
  std::size_t content_length = 0;
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string value(trim(line.substr(colon + 1)));
    if (name == "content-length") {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), content_length);
      if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  if (content_length > kMaxBody) return std::nullopt;
  request.body = data.substr(head_end + 4);
  while (request.body.size() < content_length) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  request.body.resize(content_length);
  return request;
}

}  // namespace

struct HttpsServer::Tls {
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
};

Reply Reply::text(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::json(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::redirect(std::string location, int status) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

const std::string* Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

HttpsServer::HttpsServer() : tls_(std::make_unique<Tls>()) {
  ignore_sigpipe();
  Key ca_key = make_key();
  Cert ca = make_cert("Brimla Test Root", ca_key.get(), nullptr, ca_key.get());
  Key server_key = make_key();
  Cert server = make_cert("127.0.0.1", server_key.get(), ca.get(), ca_key.get());
  ca_file_ = folder_.path() / "ca.pem";
  write_pem(ca_file_, ca.get());

  tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = tls_->ctx.get();
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(ctx, server.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, server_key.get()) != 1) {
    fail("TLS set-up failed");
  }

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    fail("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listener_);
    fail("pipe failed");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
  stop();
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void HttpsServer::on(const std::string& path, Reply reply) {
  on(path, Handler([reply = std::move(reply)](const Request&) { return reply; }));
}

void HttpsServer::on(const std::string& path, std::vector<Reply> replies) {
  if (replies.empty()) fail("a script needs at least one reply");
  auto next = std::make_shared<std::size_t>(0);
  on(path, Handler([replies = std::move(replies), next](const Request&) {
       const Reply& reply = replies[std::min(*next, replies.size() - 1)];
       ++*next;
       return reply;
     }));
}

void HttpsServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_.insert_or_assign(path, std::move(handler));
}

std::string HttpsServer::origin() const {
  return fmt::format("https://127.0.0.1:{}", port_);
}

std::vector<Request> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Request> HttpsServer::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

bool HttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void HttpsServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  char byte = 1;
  [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so no connection is added from here on.
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& connection : connections_) connection.join();
  connections_.clear();
}

void HttpsServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

Reply HttpsServer::reply_for(const Request& request) {
  std::lock_guard lock(mutex_);
  auto found = handlers_.find(request.path);
  if (found == handlers_.end()) return Reply::text("not found", 404);
  return found->second(request);
}

void HttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(tls_->ctx.get());
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    if (auto request = read_request(ssl)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      changed_.notify_all();
      Reply reply = reply_for(*request);
      bool go_on = true;
      if (reply.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        go_on = !changed_.wait_for(lock, reply.delay, [&] { return stopping_; });
      }
      if (go_on && !reply.drop) {
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
        bool has_length = false;
        for (const auto& [name, value] : reply.headers) {
          has_length = has_length || lower(name) == "content-length";
          head += fmt::format("{}: {}\r\n", name, value);
        }
        if (!has_length && !reply.no_length) head += fmt::format("Content-Length: {}\r\n", reply.body.size());
        head += "Connection: close\r\n\r\n";
        std::string_view body = reply.body;
        if (request->method == "HEAD") body = {};
        if (reply.cut_after) body = body.substr(0, std::min(*reply.cut_after, body.size()));
        if (write_all(ssl, head) && write_all(ssl, body) && !reply.cut_after) SSL_shutdown(ssl);
      }
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
  {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
  }
  ::close(fd);
}

}  // namespace test
