// The servers of one organization, 100 pages of 50 from the local fake Dizoz, read by the client
// (requests, decoding, page and server readers) against a bare libcurl loop on one reused handle
// over the same URLs with the same headers, which only collects the bodies. Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=9 on a busy machine.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dizoz/body_text.h"
#include "dizoz/client.h"
#include "dizoz/page_scan.h"
#include "dizoz/pagination.h"
#include "dizoz/resources.h"
#include "support/fake_dizoz.h"

namespace corvane {
namespace {

constexpr int kPages = 100;
constexpr int kPerPage = 50;
constexpr std::string_view kToken = "bench-token-7f3c";
const DizozOrganization kOrganization{"north", "North"};

// One fake for the whole run, with its world set once.
testing::FakeDizoz& fake() {
  static const auto instance = [] {
    auto started = std::make_unique<testing::FakeDizoz>();
    Json servers = Json::array();
    for (int i = 0; i < kPages * kPerPage; ++i) servers.push_back(testing::fake_server_item(i + 1));
    started->set_world(
        {{"users", {{std::string(kToken), {{"id", 1}}}}}, {"servers", {{kOrganization.slug, std::move(servers)}}}});
    return started;
  }();
  return *instance;
}

void BM_ClientServersOf100Pages(benchmark::State& state) {
  auto& server = fake();
  const auto client = DizozClient::create_with(server.client_options()).value();
  for (auto _ : state) {
    auto servers = client->servers(kToken, kOrganization, {});
    if (!servers || servers->servers.size() != static_cast<std::size_t>(kPages * kPerPage)) {
      state.SkipWithError("the client did not read every server");
      break;
    }
    benchmark::DoNotOptimize(servers);
  }
  state.counters["pages"] =
      benchmark::Counter(kPages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_BareCurlSameUrls(benchmark::State& state) {
  auto& server = fake();
  std::vector<std::string> urls;
  const std::string base = server.base_url() + "/orgs/" + kOrganization.slug + "/servers?page%5Bsize%5D=50";
  urls.push_back(base);
  for (int page = 1; page < kPages; ++page)
    urls.push_back(base + "&page%5Bcursor%5D=" + std::to_string(page * kPerPage));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + std::string(kToken)).c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  const std::string ca_file = server.ca_file().string();
  std::string body;
  curl_easy_setopt(easy.get(), CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Corvane/" CVN_VERSION);
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& url : urls) {
      body.clear();
      curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
      long status = 0;
      if (curl_easy_perform(easy.get()) != CURLE_OK ||
          curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("a page could not be read");
        return;
      }
      bytes += body.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["pages"] =
      benchmark::Counter(kPages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same URLs through get_dizoz_json alone: requests, decoding and the JSON reading of each page,
// without following cursors or reading servers; where the client's time goes.
void BM_ClientRequestsOnly(benchmark::State& state) {
  auto& server = fake();
  const auto client = DizozClient::create_with(server.client_options()).value();
  std::vector<std::string> urls;
  const std::string base = server.base_url() + "/orgs/" + kOrganization.slug + "/servers?page%5Bsize%5D=50";
  urls.push_back(base);
  for (int page = 1; page < kPages; ++page)
    urls.push_back(base + "&page%5Bcursor%5D=" + std::to_string(page * kPerPage));
  for (auto _ : state) {
    for (const auto& url : urls) {
      auto document = client->get_dizoz_json(url, kToken);
      if (!document) {
        state.SkipWithError("a page could not be read");
        return;
      }
    }
  }
}
std::vector<std::string> page_bodies() {
  std::vector<std::string> bodies;
  for (int page = 0; page < kPages; ++page) {
    Json data = Json::array();
    for (int i = 0; i < kPerPage; ++i) data.push_back(testing::fake_server_item(page * kPerPage + i + 1));
    Json body{{"data", std::move(data)}};
    if (page + 1 < kPages) body["meta"] = {{"next_cursor", std::to_string((page + 1) * kPerPage)}};
    bodies.push_back(body.dump());
  }
  return bodies;
}

// The full reading of the same 100 pages without the network: decoding, the JSON document, the
// page and the servers; what the client falls back to for an unusual page. Needs no fake, so it
// runs under callgrind too.
void BM_ReadPagesWithoutNetwork(benchmark::State& state) {
  const std::vector<std::string> bodies = page_bodies();
  for (auto _ : state) {
    std::size_t servers = 0;
    for (const std::string& body : bodies) {
      const std::string text = decode_body_text("application/json", body);
      auto document = parse_dizoz_document(text);
      if (!document) {
        state.SkipWithError("a page could not be read");
        return;
      }
      auto page = read_page(std::move(*document));
      if (!page) {
        state.SkipWithError("a page could not be read");
        return;
      }
      for (const DizozItem& item : page->data) servers += read_server_resource(item, kOrganization).has_value();
    }
    if (servers != static_cast<std::size_t>(kPages * kPerPage)) {
      state.SkipWithError("not every server was read");
      return;
    }
  }
}
// The client's usual reading of those pages: decoding, then the servers straight from the text.
void BM_ScanPagesWithoutNetwork(benchmark::State& state) {
  const std::vector<std::string> bodies = page_bodies();
  for (auto _ : state) {
    std::size_t servers = 0;
    for (const std::string& body : bodies) {
      const std::string text = decode_body_text("application/json", body);
      const auto page = scan_server_page(text, kOrganization);
      if (!page) {
        state.SkipWithError("a page needed the full reading");
        return;
      }
      servers += page->records.size();
    }
    if (servers != static_cast<std::size_t>(kPages * kPerPage)) {
      state.SkipWithError("not every server was read");
      return;
    }
  }
}
BENCHMARK(BM_ReadPagesWithoutNetwork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPagesWithoutNetwork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientRequestsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientServersOf100Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCurlSameUrls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
