// Packs every file of a page folder into a static library: the Brotli-compressed bytes in one blob that an
// assembler file includes whole, and the lookup tables (perfect hashes, script hashes, per-page inline
// hashes) as C++ constants. Run at build time:
//
//   pack_pages --root <page folder> --out <output folder> --name <library name>
//
// writes <name>.h, <name>.cpp, <name>.S and <name>.blob into the output folder, and keeps compressed
// files under <name>.cache/ so that a rebuild compresses only what changed.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/brotli.h"
#include "base/file.h"
#include "base/perfect_hash.h"
#include "page_html.h"

namespace fs = std::filesystem;

namespace {

// Small files get Brotli's best. Quality 11 runs at about 0.2 MB/s, so above this size it would cost many
// seconds per file for a gain of a few per cent; large files take quality 9, which decodes just as fast.
constexpr std::uint64_t kBestQualityLimit = 1u << 20;
constexpr unsigned kMaxThreads = 8;
// The build's own inputs and outputs are read whatever their size (model weights run to many megabytes).
constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();
// A fast pass whose output keeps this share of the input (per cent) marks bytes that will not shrink.
constexpr std::uint64_t kIncompressiblePercent = 97;

struct Options {
  fs::path root;
  fs::path out;
  std::string name;
};

struct Entry {
  std::string key;
  fs::path path;
  bool html = false;
  bool script = false;
  std::uint64_t file_size = 0;  // on disk
  std::uint64_t size = 0;       // of the bytes that are compressed
  std::uint32_t style_nonces = 0;
  std::string script_hash;
  std::vector<std::string> inline_hashes;
  std::vector<std::uint8_t> compressed;
  std::string cache_name;
  std::string error;
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--root")
      options.root = argv[i + 1];
    else if (flag == "--out")
      options.out = argv[i + 1];
    else if (flag == "--name")
      options.name = argv[i + 1];
    else
      return std::nullopt;
  }
  if (argc % 2 == 0 || options.root.empty() || options.out.empty() || options.name.empty())
    return std::nullopt;
  // Keys are the paths relative to the root, which must therefore have no trailing separator.
  options.root = fs::absolute(options.root).lexically_normal();
  if (!options.root.has_filename()) options.root = options.root.parent_path();
  for (char c : options.name) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return std::nullopt;
    }
  }
  return options;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  std::uint8_t digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(std::span<const std::uint8_t>(digest, size));
}

// A C++ string literal holding exactly `bytes`: octal escapes for everything outside printable ASCII,
// since a hexadecimal escape would swallow the hex digits after it.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += ch;
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  return out + "\"";
}

std::vector<Entry> collect(const fs::path& root, std::string& error) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) {
    error = fmt::format("cannot read {}: {}", root.string(), ec.message());
    return {};
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    Entry entry;
    entry.path = it->path();
    entry.key = "/" + it->path().lexically_relative(root).generic_string();
    entry.html = ends_with(entry.key, ".html");
    entry.script = ends_with(entry.key, ".js") || ends_with(entry.key, ".mjs");
    entry.file_size = it->file_size(ec);
    if (ec) break;
    entries.push_back(std::move(entry));
  }
  if (ec) {
    error = fmt::format("cannot read {}: {}", root.string(), ec.message());
    return {};
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return entries;
}

// Reads, prepares and compresses one file, taking the compressed bytes from the cache when an earlier run
// compressed the same bytes with the same settings.
void pack_one(Entry& entry, std::size_t index, const fs::path& cache_dir) {
  auto bytes = base::read_file(entry.path, kAnySize);
  if (!bytes) {
    entry.error = fmt::format("cannot read {}: {}", entry.path.string(), bytes.error().message());
    return;
  }
  std::string data = std::move(*bytes);
  if (entry.script) entry.script_hash = pack::sha256_source(data);
  if (entry.html) {
    auto prepared = pack::prepare_html(data);
    if (!prepared) {
      entry.error = fmt::format("{}: {}", entry.key, prepared.error());
      return;
    }
    data = std::move(prepared->text);
    entry.style_nonces = prepared->style_nonces;
    entry.inline_hashes = std::move(prepared->inline_script_hashes);
  }
  entry.size = data.size();
  base::BrotliOptions brotli;
  if (data.size() > kBestQualityLimit) brotli.quality = 9;
  entry.cache_name = fmt::format("{}-q{}w{}.br", sha256_hex(data), brotli.quality, brotli.window_bits);
  fs::path cached = cache_dir / entry.cache_name;
  if (auto hit = base::read_file(cached, kAnySize)) {
    std::span<const std::uint8_t> stored(reinterpret_cast<const std::uint8_t*>(hit->data()), hit->size());
    auto decoded = base::brotli_decompress(stored, data.size());
    if (decoded && *decoded == data) {
      entry.compressed.assign(stored.begin(), stored.end());
      return;
    }
  }
  std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  // Images, woff2 fonts and model weights are compressed already; a fast pass shows that, and its
  // output is kept instead of spending the best quality on bytes that will not shrink.
  auto compressed = base::brotli_compress(input, {.quality = 1, .window_bits = brotli.window_bits});
  if (compressed && compressed->size() * 100 < data.size() * kIncompressiblePercent) {
    compressed = base::brotli_compress(input, brotli);
  }
  if (!compressed) {
    entry.error = entry.key + ": Brotli compression failed";
    return;
  }
  entry.compressed = std::move(*compressed);
  std::string_view view(reinterpret_cast<const char*>(entry.compressed.data()), entry.compressed.size());
  // A cache that cannot be written only costs the next build time.
  // Two files with the same bytes share a cache name, so the twin is named after the entry.
  (void)base::write_file_atomic(cached, cache_dir / fmt::format("{}.{}.tmp", entry.cache_name, index), view,
                                {.mode = 0644, .sync = false});
}

// Rewrites a generated file only when its content changes, so that the compiler is not run again for it.
bool write_if_changed(const fs::path& path, std::string_view content) {
  if (auto old = base::read_file(path, kAnySize); old && *old == content) return true;
  auto tmp = path;
  tmp += ".tmp";
  return base::write_file_atomic(path, tmp, content, {.mode = 0644, .sync = false}).has_value();
}

std::string assembler_text(const Options& options, const fs::path& blob) {
  std::string path;
  for (char c : fs::absolute(blob).string()) {
    if (c == '"' || c == '\\') path += '\\';
    path += c;
  }
  const std::string& n = options.name;
  return fmt::format(
      "/* Generated by pack_pages: the compressed page files. */\n"
      "  .section .rodata.{0}_blob,\"a\",@progbits\n"
      "  .balign 64\n"
      "  .globl {0}_blob\n"
      "  .type {0}_blob, @object\n"
      "{0}_blob:\n"
      "  .incbin \"{1}\"\n"
      "  .size {0}_blob, . - {0}_blob\n"
      "  .byte 0\n"
      "  .section .note.GNU-stack,\"\",@progbits\n",
      n, path);
}

std::string header_text(const Options& options) {
  return fmt::format(
      "// Generated by pack_pages.\n"
      "#pragma once\n\n"
      "#include \"shell/page_tables.h\"\n\n"
      "namespace {0} {{\n\n"
      "const shell::PageTables& page_tables();\n\n"
      "}}  // namespace {0}\n",
      options.name);
}

std::string span_of(std::string_view array, std::size_t count) {
  return count == 0 ? std::string("{}") : fmt::format("std::span({})", array);
}

std::string tables_text(const Options& options, const std::vector<Entry>& entries,
                        const std::vector<std::uint64_t>& offsets,
                        const std::vector<std::uint64_t>& compressed_sizes, std::uint64_t blob_size,
                        const base::PerfectHash& file_hash, const std::vector<std::size_t>& html_entries,
                        const base::PerfectHash& page_hash) {
  const std::string& n = options.name;
  std::string out = fmt::format(
      "// Generated by pack_pages from the page folder; do not edit.\n"
      "#include \"{0}.h\"\n\n"
      "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      "extern \"C\" const std::uint8_t {0}_blob[];\n\n"
      "namespace {0} {{\n"
      "namespace {{\n\n"
      "using namespace std::string_view_literals;\n\n",
      n);

  std::vector<std::size_t> by_slot(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) by_slot[file_hash.slot_of_key[i]] = i;
  if (!entries.empty()) {
    out += "constexpr shell::PackedFile kFiles[] = {\n";
    for (std::size_t i : by_slot) {
      const Entry& e = entries[i];
      out += fmt::format("    {{{}sv, {}, {}, {}, {}}},\n", literal(e.key), offsets[i], compressed_sizes[i],
                         e.size, e.style_nonces);
    }
    out += "};\n\nconstexpr std::uint32_t kFileDisplacements[] = {";
    for (std::size_t i = 0; i < file_hash.displacements.size(); ++i) {
      out += fmt::format("{}{},", i % 16 == 0 ? "\n    " : " ", file_hash.displacements[i]);
    }
    out += "\n};\n\n";
  }

  std::size_t script_count = 0;
  std::string scripts;
  for (const Entry& e : entries) {
    if (!e.script) continue;
    scripts += fmt::format("    {}sv,\n", literal(e.script_hash));
    ++script_count;
  }
  if (script_count > 0) out += "constexpr std::string_view kScriptHashes[] = {\n" + scripts + "};\n\n";

  std::vector<std::size_t> pages_by_slot(html_entries.size());
  for (std::size_t j = 0; j < html_entries.size(); ++j)
    pages_by_slot[page_hash.slot_of_key[j]] = html_entries[j];
  for (std::size_t i : html_entries) {
    const Entry& e = entries[i];
    if (e.inline_hashes.empty()) continue;
    out += fmt::format("constexpr std::string_view kInline{}[] = {{\n", i);
    for (const auto& h : e.inline_hashes) out += fmt::format("    {}sv,\n", literal(h));
    out += "};\n";
  }
  if (!html_entries.empty()) {
    out += "\nconstexpr shell::PageHashList kPageHashes[] = {\n";
    for (std::size_t i : pages_by_slot) {
      const Entry& e = entries[i];
      out += fmt::format("    {{{}sv, {}}},\n", literal(e.key),
                         span_of(fmt::format("kInline{}", i), e.inline_hashes.size()));
    }
    out += "};\n\nconstexpr std::uint32_t kPageDisplacements[] = {";
    for (std::size_t i = 0; i < page_hash.displacements.size(); ++i) {
      out += fmt::format("{}{},", i % 16 == 0 ? "\n    " : " ", page_hash.displacements[i]);
    }
    out += "\n};\n\n";
  }

  out += fmt::format(
      "constinit const shell::PageTables kTables{{\n"
      "    std::span<const std::uint8_t>({0}_blob, {1}),\n"
      "    {2},\n"
      "    {{{3}ULL, {4}, {5}}},\n"
      "    {6},\n"
      "    {7},\n"
      "    {{{8}ULL, {9}, {10}}},\n"
      "}};\n\n"
      "}}  // namespace\n\n"
      "const shell::PageTables& page_tables() {{ return kTables; }}\n\n"
      "}}  // namespace {0}\n",
      n, blob_size, span_of("kFiles", entries.size()), file_hash.seed,
      span_of("kFileDisplacements", file_hash.displacements.size()), entries.size(),
      span_of("kScriptHashes", script_count), span_of("kPageHashes", html_entries.size()), page_hash.seed,
      span_of("kPageDisplacements", page_hash.displacements.size()), html_entries.size());
  return out;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "pack_pages: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) return fail("usage: pack_pages --root <folder> --out <folder> --name <identifier>");

  std::string error;
  std::vector<Entry> entries = collect(options->root, error);
  if (!error.empty()) return fail(error);

  std::error_code ec;
  fs::path cache_dir = options->out / (options->name + ".cache");
  fs::create_directories(cache_dir, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", cache_dir.string(), ec.message()));

  // The largest files start first, so that no long compression is left running alone at the end.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].file_size != entries[b].file_size ? entries[a].file_size > entries[b].file_size : a < b;
  });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < order.size();)
      pack_one(entries[order[i]], order[i], cache_dir);
  };
  unsigned thread_count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < thread_count; ++t) threads.emplace_back(work);
    work();
  }
  for (const Entry& e : entries) {
    if (!e.error.empty()) return fail(e.error);
  }

  std::vector<std::string_view> keys;
  std::vector<std::string_view> html_keys;
  std::vector<std::size_t> html_entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back(entries[i].key);
    if (entries[i].html) {
      html_keys.push_back(entries[i].key);
      html_entries.push_back(i);
    }
  }
  auto file_hash = base::build_perfect_hash(keys);
  if (!file_hash) return fail(file_hash.error());
  auto page_hash = base::build_perfect_hash(html_keys);
  if (!page_hash) return fail(page_hash.error());

  fs::path blob_path = options->out / (options->name + ".blob");
  std::string blob;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> compressed_sizes;
  for (Entry& e : entries) {
    offsets.push_back(blob.size());
    blob.append(reinterpret_cast<const char*>(e.compressed.data()), e.compressed.size());
    compressed_sizes.push_back(e.compressed.size());
    std::vector<std::uint8_t>().swap(e.compressed);  // a full bundle is held once, not twice
  }

  bool written =
      write_if_changed(blob_path, blob) &&
      write_if_changed(options->out / (options->name + ".S"), assembler_text(*options, blob_path)) &&
      write_if_changed(options->out / (options->name + ".h"), header_text(*options)) &&
      write_if_changed(options->out / (options->name + ".cpp"),
                       tables_text(*options, entries, offsets, compressed_sizes, blob.size(), *file_hash,
                                   html_entries, *page_hash));
  if (!written) return fail(fmt::format("cannot write into {}", options->out.string()));

  // Cached files that no page file uses any more are dropped, so the cache follows the page folder.
  std::set<std::string> used;
  for (const Entry& e : entries) used.insert(e.cache_name);
  for (const auto& cached : fs::directory_iterator(cache_dir, ec)) {
    if (!used.contains(cached.path().filename().string())) fs::remove(cached.path(), ec);
  }
  return 0;
}
