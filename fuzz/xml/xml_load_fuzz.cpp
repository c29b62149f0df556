// Arbitrary text through loadXML, then the reads a loader makes of it:
// parse error, selection, attributes, text and serialisation.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/Apartment.h"
#include "xml/qorXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // COM is initialised once, on the first run; if that fails, every run returns at once.
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  if (!inCom) return 0;
  std::u16string text;
  // Two bytes make one UTF-16 unit, low byte first: 0x41 0x00 gives 'A'. An odd last byte is
  // dropped.
  for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  qorXML::qi_ptr<qorXML::xmlDocument> doc = qorXML::createDocument();
  if (doc->loadXML(qor::QORString(text.c_str())) != 0) {
    qorXML::qi_ptr<qorXML::xmlParseError> error = doc->parseError();
    (void)error->reason();
    (void)error->line();
    return 0;
  }
  // The selection mixes elements, attributes and text nodes, hence the test of element before
  // getAttribute. A null list counts as empty, and the limit of 200 nodes bounds the time of a
  // run.
  qorXML::qi_ptr<qorXML::xmlNodeList> all = doc->selectNodes(u"//*|//@*|//text()");
  for (int i = 0, n = all ? all->length() : 0; i < n && i < 200; ++i) {
    qorXML::qi_ptr<qorXML::xmlNode> node = all->item(i);
    (void)node->normalizedText();
    qorXML::qi_ptr<qorXML::xmlElement> element(node);
    if (element) (void)element->getAttribute(u"id");
  }
  (void)doc->xml();
  return 0;
}
