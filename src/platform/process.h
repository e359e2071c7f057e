// Processes: starting a child with an exact set of descriptors, and watching or ending a process through a
// handle that stays bound to it (its id may be reused once it has ended; the handle is not).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace platform {

enum class WaitResult : std::uint8_t { exited, timed_out, failed };

struct ExitStatus {
  // True when a signal ended the process; `code` is then the signal's number, else the exit code.
  bool signalled = false;
  int code = 0;
};

struct SpawnRequest;

class Process {
 public:
  // Opens any process of this user by its id, to watch it; it need not be a child of this one.
  static std::expected<Process, std::error_code> open(std::uint32_t pid);

  std::uint32_t pid() const { return pid_; }
  // Waits until the process has ended or `timeout` has passed; a time-out of zero only looks.
  WaitResult wait_for_exit(std::chrono::milliseconds timeout) const;
  // Still running: a process that has ended, or whose state cannot be queried, is not.
  bool running() const { return wait_for_exit(std::chrono::milliseconds(0)) == WaitResult::timed_out; }
  // Children only: waits up to `timeout` for the child to end, then collects (reaps) its exit status.
  // Nothing while it still runs, when it is not a child of this process, or when it was collected before.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  // Ends the process at once (SIGKILL).
  std::error_code kill() const;

 private:
  Process(base::UniqueFd pidfd, std::uint32_t pid) : pidfd_(std::move(pidfd)), pid_(pid) {}
  friend std::expected<Process, std::error_code> spawn_process(const SpawnRequest& request);
  base::UniqueFd pidfd_;
  std::uint32_t pid_ = 0;
};

// Stands for the null device as the source of a child descriptor.
inline constexpr int kNullDevice = -1;

// A descriptor of this process (or kNullDevice) that the child receives under the number `child`.
struct ChildDescriptor {
  int child;
  int parent;
};

struct SpawnRequest {
  std::filesystem::path executable;
  // The program name the child sees as its argument 0; the executable's path when empty.
  std::string program_name;
  // The arguments after the program name.
  std::vector<std::string> arguments;
  // The child's descriptors. Every descriptor not listed here is closed in the child, whatever its
  // close-on-exec flag says.
  std::vector<ChildDescriptor> descriptors;
  // Also pass this process's standard input, output and error on as they are (one that is closed here
  // as the null device), except those that `descriptors` names.
  bool inherit_standard_streams = false;
  // Start the child in a session (and process group) of its own, without a controlling terminal, so
  // that a terminal's hang-up or interrupt aimed at this process does not reach it.
  bool new_session = false;
};

// Starts the executable with this process's environment, every signal at its default action and none
// blocked. The child is not tied to this process's lifetime: it keeps running when this process ends.
std::expected<Process, std::error_code> spawn_process(const SpawnRequest& request);

// A pipe whose two ends are both close-on-exec; a child receives an end through SpawnRequest.
struct Pipe {
  base::UniqueFd read;
  base::UniqueFd write;
};
std::expected<Pipe, std::error_code> make_pipe();

// Writes every byte to the descriptor, retrying short writes; false on a failed write or one that writes
// nothing. A reader that has gone is a failed write here, never a SIGPIPE that ends the process.
bool write_all_to_handle(int fd, std::span<const std::uint8_t> bytes);
// One read of at most `buffer.size()` bytes: the count read, 0 at the end of the stream.
std::expected<std::size_t, std::error_code> read_from_handle(int fd, std::span<std::uint8_t> buffer);

// Moves standard input and output to new close-on-exec descriptors and points 0 and 1 at the null device,
// so that no process started later inherits them (a helper's answer pipe then ends with the helper).
// Nothing when a step fails.
struct StandardStreams {
  base::UniqueFd input;
  base::UniqueFd output;
};
std::optional<StandardStreams> take_standard_streams();

// The full path of the running executable, when it can be determined.
std::optional<std::filesystem::path> current_executable_path();
// A path that starts this process's own program image, even after its file was replaced or removed.
std::filesystem::path running_executable_image();
std::uint32_t current_process_id();
std::uint32_t parent_process_id();

}  // namespace platform
