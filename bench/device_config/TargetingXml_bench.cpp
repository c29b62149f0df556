// Reading device.xml with 2,000 "os" entries and vendor.xml with 500
// vendors, beside libxml2 parsing the same text and walking the same
// elements and attributes.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "device_config/targeting/DeviceXMLSrc.h"
#include "device_config/targeting/VendorXMLSrc.h"
#include "platform/com/Apartment.h"

namespace {

// Builds the same text on every call, with all varying values derived from the loop counters, so
// the figures of separate runs compare.
std::string DeviceDocument() {
  std::string xml = "<?xml version=\"1.0\"?>\n<devicesrc version=\"2\">\n<languagekeys>\n";
  for (int i = 0; i < 20; ++i)
    xml += "<lang keycodfile=\"keys_" + std::to_string(i) + "\">" + std::to_string(0x400 + i) + "</lang>\n";
  xml += "</languagekeys>\n<osfiles>\n";
  for (int i = 0; i < 2000; ++i) {
    char id[16];
    // Halving i gives each id to two neighbouring entries, so 2000 entries carry 1000 ids, 0x8000
    // to 0x83E7. The two differ in flash range: i = 2 and i = 3 both become 0x8001, the first for
    // [0M,64M) and the second for [64M,).
    std::snprintf(id, sizeof id, "0x%04X", 0x8000 + i / 2);
    xml += std::string("<os _flashSize=\"") + (i % 2 ? "[64M,)" : "[0M,64M)") + "\" JVMLevel=\"1." +
           std::to_string(i % 9) + "\" vendor=\"v" + std::to_string(i % 17) + "\" model=\"m" + std::to_string(i) +
           "\" _filterInstr=\"strict:model\">" + id + "</os>\n";
  }
  xml += "</osfiles>\n<modulealiases>\n";
  for (int i = 0; i < 50; ++i)
    xml += "<alias module=\"lib" + std::to_string(i) + "\"><aliases module=\"old" + std::to_string(i) +
           "\"/></alias>\n";
  return xml + "</modulealiases>\n</devicesrc>\n";
}

// Ids run from 0x1 to 0x1F4. With two bundles per vendor the text holds 1000 bundles, whose ids b0
// and b1 recur under every vendor. The version list mixes comma, space and semicolon as
// separators.
std::string VendorDocument() {
  std::string xml = "<?xml version=\"1.0\"?>\n<vendorsrc version=\"1\">\n";
  for (int i = 1; i <= 500; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", i);
    xml += std::string("<vendor Name=\"Vendor ") + std::to_string(i) + "\" id=\"" + id + "\">\n";
    for (int b = 0; b < 2; ++b)
      xml += "<bundle id=\"b" + std::to_string(b) +
             "\" version=\"4.2.0.100, 4.5.0.10;5.0\"><devicehwid>8000D04 8000E04</devicehwid>"
             "<includeapps>Maps,Mail</includeapps><excludeapps>Games</excludeapps></bundle>\n";
    xml += "</vendor>\n";
  }
  return xml + "</vendorsrc>\n";
}

// The first call writes the file and later calls just return its path. The stream is a temporary,
// destroyed at the end of its statement, so the text is flushed and closed before anyone opens the
// path.
const std::string& DevicePath() {
  static const std::string path = [] {
    std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/targeting-bench-device.xml";
    std::ofstream(p, std::ios::binary) << DeviceDocument();
    return p;
  }();
  return path;
}

// Built by the first call and kept, so both vendor rows parse the same bytes.
const std::string& VendorText() {
  static const std::string text = VendorDocument();
  return text;
}

void BM_DeviceListLoad(benchmark::State& state) {
  // COM is set up once for this thread, around the loop. Each CDeviceXMLSrc is destroyed at the
  // end of its iteration, hence before CoUninitialize.
  win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
  for (auto _ : state) {
    CDeviceXMLSrc devices;
    // Load is given a path on every pass, whereas the libxml2 row reads the file into memory once
    // before its loop.
    if (!devices.Load(DevicePath().c_str())) state.SkipWithError("device list did not load");
    // 0x8000 is the id of the first two entries; using the result keeps the loaded list from being
    // optimized away.
    benchmark::DoNotOptimize(devices.FindDevice(0x8000, 0));
  }
  win::CoUninitialize();
}
BENCHMARK(BM_DeviceListLoad)->Unit(benchmark::kMillisecond);

void BM_VendorListParse(benchmark::State& state) {
  win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
  for (auto _ : state) {
    CVendorXMLSrc vendors(VendorText());
    if (!vendors.ParseVendors(0)) state.SkipWithError("vendor list did not parse");
  }
  win::CoUninitialize();
}
BENCHMARK(BM_VendorListParse)->Unit(benchmark::kMillisecond);

// Yardstick: libxml2 parses the same text and every element's attributes
// and text are read.
void WalkAll(xmlNodePtr node, size_t* total) {
  // Siblings are handled by the loop and only children by recursion, so the stack grows with
  // nesting depth and not with the 2000 entries.
  for (xmlNodePtr n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
      // Returns a newly allocated copy, which has to go back through xmlFree.
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
      *total += static_cast<size_t>(xmlStrlen(value));
      xmlFree(value);
    }
    // The content of an element includes the text of all its descendants. The newline after the
    // osfiles tag is such a first text child, so the ids are gathered there and again at each os
    // element; total is just a sink, not the document's text size.
    if (n->children && n->children->type == XML_TEXT_NODE) {
      xmlChar* text = xmlNodeGetContent(n);
      *total += static_cast<size_t>(xmlStrlen(text));
      xmlFree(text);
    }
    WalkAll(n->children, total);
  }
}

void ParseAndWalk(benchmark::State& state, const std::string& xml) {
  for (auto _ : state) {
    // XML_PARSE_NONET forbids network access while parsing. The tree is built and freed in each
    // pass, so both costs are in the time.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) state.SkipWithError("document did not parse");
    size_t total = 0;
    WalkAll(xmlDocGetRootElement(doc), &total);
    benchmark::DoNotOptimize(total);
    xmlFreeDoc(doc);
  }
}

void BM_DeviceListLibxml2(benchmark::State& state) {
  std::ifstream in(DevicePath(), std::ios::binary);
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ParseAndWalk(state, xml);
}
BENCHMARK(BM_DeviceListLibxml2)->Unit(benchmark::kMillisecond);

void BM_VendorListLibxml2(benchmark::State& state) { ParseAndWalk(state, VendorText()); }
BENCHMARK(BM_VendorListLibxml2)->Unit(benchmark::kMillisecond);

}  // namespace
