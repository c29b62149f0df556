// The DOMDocument classes and their registration with the COM stand-in.

#include "platform/com/Apartment.h"
#include "platform/msxml/DocumentObject.h"

namespace win {

const CLSID CLSID_DOMDocument40 = {0x88D969C0, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
const CLSID CLSID_DOMDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
const CLSID CLSID_DOMDocument60 = {0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
const CLSID CLSID_DOMDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

}  // namespace win

namespace platform {

namespace {

// QueryInterface adds the caller's reference and Release drops the one from new, so a refused iid
// destroys the document again.
HRESULT CreateDocument(REFIID iid, void** out) {
  auto* document = new msxml::DocumentObject(msxml::DocTree::NewEmpty());
  HRESULT hr = document->QueryInterface(iid, out);
  document->Release();
  return hr;
}

// Registers the classes during static initialisation; the comma operator gives the constant its
// value. The CLSIDs are defined earlier in the file, so they are ready by then.
[[maybe_unused]] const bool g_registered = (RegisterMsxmlClasses(), true);

}  // namespace

void RegisterMsxmlClasses() {
  // One factory serves the four ids, so the version asked for makes no difference.
  RegisterComClass(win::CLSID_DOMDocument40, CreateDocument);
  RegisterComClass(win::CLSID_DOMDocument30, CreateDocument);
  RegisterComClass(win::CLSID_DOMDocument60, CreateDocument);
  RegisterComClass(win::CLSID_DOMDocument, CreateDocument);
}

}  // namespace platform
