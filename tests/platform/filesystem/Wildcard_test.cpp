/*
 * Checks platform::MatchFileNamePattern with a table of patterns and names, covering letter case,
 * the special role of the dot and the places where "?" may match nothing. A second test uses texts
 * longer than a file name can be.
 */
#include "platform/filesystem/Wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Written with "?\?" so no pair of question marks reads as a trigraph.
constexpr const char* kLogPattern = "Loader-(?\?\?\?-?\?-?\?)?\?\?\?\?.log";

struct Case {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(Wildcard, MatchesAsTheWindowsListingDoes) {
  // In kLogPattern the five "?" before ".log" are optional. "-1234" fills all five and "-1" fills
  // two, but "-12345" needs six and fails. The "?" inside the brackets stand before "-" or ")" and
  // need one character each, so the one-digit month in "2024-3-05" fails.
  const Case cases[] = {
      {"*", "anything", true},
      {"*.*", "noextension", true},
      {"*.*", ".hidden", true},
      {"*.alx", "App.ALX", true},
      {"*.alx", "App.alx.bak", false},
      {"*.xml", "a.xmlx", false},
      {"*.alx", ".alx", true},  // "*" may match nothing
      {"*.alx", "alx", false},
      {"*x.alx", "x.alx", true},
      {"*.AlX", "b.aLx", true},
      {"*.a.b", "x.a.b", true},
      {"*a.", "ba", true},  // the trailing "." rule still applies
      {"*a.", "b.a", false},
      {"a*.alx", "a.alx", true},
      {"a*.alx", "b.alx", false},
      {"file?.txt", "file1.txt", true},
      {"file?.txt", "file.txt", true},  // the "?" before "." may match nothing
      {"file?.txt", "file12.txt", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"ab??", "ab", true},  // a run of "?" at the end may match nothing
      {"ab??", "abcde", false},
      {"*.", "noext", true},
      {"*.", "has.ext", false},
      {"data.*", "data", true},
      {"data.*", "data.bin", true},
      {kLogPattern, "Loader-(2024-03-05).log", true},
      {kLogPattern, "loader-(2024-03-05)-1.log", true},
      {kLogPattern, "Loader-(2024-03-05)-1234.log", true},
      {kLogPattern, "Loader-(2024-03-05)-12345.log", false},
      {kLogPattern, "Loader-(2024-3-05).log", false},
      {kLogPattern, "Other-(2024-03-05).log", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::MatchFileNamePattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Wildcard, MatchesTextsLongerThanAFileName) {
  const std::string longName = std::string(600, 'n') + ".log";
  // The text has 604 characters. "*" has to give back characters until the last "n" is left for
  // the literal and "?" takes the dot.
  EXPECT_TRUE(platform::MatchFileNamePattern("n*n?log", longName));
  EXPECT_TRUE(platform::MatchFileNamePattern("*.log", longName));
  // No "m" occurs in the text, so each length tried for "*" has to fail.
  EXPECT_FALSE(platform::MatchFileNamePattern("n*m?log", longName));
}

}  // namespace
