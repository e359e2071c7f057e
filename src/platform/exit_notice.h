// How a watching process learns that the process it watches ended in order (exit code 0) rather than by
// a crash, when it is not that process's parent and so cannot read its exit code: the watched process
// holds the write end of a pipe and writes one agreed byte just before it exits with code 0; the watcher
// holds the read end. End of file without that byte means the process ended any other way.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>

#include "base/unique_fd.h"

namespace platform {

// The descriptor number under which a started watcher receives the read end.
inline constexpr int kExitNoticeDescriptor = 3;

struct ExitNoticePipe;
// Makes the pipe; both ends close-on-exec.
std::expected<ExitNoticePipe, std::error_code> make_exit_notice_pipe();

// The watched side: the write end. Close-on-exec, so that no other program this process starts holds
// it (a holder would keep the watcher from seeing end of file).
class ExitNoticeSender {
 public:
  ExitNoticeSender() = default;
  // Writes the byte once; later calls do nothing. Never raises SIGPIPE when the watcher has gone.
  void announce();

 private:
  friend std::expected<ExitNoticePipe, std::error_code> make_exit_notice_pipe();
  explicit ExitNoticeSender(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
  bool announced_ = false;
};

struct ExitNoticePipe {
  // Close-on-exec as well: hand it to the watcher as ChildDescriptor{kExitNoticeDescriptor, read.get()}.
  base::UniqueFd read;
  ExitNoticeSender sender;
};

enum class WatchedExit : std::uint8_t { orderly, other };

// The watcher's side.
class ExitNoticeReceiver {
 public:
  // Takes `fd` as the read end when it is one: a pipe open for reading only. A watcher started by hand
  // has no such descriptor (or an unrelated one) and gets nothing; call this before the process opens
  // anything, so that a descriptor it opens itself cannot be mistaken for the pipe.
  static std::optional<ExitNoticeReceiver> claim(int fd = kExitNoticeDescriptor);

  // After the watched process has ended: orderly when the byte is there; other on end of file, on any
  // other content, or when nothing arrives within `patience` (a descendant that still holds the write
  // end delays end of file).
  WatchedExit read_exit(std::chrono::milliseconds patience) const;

 private:
  explicit ExitNoticeReceiver(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

}  // namespace platform
