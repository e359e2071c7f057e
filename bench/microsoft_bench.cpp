// The OneDrive answers that grow with the data: a downloaded file written to the page (its content
// encoded once, beside the bare Base64 of the same bytes), a full listing page read and turned into
// cloud items, and one redirect judged by the loop-back server.
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include <fmt/format.h>

#include "base/base64.h"
#include "services/microsoft/download.h"
#include "services/microsoft/graph_item.h"
#include "services/microsoft/listing.h"
#include "services/microsoft/loopback_server.h"

namespace {

void BM_WriteDownloadedFile(benchmark::State& state) {
  services::DownloadedFile file{"report.pdf", "application/pdf", std::string(state.range(0), 'x'),
                                "2024-05-01T10:00:00Z"};
  for (auto _ : state) benchmark::DoNotOptimize(services::write_downloaded_file(file));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteDownloadedFile)->Arg(1 << 20)->Arg(16 << 20);

void BM_Base64Only(benchmark::State& state) {
  std::string content(state.range(0), 'x');
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  for (auto _ : state) benchmark::DoNotOptimize(base::base64_encode(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Only)->Arg(1 << 20)->Arg(16 << 20);

void BM_ListingPage(benchmark::State& state) {
  std::string body = R"({"value":[)";
  for (int i = 0; i < 50; ++i) {
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"id":"01ITEM{0}","name":"document {0}.pdf","size":{1},"file":{{"mimeType":"application/pdf"}},)"
        R"("lastModifiedDateTime":"2024-05-01T10:00:00Z","parentReference":{{"driveId":"b!Drive_1","id":"x"}}}})",
        i, 1000 * i);
  }
  body += R"(],"@odata.nextLink":"https://graph.example/v1.0/me/drive/root/children?$skiptoken=abc"})";
  for (auto _ : state) {
    auto reply = services::read_graph_list_reply(body);
    benchmark::DoNotOptimize(services::to_cloud_items(reply->value));
  }
}
BENCHMARK(BM_ListingPage);

void BM_AnswerOAuthCallback(benchmark::State& state) {
  const std::string state_text(32, 's');
  const std::string request =
      "GET /callback?code=M.C507_BAY.2.U.0123456789abcdef&state=" + state_text +
      " HTTP/1.1\r\nHost: localhost:49152\r\nUser-Agent: browser\r\nAccept: */*\r\n\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(services::answer_oauth_callback(request, state_text));
}
BENCHMARK(BM_AnswerOAuthCallback);

}  // namespace
