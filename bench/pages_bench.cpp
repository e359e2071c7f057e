// Serving page files: the full path of a request (lookup, Brotli decoding, nonces, policy, content type)
// and the table lookup alone.
#include <benchmark/benchmark.h>

#include <random>

#include "base/brotli.h"
#include "brimla_pages.h"
#include "shell/content_policy.h"
#include "shell/page_files.h"
#include "shell/page_server.h"

namespace {

// Times shell::serve_page on two sets of tables, the application's own and a synthetic one packed
// in memory, and then the key lookup without serving. The serving cases share one loop, which asks
// for the same path each time and reports throughput from the size of the body. The policy text
// and the synthetic set are function-local statics, so each is built once, at its first use, and
// later cases reuse it.
const std::string& policy() {
  static const std::string text = shell::content_security_policy();
  return text;
}

// A page set made here, so that the large-script case does not depend on what web/ holds: a 2 MiB
// script and a site page with two style elements, packed as the packer packs them.
struct SyntheticPages {
  std::vector<std::uint8_t> blob;
  std::vector<shell::PackedFile> files;
  base::PerfectHash hash;
  std::vector<std::string> keys;
  // Assigned last, from the finished members above. synthetic() fills in the file keys afterwards
  // and relies on seeing them through these tables.
  shell::PageTables tables;

  SyntheticPages() {
    // A fixed seed gives the same script on every run. Whole words are added, the longest of 10
    // characters, so the script ends at most 9 bytes past 2,097,152.
    std::mt19937 rng(5);
    const char* words[] = {"const ",     "return ", "function ", "(a, b) ", "{ ",       "} ",
                           "this.state", ".map(",   "=> ",       "await ",  "document", "\n"};
    std::string script;
    while (script.size() < (2u << 20)) script += words[rng() % std::size(words)];
    // The two placeholders here must agree with the nonce count of 2 passed when this page is
    // added.
    std::string site = "<!doctype html><style nonce=\"" + std::string(shell::kStyleNoncePlaceholder) +
                       "\">h1{}</style><p>" + std::string(20000, 'x') + "</p><style nonce=\"" +
                       std::string(shell::kStyleNoncePlaceholder) + "\">p{}</style>";
    add("/assets/large.js", script, 9, 0);
    add("/site.html", site, 11, 2);
    add("/index.html", "<!doctype html><title>x</title>", 11, 0);
    std::vector<std::string_view> views(keys.begin(), keys.end());
    hash = *base::build_perfect_hash(views);
    // A lookup yields a slot, so the records move from the order of adding to slot order: if key 0
    // has slot 2, the first record lands at index 2. `keys` keeps its order.
    std::vector<shell::PackedFile> by_slot(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) by_slot[hash.slot_of_key[i]] = files[i];
    files = std::move(by_slot);
    tables = shell::PageTables{blob, files, hash.view(), {}, {}, {}};
  }

  void add(std::string key, std::string_view text, int quality, std::uint32_t nonces) {
    auto packed = *base::brotli_compress({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                         {.quality = quality, .window_bits = 24});
    keys.push_back(std::move(key));
    // blob.size() is read before the bytes are appended, so it is this file's offset: 0 for the
    // first file, the first one's packed length for the second. The key stays empty while `keys`
    // can still grow and move its strings.
    files.push_back({{}, blob.size(), packed.size(), text.size(), nonces});
    blob.insert(blob.end(), packed.begin(), packed.end());
  }
};

const shell::PageTables& synthetic() {
  static SyntheticPages* pages = [] {
    auto* p = new SyntheticPages;
    // Keys point into `keys`, which no longer moves.
    for (auto& file : p->files) {
      for (const auto& key : p->keys) {
        // Positions in `files` no longer match those in `keys`, so each key is looked up and the
        // file takes the one whose slot is its own.
        auto slot = base::perfect_hash_lookup(p->hash.view(), key);
        if (slot && &p->files[*slot] == &file) file.key = key;
      }
    }
    return p;
  }();
  return pages->tables;
}

void serve(benchmark::State& state, const shell::PageTables& tables, std::string_view path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = shell::serve_page(tables, policy(), path);
    if (!response) {
      state.SkipWithError("not served");
      return;
    }
    // Overwritten, not summed: each pass serves the same page, so the total is this size times the
    // iterations.
    bytes = response->body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ServeApplicationPage(benchmark::State& state) {
  serve(state, brimla_pages::page_tables(), "/");
}
BENCHMARK(BM_ServeApplicationPage);

void BM_ServeLargestPackedScript(benchmark::State& state) {
  const auto& tables = brimla_pages::page_tables();
  const shell::PackedFile* largest = nullptr;
  for (const auto& file : tables.files) {
    bool script = file.key.ends_with(".js") || file.key.ends_with(".mjs");
    // The strict comparison keeps the first of several equally large scripts.
    if (script && (largest == nullptr || file.size > largest->size)) largest = &file;
  }
  if (largest == nullptr) {
    state.SkipWithError("no script packed");
    return;
  }
  state.SetLabel(std::string(largest->key));
  serve(state, tables, largest->key);
}
BENCHMARK(BM_ServeLargestPackedScript);

void BM_ServeLargeScript(benchmark::State& state) {
  serve(state, synthetic(), "/assets/large.js");
}
BENCHMARK(BM_ServeLargeScript)->Unit(benchmark::kMillisecond);

void BM_ServeSitePageWithNonces(benchmark::State& state) {
  serve(state, synthetic(), "/site");
}
BENCHMARK(BM_ServeSitePageWithNonces);

void BM_LookupPackedKeys(benchmark::State& state) {
  const auto& tables = brimla_pages::page_tables();
  std::vector<std::string> keys;
  for (const auto& file : tables.files) keys.emplace_back(file.key);
  keys.emplace_back("/app");  // a miss
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::find_page_file(tables, keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_LookupPackedKeys);

}  // namespace
