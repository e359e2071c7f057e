// A scripted HTTPS server on 127.0.0.1 for tests of the outbound exchanges.
//
// It listens on a free port, presents a certificate for 127.0.0.1 and localhost issued by a CA made
// when the server starts (its PEM file lies in the server's own temporary folder), answers each path
// with the replies a test scripted, and records every request it received. Each connection gets one
// answer and is then closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  // Sent as given. Content-Length is added from the body unless one is scripted here.
  Headers headers;
  std::string body;
  // Wait this long before answering (a stopping server cuts the wait short and answers nothing).
  std::chrono::milliseconds delay{0};
  // Announce the whole body, send only this many bytes of it, then cut the connection.
  std::optional<std::size_t> cut_after;
  // Send no Content-Length: the body ends where the connection closes.
  bool no_length = false;
  // Close the connection without any answer.
  bool drop = false;

  static Reply text(std::string body, int status = 200);
  static Reply json(std::string body, int status = 200);
  // `location` may be a path on this server or any absolute URL (an http:// one included).
  static Reply redirect(std::string location, int status = 302);
};

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target without its query
  Headers headers;     // names lower-cased
  std::string body;

  const std::string* header(std::string_view name) const;
};

class HttpsServer {
 public:
  using Handler = std::function<Reply(const Request&)>;

  // Starts listening at once; throws when the server cannot be set up.
  HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  ~HttpsServer();

  // Every request to `path` gets `reply`.
  void on(const std::string& path, Reply reply);
  // The requests to `path` get these replies in order; the last one repeats.
  void on(const std::string& path, std::vector<Reply> replies);
  // The handler decides each reply; it runs under the server's lock and must not block.
  void on(const std::string& path, Handler handler);
  // Unscripted paths answer 404.

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}"
  std::string origin() const;
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  // The PEM file of the CA that issued this server's certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Every request received so far, in arrival order, or those to one path.
  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view path) const;
  // Blocks until `count` requests have arrived or `limit` has passed; answers whether they did.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

  // Stops listening, cuts open connections and joins every thread; called by the destructor.
  void stop();

 private:
  struct Tls;

  void accept_loop();
  void serve(int fd);
  Reply reply_for(const Request& request);

  TempDir folder_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Tls> tls_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::vector<Request> requests_;
  std::set<int> open_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace test
