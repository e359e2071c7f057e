// URL parsing on the shapes the shell meets: navigation and Graph links with queries, redirects resolved
// against a base, international hosts, and OAuth callback queries.
#include <benchmark/benchmark.h>

#include "base/url.h"

namespace {

// Times base::parse_url on fixed texts, and two readers of its result, href and query_pairs. Where
// parsing is the subject it runs inside the loop; the base URL and the readers' input are parsed
// once before it, so their cost stays out of the figures.
void BM_ParseHttpsWithQuery(benchmark::State& state) {
  for (auto _ : state) {
    auto url = base::parse_url(
        "https://graph.example.com/v1.0/me/drive/root/children?$top=50&$select=id,name,size,folder#list");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseHttpsWithQuery);

void BM_ResolveRelative(benchmark::State& state) {
  auto base = base::parse_url("https://download.example.com/files/a/b/content?token=1");
  for (auto _ : state) {
    auto url = base::parse_url("../../c/d.bin?x=1", &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ResolveRelative);

void BM_ParseIdnaHost(benchmark::State& state) {
  for (auto _ : state) {
    // The non-ASCII host takes the IDNA route, which turns its first label into xn--bcher-kva.
    auto url = base::parse_url("https://Bücher.example/katalog");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseIdnaHost);

void BM_ParseIpv6Host(benchmark::State& state) {
  for (auto _ : state) {
    auto url = base::parse_url("http://[0:0:0:0:0:ffff:7f00:1]:8080/");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseIpv6Host);

void BM_Href(benchmark::State& state) {
  auto url = base::parse_url("https://user@example.com:8443/a/b/c?q=1#f");
  // User name, non-default port, query and fragment are all present, so each has to be written
  // out.
  for (auto _ : state) benchmark::DoNotOptimize(url->href());
}
BENCHMARK(BM_Href);

void BM_CallbackQueryPairs(benchmark::State& state) {
  auto url = base::parse_url(
      "http://localhost/"
      "callback?code=M.C507_BAY.2.U.6b0f2c1d-aaaa-bbbb-cccc-1234567890ab&state=Q2hvb3NlIGEgc3RhdGUgdmFsdWU");
  for (auto _ : state) benchmark::DoNotOptimize(url->query_pairs());
}
BENCHMARK(BM_CallbackQueryPairs);

}  // namespace
