// The DOMDocument classes and their registration with the COM stand-in.

#include "platform/com/Apartment.h"
#include "platform/msxml/DocumentObject.h"

namespace win {

const CLSID CLSID_DOMDocument40 = {0x88D969C0, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
const CLSID CLSID_DOMDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};

}  // namespace win

namespace platform {

namespace {

HRESULT CreateDocument(REFIID iid, void** out) {
  auto* document = new msxml::DocumentObject(msxml::DocTree::NewEmpty());
  HRESULT hr = document->QueryInterface(iid, out);
  document->Release();
  return hr;
}

[[maybe_unused]] const bool g_registered = (RegisterMsxmlClasses(), true);

}  // namespace

void RegisterMsxmlClasses() {
  RegisterComClass(win::CLSID_DOMDocument40, CreateDocument);
  RegisterComClass(win::CLSID_DOMDocument30, CreateDocument);
}

}  // namespace platform
