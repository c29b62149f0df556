/*
 * Gives each test a fresh document, created after COM is entered and released before it is left.
 * Strings crossing the interface have fixed owners: Bstr frees what is passed in, Take frees what
 * comes back, and the caller must clear a VARIANT made by Text.
 */
#pragma once
// A DOM document on a thread inside COM, and small helpers to call the
// stand-in the way the system does.

#include <gtest/gtest.h>

#include <string>

#include "platform/com/Apartment.h"
#include "platform/msxml/MsXml.h"

namespace domtest {

struct Bstr {
  BSTR p;
  explicit Bstr(const char16_t* text) : p(win::SysAllocString(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { win::SysFreeString(p); }
  operator BSTR() const { return p; }
};

// Consumes s, so the caller must not use or free it afterwards. The explicit length keeps zero
// units inside the string.
inline std::u16string Take(BSTR s) {
  std::u16string out = s ? std::u16string(s, win::SysStringLen(s)) : u"<null>";
  win::SysFreeString(s);
  return out;
}

inline VARIANT Text(const char16_t* text) {
  VARIANT v;
  v.vt = win::VT_BSTR;
  v.bstrVal = win::SysAllocString(text);
  return v;
}

class DomTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED)));
    void* out = nullptr;
    ASSERT_EQ(win::CoCreateInstance(win::CLSID_DOMDocument40, nullptr, win::CLSCTX_INPROC_SERVER,
                                    win::IID_IXMLDOMDocument2, &out),
              win::S_OK);
    doc = win::ComPtr<IXMLDOMDocument>::Adopt(static_cast<IXMLDOMDocument2*>(out));
  }
  void TearDown() override {
    // The document must go while COM is still initialised on this thread.
    doc = {};
    win::CoUninitialize();
  }

  HRESULT Load(const char16_t* xml) {
    // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that leaves ok unwritten
    // fails the check.
    VARIANT_BOOL ok = 1;
    HRESULT hr = doc->loadXML(Bstr(xml), &ok);
    EXPECT_EQ(ok, hr == win::S_OK ? win::VARIANT_TRUE : win::VARIANT_FALSE);
    return hr;
  }
  win::ComPtr<IXMLDOMElement> Root() {
    win::ComPtr<IXMLDOMElement> root;
    doc->get_documentElement(root.Receive());
    return root;
  }
  win::ComPtr<IXMLDOMNode> Select(IXMLDOMNode* from, const char16_t* xpath) {
    win::ComPtr<IXMLDOMNode> node;
    from->selectSingleNode(Bstr(xpath), node.Receive());
    return node;
  }
  std::u16string TextOf(IXMLDOMNode* node) {
    BSTR s = nullptr;
    node->get_text(&s);
    return Take(s);
  }
  std::u16string XmlOf(IXMLDOMNode* node) {
    BSTR s = nullptr;
    node->get_xml(&s);
    return Take(s);
  }

  win::ComPtr<IXMLDOMDocument> doc;
};

}  // namespace domtest
