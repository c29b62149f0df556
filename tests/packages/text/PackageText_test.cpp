/*
 * Checks the trimming, comparing and splitting helpers on small literal cases, and the file
 * SHA-512 against a known digest and OpenSSL's own result. The digest tests write their input
 * files below the folder in LOADER_HOME. One of them switches the TOVRIX engine off and on again
 * through a static setting, so it must restore it before it ends.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cfp/crypto/engine/Tovrix.h"
#include "foundation/text/HexText.h"
#include "packages/text/FileDigest.h"
#include "packages/text/PackageText.h"

namespace {

TEST(PackageTextTest, TrimCaseAndSubstrings) {
  struct Trim {
    std::string in;
    std::string out;
  };
  for (const Trim& t : {Trim{"  x  ", "x"}, Trim{"x  ", "x"}, Trim{"   ", ""}, Trim{"", ""}, Trim{"\t\nx y\v\f\r", "x y"}}) {
    std::string text = t.in;
    TrimChars(&text, kWhiteSpace);
    EXPECT_EQ(text, t.out) << '"' << t.in << '"';
    std::u16string wide(t.in.begin(), t.in.end());
    TrimChars(&wide, kWhiteSpaceW);
    EXPECT_EQ(wide, std::u16string(t.out.begin(), t.out.end()));
  }
  std::string left = "  x ";
  TrimCharsLeft(&left, kWhiteSpace);
  EXPECT_EQ(left, "x ");
  std::string right = "x";
  TrimCharsRight(&right, "y");
  EXPECT_EQ(right, "x");

  // The result is exactly -1, 0 or 1, and a text that is a prefix of the other sorts first.
  EXPECT_EQ(CompareNoCase("abc", "ABD"), -1);
  EXPECT_EQ(CompareNoCase("ab", "AB"), 0);
  EXPECT_EQ(CompareNoCase("ab", "abc"), -1);
  EXPECT_EQ(CompareNoCase("b", "A"), 1);
  std::string lower = "MiXeD 1";
  ToLowerInPlace(&lower);
  EXPECT_EQ(lower, "mixed 1");

  // The second argument is a set of characters, not a sequence: the comma alone ends "abc". A
  // delimiter at position 0 does not count, so ",abc" comes back whole.
  EXPECT_EQ(SubstringBefore("abc,def", ",]"), "abc");
  EXPECT_EQ(SubstringBefore(",abc", ",]"), ",abc");
  EXPECT_EQ(SubstringBefore("abc", ",]"), "");
  EXPECT_EQ(SubstringFrom("abc", 3), "");
  EXPECT_EQ(SubstringFrom("abc", 1), "bc");
  EXPECT_EQ(SubstringFrom("abc", -1), "");
}

TEST(PackageTextTest, SplitQuotedList) {
  struct Case {
    const char16_t* list;
    std::vector<std::u16string> items;
  };
  // A quote protects commas only when it opens an item, and it closes only before a comma or the
  // end, so the inner quote of a"b stays. An unclosed 'x keeps its quote. A trailing comma adds no
  // item: ",a," gives two items, not three.
  const Case cases[] = {
      {u"a,\"b,c\",d", {u"a", u"b,c", u"d"}},
      {u"'x", {u"'x"}},
      {u",", {u""}},
      {u",a,", {u"", u"a"}},
      {u"'a,b',c", {u"a,b", u"c"}},
      {u"\"", {u""}},
      {u"\"a\"b\",c", {u"a\"b", u"c"}},
  };
  for (const Case& c : cases) {
    // The stale entry shows that the output is replaced rather than appended to.
    std::vector<std::u16string> items = {u"stale"};
    EXPECT_TRUE(SplitQuotedList(c.list, &items));
    EXPECT_EQ(items, c.items);
  }
  std::vector<std::u16string> items = {u"stale"};
  EXPECT_FALSE(SplitQuotedList(nullptr, &items));
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(SplitQuotedList(u"", &items));
}

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  BytesToHex(&text, bytes, count);
  return text;
}

// LOADER_HOME must be set: constructing a std::string from a null pointer is undefined.
std::string Home() { return std::getenv("LOADER_HOME"); }

TEST(FileDigestTest, EmptyFileAndMissingFile) {
  std::string path = Home() + "/empty";
  std::ofstream(path).close();
  uint8_t digest[64];
  ASSERT_TRUE(computeFileSHA512(path.c_str(), digest));
  EXPECT_EQ(Hex(digest, 64),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  for (const char* bad : {"", "/no/such/file"}) {
    // Filling with AA first proves that a failed call itself writes the 64 zero bytes, seen as 128
    // hex zeros.
    std::memset(digest, 0xAA, sizeof digest);
    EXPECT_FALSE(computeFileSHA512(bad, digest));
    EXPECT_EQ(Hex(digest, 64), std::string(128, '0'));
  }
  EXPECT_FALSE(computeFileSHA512(nullptr, digest));
  EXPECT_EQ(TOVRIX::BindingCountForTesting(), 0);
}

TEST(FileDigestTest, RandomFilesMatchOpenSslAcrossThreads) {
  std::mt19937 random(39);
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{300000}, size_t{10 << 20}}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::string path = Home() + "/random" + std::to_string(size);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    uint8_t oracle[64];
    SHA512(reinterpret_cast<const uint8_t*>(data.data()), data.size(), oracle);
    paths.push_back(path);
    expected.push_back(Hex(oracle, 64));
  }
  // The four result lists exist before the threads start and the outer vector is not resized, so
  // each thread can append to its own list without a lock.
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&paths, &result] {
      for (const std::string& path : paths) {
        uint8_t digest[64];
        result.push_back(computeFileSHA512(path.c_str(), digest) ? Hex(digest, 64) : "failed");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(FileDigestTest, EngineThatCannotBeBoundFails) {
  std::string path = Home() + "/data";
  std::ofstream(path) << "data";
  // Until the engine is switched back on, the checks use EXPECT, which carries on after a failure;
  // an ASSERT here could return early and leave it off for later tests.
  TOVRIX::SetEngineAvailableForTesting(false);
  uint8_t digest[64];
  std::memset(digest, 0xAA, sizeof digest);
  EXPECT_FALSE(computeFileSHA512(path.c_str(), digest));
  TOVRIX::SetEngineAvailableForTesting(true);
  EXPECT_EQ(Hex(digest, 64), std::string(128, '0'));
  EXPECT_TRUE(computeFileSHA512(path.c_str(), digest));
}

}  // namespace
