/*
 * Converts text variants to booleans and integers, checking both the result code and what the
 * destination holds. A table runs each text through VT_BOOL and then VT_I4 into a separate
 * destination, which a refused boolean conversion must leave VT_EMPTY. The second test converts a
 * variant onto itself and then uses the resulting integer as a source that is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/Variant.h"

namespace {

// Owns the BSTR through the variant, so VariantClear in the destructor frees whatever the variant
// holds by then, be it the text or an in-place result.
struct Text {
  explicit Text(const char16_t* text) {
    win::VariantInit(&v);
    v.vt = win::VT_BSTR;
    v.bstrVal = win::SysAllocString(text);
  }
  ~Text() { win::VariantClear(&v); }
  VARIANT v;
};

// The boolean path accepts numbers beyond LONG: "2147483648" is one above INT32_MAX, so it is true
// as VT_BOOL but DISP_E_OVERFLOW as VT_I4.
TEST(VariantChangeType, TextToBooleanAndInteger) {
  struct Case {
    const char16_t* text;
    HRESULT boolResult;
    bool truth;
    HRESULT intResult;
    LONG number;
  } cases[] = {
      {u"true", win::S_OK, true, win::DISP_E_TYPEMISMATCH, 0},
      {u"FaLsE", win::S_OK, false, win::DISP_E_TYPEMISMATCH, 0},
      {u" 12 ", win::S_OK, true, win::S_OK, 12},
      {u"0", win::S_OK, false, win::S_OK, 0},
      {u"-7", win::S_OK, true, win::S_OK, -7},
      {u"-2147483648", win::S_OK, true, win::S_OK, INT32_MIN},
      {u"2147483648", win::S_OK, true, win::DISP_E_OVERFLOW, 0},
      {u"maybe", win::DISP_E_TYPEMISMATCH, false, win::DISP_E_TYPEMISMATCH, 0},
      {u"", win::DISP_E_TYPEMISMATCH, false, win::DISP_E_TYPEMISMATCH, 0},
      {u"1.5", win::DISP_E_TYPEMISMATCH, false, win::DISP_E_TYPEMISMATCH, 0},
      {u"+", win::DISP_E_TYPEMISMATCH, false, win::DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::u16string(c.text).size());
    Text source(c.text);
    VARIANT out;
    win::VariantInit(&out);
    ASSERT_EQ(win::VariantChangeType(&out, &source.v, 0, win::VT_BOOL), c.boolResult);
    if (c.boolResult == win::S_OK) {
      EXPECT_EQ(out.vt, win::VT_BOOL);
      EXPECT_EQ(out.boolVal, c.truth ? win::VARIANT_TRUE : win::VARIANT_FALSE);
    } else {
      EXPECT_EQ(out.vt, win::VT_EMPTY);  // left as it was
    }
    // Empties the destination so the integer conversion does not start from the boolean result.
    win::VariantClear(&out);
    ASSERT_EQ(win::VariantChangeType(&out, &source.v, 0, win::VT_I4), c.intResult);
    if (c.intResult == win::S_OK) {
      EXPECT_EQ(out.vt, win::VT_I4);
      EXPECT_EQ(out.lVal, c.number);
    }
    win::VariantClear(&out);
  }
}

TEST(VariantChangeType, InPlaceFreesTheTextAndOtherTypesAreRefused) {
  Text value(u"1");
  ASSERT_EQ(win::VariantChangeType(&value.v, &value.v, 0, win::VT_I4), win::S_OK);
  EXPECT_EQ(value.v.vt, win::VT_I4);
  EXPECT_EQ(value.v.lVal, 1);
  VARIANT out;
  win::VariantInit(&out);
  EXPECT_EQ(win::VariantChangeType(&out, &value.v, 0, win::VT_BOOL), win::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(win::VariantChangeType(&out, &value.v, 0, win::VT_BSTR), win::DISP_E_TYPEMISMATCH);
}

}  // namespace
