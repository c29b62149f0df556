/*
 * Runs RegKey against the platform's registry layer: typed queries with their error codes, writes
 * and deletes, enumeration through callbacks, deletion and copying of trees, and change
 * notification. Before each test the fixture imports a known key with seven values and two
 * sub-keys; tests that need more write it through RegKey. Methods answer true or false, and
 * lastError gives the reason for a failure. A later success may leave that code in place, so it is
 * read right after the call in question.
 */
#include "foundation/registry/RegKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/RegistryImport.h"

namespace {

using win::HKEY_CURRENT_USER;
using win::KEY_ALL_ACCESS;
using win::KEY_READ;

class RegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this import format hex(1) is a REG_SZ and hex(2) a REG_EXPAND_SZ, both given as UTF-16
    // little-endian bytes. That allows strings without a terminator or without any data, which the
    // quoted form cannot express.
    ASSERT_TRUE(platform::ImportRegistryText(R"([HKCU\Software\Orvanta\Loader]
"Name"="value"
"Short"="ab"
"Count"=dword:00000007
"Zero"=dword:00000000
"Unterminated"=hex(1):61,00,62,00,63,00
"Empty"=hex(1):
"Expand"=hex(2):61,00,00,00
[HKCU\Software\Orvanta\Loader\Sub1]
[HKCU\Software\Orvanta\Loader\Sub2]
)"));
  }
};

TEST_F(RegKeyTest, ReadsTypedValues) {
  // The third argument decides whether a missing key is created; with false the key has to exist.
  RegKey key(HKEY_CURRENT_USER, "Software\\Orvanta\\Loader", false, KEY_READ);
  ASSERT_NE(key.Handle(), nullptr);
  std::string text;
  EXPECT_TRUE(key.QueryString("Name", &text));
  EXPECT_EQ(text, "value");
  DWORD number = 0;
  EXPECT_TRUE(key.QueryDWORD("Count", &number));
  EXPECT_EQ(number, 7u);
  bool flag = true;
  EXPECT_TRUE(key.QueryBool("Zero", &flag));
  EXPECT_FALSE(flag);
  // The stored data is six bytes for "abc" with no zero behind them, so the reader has to end the
  // text by itself.
  EXPECT_TRUE(key.QueryString("Unterminated", &text));
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(key.QueryString("Empty", &text));
  EXPECT_EQ(text, "");
  std::u16string wide;
  EXPECT_TRUE(key.QueryWideString(u"Unterminated", &wide));
  EXPECT_EQ(wide, u"abc");

  text = "unchanged";
  // REG_EXPAND_SZ is not accepted as a plain string. The code is 13, ERROR_INVALID_DATA, and the
  // output keeps its old content.
  EXPECT_FALSE(key.QueryString("Expand", &text));
  EXPECT_EQ(key.lastError(), 13u);
  EXPECT_EQ(text, "unchanged");
  // "ab" with its terminator takes 3 bytes and fits into a DWORD, so only the type check can
  // reject it. "value" takes 6 and already fails on size, hence the different code below.
  EXPECT_FALSE(key.QueryDWORD("Short", &number));
  EXPECT_EQ(key.lastError(), 13u);
  EXPECT_FALSE(key.QueryDWORD("Name", &number));  // too long for the 4 bytes, as Win32 says
  EXPECT_EQ(key.lastError(), static_cast<DWORD>(win::ERROR_MORE_DATA));
  EXPECT_FALSE(key.QueryDWORD("Missing", &number));
  EXPECT_EQ(key.lastError(), 2u);
}

TEST_F(RegKeyTest, FailedOpenClosesTheHeldKeyAndQueriesNeedAKey) {
  RegKey key(HKEY_CURRENT_USER, "Software\\Orvanta\\Loader", false, KEY_READ);
  ASSERT_NE(key.Handle(), nullptr);
  // Open gives up the held key even when the new one cannot be opened. Later queries then fail
  // with kNoKey and do not quietly read the old key.
  EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, "Software\\Missing", false, KEY_READ));
  EXPECT_EQ(key.lastError(), 2u);
  EXPECT_EQ(key.Handle(), nullptr);
  DWORD number = 0;
  EXPECT_FALSE(key.QueryDWORD("Count", &number));
  EXPECT_EQ(key.lastError(), RegKey::kNoKey);

  // The relative form replaces the key by its sub-key.
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, "Software\\Orvanta", false, KEY_READ));
  ASSERT_TRUE(key.Open("Loader", false, KEY_READ));
  EXPECT_TRUE(key.QueryDWORD("Count", &number));
}

TEST_F(RegKeyTest, WritesAndDeletesValues) {
  RegKey key(HKEY_CURRENT_USER, "Software\\Orvanta\\New", true, KEY_ALL_ACCESS);
  ASSERT_TRUE(key.SetString("S", "text"));
  ASSERT_TRUE(key.SetWideString(u"W", u"\u4E2D"));
  ASSERT_TRUE(key.SetDWORD("D", 9));
  DWORD size = 0;
  EXPECT_TRUE(key.QueryValueSize("S", &size));
  // "text" counts 4 characters plus 1.
  EXPECT_EQ(size, 5u);  // the terminator is stored
  EXPECT_TRUE(key.QueryValueSize(u"W", &size));
  // One UTF-16 unit and its terminator, two bytes each.
  EXPECT_EQ(size, 4u);
  std::u16string wide;
  EXPECT_TRUE(key.QueryWideString(u"W", &wide));
  EXPECT_EQ(wide, u"\u4E2D");
  char buffer[8] = {};
  EXPECT_TRUE(key.QueryString("S", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "text");

  EXPECT_FALSE(key.DeleteValue("Missing"));
  EXPECT_EQ(key.lastError(), 2u);
  EXPECT_TRUE(key.DeleteValue("D"));
  EXPECT_EQ(key.lastError(), 2u) << "a successful delete leaves the last error alone";
}

// Returning false ends the enumeration after the first entry; EnumSubKeys still counts that as
// success with error 0.
bool StopAtFirst(RegKey&, const char* name, void* user) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(name);
  return false;
}

// Joins name and type number so that one comparison covers order and types: 1 is REG_SZ, 2
// REG_EXPAND_SZ, 4 REG_DWORD. Returning true asks for the next value.
bool CollectValue(RegKey&, const char* name, DWORD type, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(std::string(name) + ":" + std::to_string(type));
  return true;
}

TEST_F(RegKeyTest, EnumeratesWithCallbacks) {
  RegKey key(HKEY_CURRENT_USER, "Software\\Orvanta\\Loader", false, KEY_READ);
  std::vector<std::string> names;
  EXPECT_TRUE(key.EnumSubKeys(StopAtFirst, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"Sub1"}));
  EXPECT_EQ(key.lastError(), 0u);

  std::vector<std::string> values;
  EXPECT_TRUE(key.EnumValues(CollectValue, &values));
  EXPECT_EQ(values, (std::vector<std::string>{"Name:1", "Short:1", "Count:4", "Zero:4", "Unterminated:1",
                                              "Empty:1", "Expand:2"}));
}

TEST_F(RegKeyTest, EnumerationFailsOnOverlongSubKeyName) {
  RegKey key(HKEY_CURRENT_USER, "Software\\Orvanta\\Long", true, KEY_ALL_ACCESS);
  // The narrow name needs 257 bytes with its terminator. Enumeration must fail with
  // ERROR_MORE_DATA before the callback sees a cut name, so the list stays empty.
  RegKey child(key, std::string(256, 'k').c_str(), true, KEY_ALL_ACCESS);
  ASSERT_NE(child.Handle(), nullptr);
  std::vector<std::string> names;
  EXPECT_FALSE(key.EnumSubKeys(StopAtFirst, &names));
  EXPECT_EQ(key.lastError(), static_cast<DWORD>(win::ERROR_MORE_DATA));
  EXPECT_TRUE(names.empty());
}

TEST_F(RegKeyTest, DeleteKeyTreeRemovesEverythingAndAcceptsMissingPaths) {
  RegKey root(HKEY_CURRENT_USER, "Software\\Orvanta", false, KEY_ALL_ACCESS);
  EXPECT_TRUE(root.DeleteKeyTree("Loader"));
  RegKey gone(HKEY_CURRENT_USER, "Software\\Orvanta\\Loader\\Sub1", false, KEY_READ);
  EXPECT_EQ(gone.Handle(), nullptr);
  // A path that does not exist counts as deleted. The open that follows makes sure the call did
  // not create it on the way.
  EXPECT_TRUE(root.DeleteKeyTree("Never\\There"));
  RegKey never(HKEY_CURRENT_USER, "Software\\Orvanta\\Never\\There", false, KEY_READ);
  EXPECT_EQ(never.Handle(), nullptr);
}

TEST_F(RegKeyTest, CopyTreeCopiesLargeValuesWhole) {
  RegKey source(HKEY_CURRENT_USER, "Software\\Orvanta\\Loader", false, KEY_ALL_ACCESS);
  std::vector<BYTE> big(600);
  // The pattern varies from byte to byte, so a shifted or cut copy would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  ASSERT_TRUE(source.SetValue("Big", win::REG_BINARY, big.data(), static_cast<DWORD>(big.size())));
  // Written after the large value to show that copying goes on beyond it.
  ASSERT_TRUE(source.SetDWORD("After", 5));
  // Creates a second level below Sub1, so the copy has to descend more than once.
  RegKey sub(source, "Sub1\\Deep", true, KEY_ALL_ACCESS);
  ASSERT_TRUE(sub.SetWideString(u"Greek", u"\u03A9"));

  RegKey destination(HKEY_CURRENT_USER, "Software", false, KEY_ALL_ACCESS);
  RegKey parent(HKEY_CURRENT_USER, "Software\\Orvanta", false, KEY_READ);
  // The target name is relative to destination and the source name to parent. The source side is
  // opened with KEY_READ only, which is enough for copying.
  ASSERT_TRUE(destination.CopyTree("Copy", parent, "Loader"));
  EXPECT_EQ(destination.lastError(), 0u);

  RegKey copy(HKEY_CURRENT_USER, "Software\\Copy", false, KEY_READ);
  // The buffer is larger than the 600 bytes stored; after resize to the reported size, the
  // comparison checks length and content together.
  std::vector<BYTE> read(700);
  DWORD size = static_cast<DWORD>(read.size()), type = 0;
  ASSERT_TRUE(copy.QueryValue("Big", &type, read.data(), &size));
  read.resize(size);
  EXPECT_EQ(read, big);
  DWORD after = 0;
  EXPECT_TRUE(copy.QueryDWORD("After", &after));
  EXPECT_EQ(after, 5u);
  std::string name;
  EXPECT_TRUE(copy.QueryString("Name", &name));
  EXPECT_EQ(name, "value");
  RegKey deep(copy, "Sub1\\Deep", false, KEY_READ);
  std::u16string greek;
  EXPECT_TRUE(deep.QueryWideString(u"Greek", &greek));
  EXPECT_EQ(greek, u"\u03A9");

  // A missing source fails with 2, ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(destination.CopyTree("Other", parent, "Missing"));
  EXPECT_EQ(destination.lastError(), 2u);
}

}  // namespace

#include "platform/core/Handle.h"
#include "platform/registry/RegistryNotify.h"
#include "platform/threading/Event.h"
#include "platform/threading/Wait.h"

namespace {

TEST_F(RegKeyTest, NotifyChangeSignalsTheEventOnAWrite) {
  RegKey key(HKEY_CURRENT_USER, "Software\\Orvanta\\Loader", false, KEY_READ | win::KEY_NOTIFY);
  // Manual reset and initially unsignaled, so a wait does not consume the signal.
  HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Registration has to come before the write, as only later changes signal the event. The zero
  // wait below confirms that registering alone does not.
  ASSERT_TRUE(key.NotifyChange(false, win::REG_NOTIFY_CHANGE_LAST_SET, event));
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_TIMEOUT);
  RegKey writer(HKEY_CURRENT_USER, "Software\\Orvanta\\Loader", false, KEY_ALL_ACCESS);
  ASSERT_TRUE(writer.SetDWORD("Count", 8));
  // The 30 seconds are only an upper limit for a late signal; the wait ends as soon as the event
  // is set.
  EXPECT_EQ(win::WaitForSingleObject(event, 30000), win::WAIT_OBJECT_0);
  key.Close();
  win::CloseHandle(event);

  RegKey none;
  EXPECT_FALSE(none.NotifyChange(false, win::REG_NOTIFY_CHANGE_LAST_SET, nullptr));
}

}  // namespace
