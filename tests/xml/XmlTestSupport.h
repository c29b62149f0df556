/*
 * Gives each test a fresh document inside a single-threaded COM apartment, and turns facade
 * strings into comparable UTF-16.
 */
#pragma once
// A facade document on a thread inside COM.

#include <gtest/gtest.h>

#include <string>

#include "platform/com/Apartment.h"
#include "xml/qorXML.h"

namespace xmltest {

inline std::u16string Str(const qor::QORString& s) {
  return s.WideText() ? std::u16string(s.WideText()) : std::u16string(u"<null>");
}

class XmlTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED)));
    doc = qorXML::createDocument();
    ASSERT_TRUE(doc.get());
  }
  void TearDown() override {
    // The document must be released while COM is still initialised, so this comes before
    // CoUninitialize.
    doc = qorXML::qi_ptr<qorXML::xmlDocument>();
    win::CoUninitialize();
  }
  void Load(const char16_t* xml) { ASSERT_EQ(doc->loadXML(xml), 0); }

  qorXML::qi_ptr<qorXML::xmlDocument> doc;
};

}  // namespace xmltest
