// The URL Standard's basic URL parser, without the state overrides that only the setters of a browser's
// URL object use.
#include <algorithm>
#include <cstddef>

#include "base/url.h"
#include "base/url_chars.h"
#include "base/url_host.h"
#include "base/utf8.h"

namespace base {
namespace url_detail {
namespace {

// Lies outside the byte values 0 to 255, so a zero byte in the input is not taken for the end.
constexpr int kEof = -1;

// A state either consumes the current byte or moves the pointer back by one, so that the next
// state reads the same byte again.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The path's "%" is not percent-encoded, so an escaped dot reaches this test as it was written.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// Both "C:" and "C|" count; the path state turns the second into the first.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The two characters must make up a whole segment: "C|/x" counts, "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

}  // namespace

// A state machine that reads the input byte by byte and fills `url_`. run() drives it, step()
// handles one byte in the current state, and `buffer_` collects text whose meaning is settled at
// its delimiter. The input and the base are held by reference and must outlive run(), which moves
// the result out, so a parser serves for one run.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  std::expected<Url, UrlError> run() {
    for (;; ++p_) {
      // The end is a step of its own with kEof. A state that moves the pointer back at the end
      // keeps the loop going, so the next state sees kEof too; the loop stops when a step leaves
      // the pointer at the end.
      if (auto failure = step(at(p_))) return std::unexpected(*failure);
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    // The cast to unsigned char matters: as a negative char, the byte 0xFF would equal kEof.
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  // What follows the current code point.
  std::string_view remaining() const { return in_.substr(static_cast<std::size_t>(p_) + 1); }
  // From the current code point to the end.
  std::string_view rest() const { return in_.substr(static_cast<std::size_t>(p_)); }

  void set_scheme(std::string scheme) {
    // `special_` mirrors the scheme for the states that ask about it, so the scheme must be set
    // through here.
    special_ = is_special_scheme(scheme);
    url_.scheme_ = std::move(scheme);
  }
  void set_host(Host host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.text);
    url_.ipv4_ = host.ipv4;
    url_.ipv6_ = host.ipv6;
  }
  void set_empty_host() { set_host(Host{HostKind::empty, {}, 0, {}}); }
  void copy_host_from_base() {
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.ipv4_ = base_->ipv4_;
    url_.ipv6_ = base_->ipv6_;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    copy_host_from_base();
    url_.port_ = base_->port_;
  }
  bool is_file() const { return url_.scheme_ == "file"; }

  void shorten_path() {
    auto& path = url_.segments_;
    if (is_file() && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  void start_query() {
    // Replaces a query copied from the base, and makes the query present even when nothing follows
    // the "?".
    url_.query_.emplace();
    url_.query_->reserve(in_.size() - static_cast<std::size_t>(p_));
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment_.emplace();
    state_ = State::fragment;
  }
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }

  // The current byte and those after it up to the first for which `stop` holds (or the end). Every
  // byte of such a run is handled alike by the state that reads it, so it is taken in one go, and the
  // pointer is left on its last byte.
  template <typename Stop>
  std::string_view take_run(Stop stop) {
    // The first byte is taken without asking `stop`: the caller has already ruled out its
    // delimiters, and a run of at least one byte guarantees progress.
    auto start = static_cast<std::size_t>(p_);
    std::size_t end = start + 1;
    while (end < in_.size() && !stop(static_cast<unsigned char>(in_[end]))) ++end;
    // run() adds one after the step, so the next byte read is the one that stopped the run.
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
    return in_.substr(start, end - start);
  }

  // One run of the state machine on the code point `c` (a byte: every non-ASCII byte is handled as part
  // of its code point, and all of them are percent-encoded alike). Answers the failure, if any.
  std::optional<UrlError> step(int c) {
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          // The byte is no part of a scheme and must be read again by no_scheme.
          --p_;
        }
        return std::nullopt;

      case State::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (is_file()) {
            state_ = State::file;
          } else if (special_ && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::special_relative_or_authority;
          } else if (special_) {
            state_ = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++p_;
          } else {
            url_.opaque_path_ = true;
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over as a relative reference.
          buffer_.clear();
          state_ = State::no_scheme;
          // run() adds one, so reading starts again at the first byte.
          p_ = -1;
        }
        return std::nullopt;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so a fragment is the one
        // thing that can be added to it.
        if (!base_ || (base_->opaque_path_ && c != '#')) return UrlError::missing_scheme_non_relative_url;
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = true;
          url_.opaque_ = base_->opaque_;
          url_.query_ = base_->query_;
          start_fragment();
        } else {
          // Files have a relative state of their own because of drive letters and their empty
          // default host.
          state_ = base_->scheme_ == "file" ? State::file : State::relative;
          --p_;
        }
        return std::nullopt;

      case State::special_relative_or_authority:
        // `c` is tested first because remaining() needs a current byte; at the end of the input
        // its substr would throw.
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        return std::nullopt;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        return std::nullopt;

      case State::relative:
        // This sets `special_` too, which the test for a backslash right below depends on.
        set_scheme(base_->scheme_);
        if (c == '/' || (special_ && c == '\\')) {
          state_ = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.segments_ = base_->segments_;
          // The query survives when the reference is empty or begins with "#"; an empty reference
          // thus gives the base without its fragment.
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::path;
            --p_;
          }
        }
        return std::nullopt;

      case State::relative_slash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          copy_authority_from_base();
          state_ = State::path;
          --p_;
        }
        return std::nullopt;

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        return std::nullopt;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        return std::nullopt;

      case State::authority:
        if (c == '@') {
          // Everything before the last "@" is user information; an earlier "@" belongs to it.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          // The first ":" of the user information ends the username.
          std::string_view info = buffer_;
          if (!password_token_seen_) {
            std::size_t colon = info.find(':');
            append_percent_encoded(url_.username_, info.substr(0, colon), PercentEncodeSet::userinfo);
            info = colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1);
            password_token_seen_ = colon != std::string_view::npos;
          }
          // Further colons belong to the password and are encoded: "u:p:q@h" gives "u" and
          // "p%3Aq". Once the first colon is seen, later parts are appended here whole.
          append_percent_encoded(url_.password_, info, PercentEncodeSet::userinfo);
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return UrlError::host_missing;
          // Read the host from where it began.
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += take_run([this](int b) { return b == '@' || ends_authority(b); });
        }
        return std::nullopt;

      case State::host:
        // A colon inside brackets is part of an IPv6 address and does not start the port, as in
        // "[::1]:80".
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return UrlError::host_missing;
          auto host = parse_host(buffer_, !special_);
          if (!host) return host.error();
          set_host(std::move(*host));
          buffer_.clear();
          state_ = State::port;
        } else if (ends_authority(c)) {
          --p_;
          if (special_ && buffer_.empty()) return UrlError::host_missing;
          auto host = parse_host(buffer_, !special_);
          if (!host) return host.error();
          set_host(std::move(*host));
          buffer_.clear();
          state_ = State::path_start;
        } else if (c == '[' || c == ']') {
          inside_brackets_ = c == '[';
          buffer_ += static_cast<char>(c);
        } else {
          buffer_ +=
              take_run([this](int b) { return b == ':' || b == '[' || b == ']' || ends_authority(b); });
        }
        return std::nullopt;

      case State::port:
        if (is_ascii_digit(c)) {
          // Any value past 65535 is kept as 65536, so that no length of digits can overflow.
          port_ =
              std::min<std::uint32_t>(port_.value_or(0) * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
        } else if (ends_authority(c)) {
          if (port_) {
            if (*port_ > 65535) return UrlError::port_out_of_range;
            auto port = static_cast<std::uint16_t>(*port_);
            // A scheme without a default gives an empty optional, which equals no port, so its
            // port is kept.
            if (port == default_port(url_.scheme_)) {
              url_.port_.reset();
            } else {
              url_.port_ = port;
            }
          }
          state_ = State::path_start;
          --p_;
        } else {
          return UrlError::port_invalid;
        }
        return std::nullopt;

      case State::file:
        // Needed for a relative reference that comes from no_scheme, where the scheme is not set
        // yet.
        set_scheme("file");
        set_empty_host();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
          copy_host_from_base();
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(rest())) {
              shorten_path();
            } else {
              url_.segments_.clear();
            }
            state_ = State::path;
            --p_;
          }
        } else {
          state_ = State::path;
          --p_;
        }
        return std::nullopt;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ && base_->scheme_ == "file") {
            copy_host_from_base();
            if (!starts_with_windows_drive_letter(rest()) && !base_->segments_.empty() &&
                is_normalized_windows_drive_letter(base_->segments_[0])) {
              url_.segments_.push_back(base_->segments_[0]);
            }
          }
          state_ = State::path;
          --p_;
        }
        return std::nullopt;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          // The buffer is not cleared in this branch, because the path state goes on with it.
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/" names a drive, not a host: the buffer becomes the first path segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            set_empty_host();
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return host.error();
            if (host->kind == HostKind::domain && host->text == "localhost") {
              set_empty_host();
            } else {
              set_host(std::move(*host));
            }
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          // Slashes of both kinds end the host here, since a file URL is special.
          buffer_ += take_run([](int b) { return b == '/' || b == '\\' || b == '?' || b == '#'; });
        }
        return std::nullopt;

      case State::path_start:
        if (special_) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --p_;
        }
        return std::nullopt;

      case State::path:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special_ && c == '\\');
          // A dot segment at the end leaves an empty segment behind to keep the trailing slash:
          // "/a/b/.." removes "b" and gives "/a/". Before a slash nothing is added, since another
          // segment follows.
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!slash) url_.segments_.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!slash) url_.segments_.emplace_back();
          } else {
            // The ":" form is what shorten_path and the file states look for, so "C|" must be
            // rewritten before it is stored.
            if (is_file() && url_.segments_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.segments_.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          auto run =
              take_run([this](int b) { return b == '/' || b == '?' || b == '#' || (special_ && b == '\\'); });
          // Bytes are encoded on their way into the buffer, so the finished segment is stored as
          // it is.
          append_percent_encoded(buffer_, run, PercentEncodeSet::path);
        }
        return std::nullopt;

      case State::opaque_path:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that dropping them cannot leave
          // a trailing space that the next parse would strip.
          std::string_view next = remaining();
          url_.opaque_ += next.starts_with('?') || next.starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
          auto run = take_run([](int b) { return b == '?' || b == '#' || b == ' '; });
          // A space ends the run, so that the branch above can look at what follows it.
          append_percent_encoded(url_.opaque_, run, PercentEncodeSet::c0_control);
        }
        return std::nullopt;

      case State::query:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          // The sets differ in "'", which becomes "%27" for special schemes and stays as written
          // for others.
          append_percent_encoded(*url_.query_, take_run([](int b) { return b == '#'; }),
                                 special_ ? PercentEncodeSet::special_query : PercentEncodeSet::query);
        }
        return std::nullopt;

      case State::fragment:
        if (c != kEof) {
          // Nothing stops this run, so a further "#" is part of the fragment and stays unencoded.
          append_percent_encoded(*url_.fragment_, take_run([](int) { return false; }),
                                 PercentEncodeSet::fragment);
        }
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::string_view in_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  State state_ = State::scheme_start;
  // Shared by several states, so a state that is done with it must clear it before the next one
  // starts; the drive letter in file_host is the exception.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Wider than a port so that it can hold the 65536 that marks an overflow; empty while no digit
  // has been read.
  std::optional<std::uint32_t> port_;
  // Signed, because moving back from the first byte leaves it at -1 until run() adds one.
  std::ptrdiff_t p_ = 0;
};

}  // namespace url_detail

std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base) {
  // The parser reads code points: ill-formed UTF-8 reads as U+FFFD, as it would in a browser.
  std::string repaired;
  // `repaired` and `cleaned` own the text that `input` may come to view, so both must live until
  // run() returns.
  if (!is_valid_utf8(input)) {
    repaired = utf8_replace_invalid(input);
    input = repaired;
  }
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  // Removal joins the text on both sides, so a scheme split by a line break is read as one word.
  // The copy is made just for input that has such characters.
  if (std::any_of(input.begin(), input.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) {
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }
  return url_detail::Parser(input, base).run();
}

}  // namespace base
