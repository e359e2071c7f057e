/*
 * Records program launches by putting a shell script in place of the real handler. The constructor
 * writes the script and names it in an environment variable; each run of the script leaves two
 * files named after its pid, and recorded parses these back into UrlLaunch values. The waiting
 * methods repeat that scan until enough launches are there.
 */
#include "support/url_launches.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "support/files.h"

namespace test {
namespace {

// Each launch leaves <pid>.args (its arguments, each ended by a NUL) and <pid>.info (its /proc stat
// line, the targets of descriptors 0 to 2 and its open descriptors), both moved into place whole.
std::string script(const std::filesystem::path& dir) {
  // The .info file is moved into place before the .args file. The reader looks for .args, so when
  // it finds one the matching .info is already complete. The folder is put between single quotes,
  // so its path must not contain one.
  return "#!/bin/sh\n"
         "d='" +
         dir.string() +
         "'\n"
         "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
         "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
         "read -r stat < /proc/$$/stat\n"
         "printf '%s\\n%s\\n%s\\n%s\\n%s\\n' \"$stat\" \"$in\" \"$out\" \"$err\" \"$fds\" > \"$d/.$$.info\"\n"
         "printf '%s\\0' \"$@\" > \"$d/.$$.args\"\n"
         "mv \"$d/.$$.info\" \"$d/$$.info\"\n"
         "mv \"$d/.$$.args\" \"$d/$$.args\"\n";
}

std::filesystem::path write_script(const std::filesystem::path& dir) {
  auto path = dir / "url-handler";
  write_text(path, script(dir / "launches"));
  std::filesystem::create_directory(dir / "launches");
  ::chmod(path.c_str(), 0755);
  return path;
}

UrlLaunch read_launch(const std::filesystem::path& args_file) {
  UrlLaunch launch;
  launch.pid = static_cast<std::uint32_t>(std::stoul(args_file.stem().string()));
  std::string args = read_text(args_file);
  // Each argument is closed by its NUL: "a\0b\0" gives a and b, and start then equals the size.
  for (std::size_t start = 0; start < args.size();) {
    std::size_t end = args.find('\0', start);
    launch.arguments.push_back(args.substr(start, end - start));
    start = end + 1;
  }
  std::istringstream info(read_text(std::filesystem::path(args_file).replace_extension(".info")));
  std::string stat;
  std::getline(info, stat);
  // "pid (comm) state ppid pgrp session ...": the fields are counted from the last ')'.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  // With "12 (sh) S 10 12 9" the text left is "S 10 12 9", so session becomes 9. Counting from the
  // last parenthesis keeps spaces in the command name from shifting the fields.
  std::string state;
  long parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  launch.session = static_cast<std::uint32_t>(session);
  for (int i = 0; i < 3; ++i) {
    std::string line;
    std::getline(info, line);
    launch.streams.push_back(line);
  }
  std::string fds;
  std::getline(info, fds);
  std::istringstream list(fds);
  for (int fd; list >> fd;) launch.descriptors.push_back(fd);
  return launch;
}

}  // namespace

// dir_ is declared before env_, so the folder exists when the script is written, and the variable
// is put back before the folder is removed.
UrlLaunches::UrlLaunches(const std::string& variable) : env_(variable, write_script(dir_.path()).string()) {}

std::vector<UrlLaunch> UrlLaunches::recorded() const {
  std::vector<UrlLaunch> launches;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "launches")) {
    const auto& path = entry.path();
    // A file still being written, such as .123.args, has the same extension, so the leading dot
    // has to be checked too.
    if (path.extension() == ".args" && !path.filename().string().starts_with('.')) {
      launches.push_back(read_launch(path));
    }
  }
  return launches;
}

// May answer more than count launches, or fewer once 30 seconds have passed, so callers must check
// the size.
std::vector<UrlLaunch> UrlLaunches::wait_for(std::size_t count) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto launches = recorded();
    if (launches.size() >= count || std::chrono::steady_clock::now() > deadline) return launches;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> UrlLaunches::wait_for_urls(std::size_t count) const {
  std::vector<std::string> urls;
  for (const auto& launch : wait_for(count))
    urls.push_back(launch.arguments.empty() ? "" : launch.arguments[0]);
  return urls;
}

}  // namespace test
