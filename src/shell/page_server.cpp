#include "shell/page_server.h"

#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/percent.h"
#include "deployment_settings.h"
#include "platform/secret_memory.h"
#include "shell/content_policy.h"
#include "shell/content_type.h"
#include "shell/page_files.h"

namespace shell {
namespace {

constexpr std::string_view kApplicationPage = "/index.html";

// A nonce is only worth anything if the page cannot guess it, so it comes from the system random source
// (which ends the process rather than answer with less).
std::string fresh_nonce() {
  std::uint64_t value = 0;
  platform::fill_random(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
  return std::to_string(value);
}

const PackedFile* find_with_fallbacks(const PageTables& tables, const std::string& key) {
  if (const PackedFile* file = find_page_file(tables, key)) return file;
  if (const PackedFile* file = find_page_file(tables, key + ".html")) return file;
  if (const PackedFile* file = find_page_file(tables, key + "/index.html")) return file;
  return find_page_file(tables, kApplicationPage);
}

std::vector<std::string> fill_style_nonces(std::string& text, std::uint32_t count) {
  std::vector<std::string> nonces;
  nonces.reserve(count);
  std::size_t at = 0;
  while (nonces.size() < count) {
    at = text.find(kStyleNoncePlaceholder, at);
    if (at == std::string::npos) break;
    nonces.push_back(fresh_nonce());
    text.replace(at, kStyleNoncePlaceholder.size(), nonces.back());
    at += nonces.back().size();
  }
  return nonces;
}

// The packed bytes never change, so neither does what the sniffer makes of them; it is asked once per file,
// as it spends up to a millisecond on a text file.
std::string content_type_of(const PackedFile& file, const std::string& body) {
  static std::mutex mutex;
  static auto* known = new std::unordered_map<const PackedFile*, std::string>;
  {
    std::lock_guard lock(mutex);
    if (auto it = known->find(&file); it != known->end()) return it->second;
  }
  std::string type =
      page_content_type(file.key, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  std::lock_guard lock(mutex);
  return known->try_emplace(&file, std::move(type)).first->second;
}

}  // namespace

std::string page_key(std::string_view request_path) {
  // A raw "?" or "#" cannot be part of a path; whatever follows is a query or a fragment.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string key = base::percent_decode(request_path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  if (key.empty()) return std::string(kApplicationPage);
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::optional<host::PageResponse> serve_page(const PageTables& tables, std::string_view configured_policy,
                                             std::string_view request_path) {
  const PackedFile* file = find_with_fallbacks(tables, page_key(request_path));
  if (file == nullptr) return std::nullopt;
  auto body = read_page_file(tables, *file);
  if (!body) return std::nullopt;

  host::PageResponse response;
  response.content_type = content_type_of(*file, *body);
  if (file->key.ends_with(".html")) {
    std::vector<std::string> nonces = fill_style_nonces(*body, file->style_nonces);
    std::vector<std::string_view> hashes = page_hash_sources(tables, file->key);
    response.headers.emplace_back("Content-Security-Policy", page_policy(configured_policy, nonces, hashes));
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(deployment::kPageOrigin));
  response.body = std::move(*body);
  return response;
}

}  // namespace shell
