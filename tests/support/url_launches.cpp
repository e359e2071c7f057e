/*
 * Generates a shell script that stands in for a launched program, names it in an environment
 * variable and reads back the files that its runs leave. The script moves the .args file into
 * place last and recorded() looks for that name, so a launch shows up once its .info and a copied
 * page are there as well. The waits poll recorded() and turn its launches into URLs. The search
 * through /proc is separate from these files: it looks at running processes, so a launch checked
 * that way must still linger.
 */
#include "support/url_launches.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "support/files.h"

namespace test {
namespace {

// Each launch leaves <pid>.args (its arguments, each ended by a NUL) and <pid>.info (its /proc stat
// line, the targets of descriptors 0 to 2 and its open descriptors), both moved into place whole, and
// <pid>.page, a copy of the file its argument names when that is a file URL.
std::string script(const std::filesystem::path& dir, std::chrono::seconds linger) {
  // The folder goes between single quotes in the shell text, so its path must hold no single
  // quote. Inside $(...) the shell keeps $$ as the script's own process id, so the links read are
  // the handler's descriptors and not those of the substitution.
  return "#!/bin/sh\n"
         "d='" +
         dir.string() +
         "'\n"
         "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
         "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
         "read -r stat < /proc/$$/stat\n"
         "printf '%s\\n%s\\n%s\\n%s\\n%s\\n' \"$stat\" \"$in\" \"$out\" \"$err\" \"$fds\" > \"$d/.$$.info\"\n"
         "printf '%s\\0' \"$@\" > \"$d/.$$.args\"\n"
         "case \"$1\" in file://*) cp \"${1#file://}\" \"$d/.$$.page\" && mv \"$d/.$$.page\" "
         "\"$d/$$.page\";; esac\n"
         "mv \"$d/.$$.info\" \"$d/$$.info\"\n"
         "mv \"$d/.$$.args\" \"$d/$$.args\"\n"
         "sleep " +
         std::to_string(linger.count()) + "\n";
}

// One pass from left to right that never looks at its own output again, so "&amp;lt;" becomes
// "&lt;" and not "<".
std::string html_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (auto [entity, c] : {std::pair{"&amp;", '&'}, std::pair{"&quot;", '"'}, std::pair{"&apos;", '\''},
                             std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'}}) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        // One less than the entity's length, because the loop adds one: "&amp;" at 0 moves to 4
        // and the loop goes on at 5.
        i += std::string_view(entity).size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i];
  }
  return out;
}

// The URL a forwarding page's refresh sends the browser to.
std::optional<std::string> refresh_target(const std::string& page) {
  constexpr std::string_view kStart = "http-equiv=\"refresh\" content=\"0;url=";
  std::size_t start = page.find(kStart);
  if (start == std::string::npos) return std::nullopt;
  start += kStart.size();
  std::size_t end = page.find('"', start);
  // The first quote after the address ends it, so a quote within the address has to be written as
  // an entity.
  if (end == std::string::npos) return std::nullopt;
  return html_unescape(std::string_view(page).substr(start, end - start));
}

std::filesystem::path write_script(const std::filesystem::path& dir, std::chrono::seconds linger) {
  auto path = dir / "url-handler";
  write_text(path, script(dir / "launches", linger));
  // The folder must be there before the first launch, since the script redirects its output into
  // it and does not create it.
  std::filesystem::create_directory(dir / "launches");
  ::chmod(path.c_str(), 0755);
  return path;
}

UrlLaunch read_launch(const std::filesystem::path& args_file) {
  UrlLaunch launch;
  launch.pid = static_cast<std::uint32_t>(std::stoul(args_file.stem().string()));
  std::string args = read_text(args_file);
  // A NUL ends each argument, so "a\0b\0" moves the start from 0 to 2 to 4 and stops there. An
  // empty argument between two NULs is kept.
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
  std::string state;
  long parent = 0, group = 0, session = 0;
  // Parent and group are read just to step over them to the session.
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
  auto page = std::filesystem::path(args_file).replace_extension(".page");
  if (std::filesystem::exists(page)) launch.forwarded_to = refresh_target(read_text(page));
  return launch;
}

}  // namespace

std::string UrlLaunch::url() const {
  if (forwarded_to) return *forwarded_to;
  return arguments.empty() ? "" : arguments[0];
}

// dir_ is declared before env_, so the folder exists when the script is written into it, and env_
// is destroyed before the folder is removed.
UrlLaunches::UrlLaunches(const std::string& variable, std::chrono::seconds linger)
    : env_(variable, write_script(dir_.path(), linger).string()) {}

std::vector<UrlLaunch> UrlLaunches::recorded() const {
  std::vector<UrlLaunch> launches;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "launches")) {
    const auto& path = entry.path();
    // A file still being written, such as .123.args, has the same extension; the leading dot tells
    // it apart.
    if (path.extension() == ".args" && !path.filename().string().starts_with('.')) {
      launches.push_back(read_launch(path));
    }
  }
  return launches;
}

std::vector<UrlLaunch> UrlLaunches::wait_for(std::size_t count) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto launches = recorded();
    // At the limit the launches found so far are returned without an error, and there may also be
    // more than asked for, so a caller has to check the size.
    if (launches.size() >= count || std::chrono::steady_clock::now() > deadline) return launches;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> UrlLaunches::wait_for_urls(std::size_t count) const {
  std::vector<std::string> urls;
  for (const auto& launch : wait_for(count)) urls.push_back(launch.url());
  return urls;
}

std::vector<std::uint32_t> processes_with_argument_text(std::string_view text) {
  std::vector<std::uint32_t> found;
  std::error_code ec;
  // Processes come and go while the folder is read: a vanished one is skipped, never an error.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The kernel separates the arguments with NULs, so a text that would run across two of them is
    // not found. An entry that cannot be opened reads as empty.
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (arguments.find(text) != std::string::npos)
      found.push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  return found;
}

std::string secrets_in_arguments(const UrlLaunch& launch, const std::vector<std::string>& secrets) {
  std::string problems;
  for (const std::string& secret : secrets) {
    // An empty text is found in each argument list, so it would name all processes; the message
    // shows the real cause.
    if (secret.empty()) problems += "an empty secret; ";
    for (std::uint32_t pid : processes_with_argument_text(secret))
      problems += "process " + std::to_string(pid) + " has '" + secret + "' in its arguments; ";
  }
  // A control for the scan: finding nothing proves little unless the same scan can find the
  // handler by its first argument. It fails when the handler has already ended.
  const auto seen = processes_with_argument_text(launch.arguments.empty() ? "" : launch.arguments[0]);
  if (std::find(seen.begin(), seen.end(), launch.pid) == seen.end())
    problems += "the handler's own arguments were not seen; ";
  return problems;
}

}  // namespace test
