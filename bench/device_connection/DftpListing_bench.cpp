// Reading a 512 KiB directory listing (about 4,000 entries) into entries,
// beside libxml2 parsing the same body into a tree.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "device_connection/file_access/dftp/DftpBodies.h"
#include "platform/com/Apartment.h"

namespace {

// Times the project's listing parser against libxml2 on one shared body. The body is built on the
// first call and kept for the process, and both benchmarks fetch it before their loops, so
// building it is not timed. Each pass parses the whole body afresh and also pays for releasing its
// result, a vector of entries on one side and a tree on the other.
const std::string& Listing() {
  static const std::string body = [] {
    std::string xml = "<list><totalsize>1073741824</totalsize><usedsize>536870912</usedsize>";
    // Stopping 200 bytes short leaves room for the last entry, about 110 bytes, and the closing
    // tag, so the body stays under 512 KiB.
    for (int i = 0; xml.size() < 512 * 1024 - 200; ++i) {
      const std::string n = std::to_string(i);
      if (i % 10 == 0)
        xml += "<directory><name>folder-" + n + "</name><attrib>H</attrib></directory>";
      else
        xml += "<file><name>picture-" + n + ".jpg</name><size>" + std::to_string(100000 + i) +
               "</size><lastmod>" + std::to_string(1600000000 + i) + "</lastmod><attrib>R</attrib></file>";
    }
    return xml + "</list>";
  }();
  return body;
}

void BM_ParseListingBody(benchmark::State& state) {
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  const std::string& body = Listing();
  size_t entries = 0;
  for (auto _ : state) {
    std::vector<device_file_object> out;
    if (!parse_listing_body(body, &out, u"/store/home", false, nullptr)) state.SkipWithError("listing did not parse");
    // The vector dies with each pass, so its count is kept outside the loop for the counter
    // reported at the end.
    entries = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  win::CoUninitialize();
  state.counters["entries"] = static_cast<double>(entries);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_Libxml2ReadMemory(benchmark::State& state) {
  const std::string& body = Listing();
  for (auto _ : state) {
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    if (!doc) state.SkipWithError("listing did not parse");
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

BENCHMARK(BM_ParseListingBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2ReadMemory)->Unit(benchmark::kMillisecond);

}  // namespace
