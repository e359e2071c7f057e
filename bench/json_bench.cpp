// The argument reader and the answer writer in MB/s, over what the vault commands carry: one long text
// (a page's record, a sealed blob) beside a short label. The library's own parser reads the same text in
// the same run, for comparison; Base64, the other conversion on that road, is measured beside them.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/base64.h"
#include "base/json.h"
#include "shell/command_router.h"

namespace {

// Page data as it comes: mostly ASCII with some non-ASCII text and an escaped line break now and then.
std::string page_text(std::size_t size) {
  constexpr std::string_view kPiece = "Der Bericht \xC3\xBC" "ber Z\xC3\xBCrich: 25 Seiten, Stand M\xC3\xA4rz.\\n ";
  std::string text(size / kPiece.size() * kPiece.size(), ' ');
  for (std::size_t at = 0; at < text.size(); at += kPiece.size()) text.replace(at, kPiece.size(), kPiece);
  return text;
}

// Prose with no escape: one run of text from quote to quote, non-ASCII letters in every word or two.
std::string prose_text(std::size_t size) {
  constexpr std::string_view kPiece =
      "Der Bericht \xC3\xBC"
      "ber Z\xC3\xBCrich, Stand M\xC3\xA4rz. ";
  std::string text;
  while (text.size() + kPiece.size() <= size) text += kPiece;
  return text;
}

std::string base64_text(std::size_t size) {
  return base::base64_encode(std::vector<std::uint8_t>(size / 4 * 3, 0x5a));
}

std::string arguments(const std::string& long_text) {
  return R"({"label":"chats","plain":")" + long_text + "\"}";
}

void BM_ReadArguments(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string body = arguments(make(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto object = shell::parse_call_arguments("vault_seal", body);
    benchmark::DoNotOptimize(object);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK_CAPTURE(BM_ReadArguments, base64, base64_text)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_ReadArguments, page_text, page_text)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_ReadArguments, prose, prose_text)->Arg(1 << 20);

void BM_LibraryParser(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string body = arguments(make(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto object = base::Json::parse(body, nullptr, false);
    benchmark::DoNotOptimize(object);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK_CAPTURE(BM_LibraryParser, base64, base64_text)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_LibraryParser, page_text, page_text)->Arg(1 << 20);

// The answer of vault_seal (a blob) and of vault_open (page text) as the JSON string the channel sends.
void BM_WriteTextAnswer(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string quoted = arguments(make(static_cast<std::size_t>(state.range(0))));
  const auto value = base::parse_json(quoted.substr(quoted.find(":\"", 10) + 1, quoted.size() - 1 - quoted.find(":\"", 10) - 1));
  const std::string& text = *value->get_ptr<const std::string*>();
  for (auto _ : state) {
    std::string answer = base::json_string_text(text);
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_WriteTextAnswer, base64, base64_text)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_WriteTextAnswer, page_text, page_text)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_WriteTextAnswer, prose, prose_text)->Arg(1 << 20);

void BM_Base64Encode(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0xa7);
  for (auto _ : state) {
    std::string text = base::base64_encode(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(1 << 10)->Arg(1 << 20);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text =
      base::base64_encode(std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)), 0xa7));
  for (auto _ : state) {
    auto bytes = base::base64_decode(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
