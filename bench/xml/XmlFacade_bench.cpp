// Loading a document and reading three attributes of every element, through
// the facade and through libxml2 directly, for documents of 1 MB and 10 MB.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "platform/com/Apartment.h"
#include "xml/qorXML.h"

namespace {

// The size is tested before each item is added, so the text passes the requested size by less than
// one item plus the closing tag. Ids count up from 0, which makes the attribute values grow slowly
// in length.
std::string MakeDocument(size_t megabytes) {
  std::string xml = "<catalog>";
  for (size_t i = 0; xml.size() < megabytes * 1024 * 1024; ++i) {
    std::string n = std::to_string(i);
    xml += "<item id=\"" + n + "\" name=\"module-" + n + "\" version=\"1.2." + n + "\">payload " + n + "</item>";
  }
  xml += "</catalog>";
  return xml;
}

// The first call builds both documents, whichever size is asked for, and it happens before the
// timed loop. Any argument other than 1 gets the 10 MB text.
const std::string& Document(size_t megabytes) {
  static const std::string one = MakeDocument(1);
  static const std::string ten = MakeDocument(10);
  return megabytes == 1 ? one : ten;
}

void BM_Facade(benchmark::State& state) {
  const std::string& xml = Document(static_cast<size_t>(state.range(0)));
  qor::QORString text;
  // The conversion from UTF-8 is done once, outside the loop, so only parsing and reading are
  // timed.
  text.AssignUtf8(xml.c_str(), static_cast<int>(xml.size()));
  win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
  for (auto _ : state) {
    qorXML::qi_ptr<qorXML::xmlDocument> doc = qorXML::createDocument();
    if (doc->loadXML(text) != 0) state.SkipWithError("document did not load");
    // The wildcard matches every element, so the list includes the catalog root as well as the
    // items.
    qorXML::qi_ptr<qorXML::xmlNodeList> items = doc->getElementsByTagName(u"*");
    int total = 0;
    for (int i = 0, n = items->length(); i < n; ++i) {
      qorXML::qi_ptr<qorXML::xmlElement> element(items->item(i));
      total += element->getAttribute(u"id").Length() + element->getAttribute(u"name").Length() +
               element->getAttribute(u"version").Length();
    }
    benchmark::DoNotOptimize(total);
  }
  // Comes after the loop, when the interface pointers of every iteration have already been
  // released.
  win::CoUninitialize();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}

// Visits a node and its following siblings, recursing into the children of each element. The depth
// of recursion follows the nesting of the document, which is shallow here: catalog, item, then
// text nodes that are skipped.
void Walk(xmlNodePtr node, int* total) {
  for (xmlNodePtr n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    for (const char* name : {"id", "name", "version"}) {
      xmlChar* value = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
      if (value) {
        *total += xmlStrlen(value);
        // xmlGetProp returns an allocated copy that the caller must free. It returns null for a
        // missing attribute, as on the root.
        xmlFree(value);
      }
    }
    Walk(n->children, total);
  }
}

void BM_Libxml2(benchmark::State& state) {
  const std::string& xml = Document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    if (!doc) state.SkipWithError("document did not load");
    int total = 0;
    Walk(xmlDocGetRootElement(doc), &total);
    benchmark::DoNotOptimize(total);
    // Frees the whole tree inside the loop, so teardown counts in the measured time.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}

// Two seconds each, so the 10 MB rows average several walks rather than one
// cold first walk dominated by page faults.
BENCHMARK(BM_Facade)->Arg(1)->Arg(10)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2)->Arg(1)->Arg(10)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
