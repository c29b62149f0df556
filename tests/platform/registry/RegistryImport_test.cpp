/*
 * Feeds .reg-style text to ImportRegistryText and reads the result back through the Win32-style
 * registry calls, so importer and registry are checked together. The first test imports one value
 * of each kind, then deletes a value and its key with further imports, each step building on the
 * state the previous one left. The second feeds malformed texts, which must fail with a message
 * that mentions a line.
 */
#include "platform/registry/RegistryImport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/registry/Registry.h"

namespace {

using namespace win;

// Queries twice: a null buffer first to learn the size, then again to fetch the bytes. A missing
// key or value gives an empty vector, the same as a value without data.
std::vector<BYTE> Read(const char* path, const char16_t* name, DWORD* type) {
  HKEY key = nullptr;
  std::vector<BYTE> data;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return data;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
  }
  RegCloseKey(key);
  return data;
}

TEST(RegistryImportTest, SeedsEveryValueKind) {
  std::string error;
  ASSERT_TRUE(platform::ImportRegistryText(R"(Windows Registry Editor Version 5.00

; fixture
[HKCU\Software\Fixture]
"Text"="a \"q\" \\ b"
@="default"
"Count"=dword:0000000a
"Blob"=hex:01,02,\
  ff
"Expand"=hex(2):25,00,00,00
"Big"=qword:0000000100000000
)",
                                           &error))
      << error;
  DWORD type = 0;
  auto text = Read("Software\\Fixture", u"Text", &type);
  EXPECT_EQ(type, REG_SZ);
  std::u16string expected = u"a \"q\" \\ b";
  // The text has 9 characters once the escapes are undone, so with its terminator it takes 20
  // bytes.
  ASSERT_EQ(text.size(), (expected.size() + 1) * 2);
  EXPECT_EQ(std::memcmp(text.data(), expected.c_str(), text.size()), 0);
  // The empty name reads the @ value: "default" is 7 characters plus terminator, 16 bytes.
  EXPECT_EQ(Read("Software\\Fixture", u"", &type).size(), 16u);
  EXPECT_EQ(Read("Software\\Fixture", u"Count", &type), (std::vector<BYTE>{10, 0, 0, 0}));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Read("Software\\Fixture", u"Blob", &type), (std::vector<BYTE>{1, 2, 0xFF}));
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(Read("Software\\Fixture", u"Expand", &type).size(), 4u);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // Bytes are little-endian, so 0x100000000 has its single 1 in the fifth byte.
  EXPECT_EQ(Read("Software\\Fixture", u"Big", &type), (std::vector<BYTE>{0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(type, REG_QWORD);

  // A minus after the equals sign deletes the value; a minus inside the bracket, as below, deletes
  // the key.
  ASSERT_TRUE(platform::ImportRegistryText("[HKEY_CURRENT_USER\\Software\\Fixture]\n\"Count\"=-\n"));
  EXPECT_TRUE(Read("Software\\Fixture", u"Count", &type).empty());
  ASSERT_TRUE(platform::ImportRegistryText("[-HKEY_CURRENT_USER\\Software\\Fixture]\n"));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Fixture", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryImportTest, RejectsBadLines) {
  const char* bad[] = {
      "\"NoKey\"=\"x\"\n",                    // value before any key
      "[HKEY_NOWHERE\\x]\n",                  // unknown root
      "[HKCU\\x]\n\"n\"=dword:123456789\n",   // nine digits
      "[HKCU\\x]\n\"n\"=hex:1g\n",            // not hex
      "[HKCU\\x]\n\"n\"=\"open\n",            // unterminated text
      "[HKCU\\x\n",                           // unterminated key
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(platform::ImportRegistryText(text, &error)) << text;
    EXPECT_NE(error.find("line"), std::string::npos);
  }
}

}  // namespace
