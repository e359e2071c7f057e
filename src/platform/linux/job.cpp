#include "platform/job.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/file.h"
#include "base/unique_fd.h"

namespace platform {
namespace {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t session = 0;
  bool ended = false;  // a zombie: nothing left to end
};

// Reads /proc/<pid>/stat: "pid (name) state ppid pgrp session ...". The name may hold spaces and
// parentheses, so the fields are counted from the last ')'.
std::optional<ProcessEntry> read_entry(pid_t pid) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  const char* p = text->c_str() + close + 2;
  char state = *p;
  char* end = nullptr;
  long parent = std::strtol(p + 1, &end, 10);
  std::strtol(end, &end, 10);  // the process group
  long session = std::strtol(end, &end, 10);
  return ProcessEntry{pid, static_cast<pid_t>(parent), static_cast<pid_t>(session),
                      state == 'Z' || state == 'X'};
}

std::vector<ProcessEntry> all_processes() {
  std::vector<ProcessEntry> list;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return list;
  while (dirent* entry = ::readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    if (auto e = read_entry(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)))) list.push_back(*e);
  }
  ::closedir(proc);
  return list;
}

// This process's descendants that are still in its session, parents before children. A descendant in
// another session left the job, and its own descendants with it.
std::vector<ProcessEntry> job_members() {
  const pid_t self = ::getpid();
  const pid_t session = ::getsid(0);
  auto all = all_processes();
  std::vector<ProcessEntry> members;
  std::vector<pid_t> frontier = {self};
  while (!frontier.empty()) {
    pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& e : all) {
      if (e.parent != parent || e.pid == self || e.session != session) continue;
      members.push_back(e);
      frontier.push_back(e.pid);
    }
  }
  return members;
}

// Sends SIGKILL through a process handle, after checking that the handle names the process that was
// listed (its id may have been reused since the listing).
bool kill_member(const ProcessEntry& member) {
  base::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, member.pid, 0U)));
  if (!fd) return false;
  auto now = read_entry(member.pid);
  if (!now || now->parent != member.parent || now->session != member.session) return false;
  return ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0U) == 0;
}

}  // namespace

bool enter_job() {
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) == 0;
}

void tie_to_parent(std::uint32_t parent) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0L, 0L, 0L);
  // The parent may have ended before the request took: then no signal will come.
  if (static_cast<std::uint32_t>(::getppid()) != parent) ::raise(SIGKILL);
}

std::uint32_t end_job() {
  std::unordered_set<pid_t> ended;
  // Ending a parent hands its children to this process; the next round finds them. Processes that do
  // not go (stuck in the kernel) do not hold the exit up for long.
  for (int round = 0; round < 16; ++round) {
    bool found = false;
    for (const auto& member : job_members()) {
      if (member.ended || ended.contains(member.pid)) continue;
      found = true;
      if (kill_member(member)) ended.insert(member.pid);
    }
    if (!found) break;
  }
  return static_cast<std::uint32_t>(ended.size());
}

}  // namespace platform
