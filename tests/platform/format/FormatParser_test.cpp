/*
 * Checks how platform::FormatParser splits a printf format into pieces and which argument type
 * platform::ArgumentOf derives from a parsed conversion. Pieces() runs the parser to its end and
 * collects what it yields, so the tests can look at pieces by position. Both narrow and wide
 * formats go through the same template.
 */
#include "platform/format/FormatParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::FormatAmount;
using platform::FormatArgument;
using platform::FormatSize;

template <class Char>
std::vector<platform::FormatPiece<Char>> Pieces(const Char* format) {
  std::vector<platform::FormatPiece<Char>> pieces;
  platform::FormatParser<Char> parser(format);
  platform::FormatPiece<Char> piece;
  // Next() refills the same object, so each piece is copied into the vector before the following
  // call.
  while (parser.Next(piece)) {
    pieces.push_back(piece);
  }
  return pieces;
}

TEST(FormatParser, YieldsLiteralsAndConversions) {
  // The five pieces are "id=", "%-08.*I64x", ", ", "%%" and ", end". "%%" is a conversion of its
  // own, not literal text.
  const auto pieces = Pieces("id=%-08.*I64x, %%, end");
  ASSERT_EQ(pieces.size(), 5u);
  using Kind = platform::FormatPiece<char>::Kind;
  EXPECT_EQ(pieces[0].kind, Kind::Literal);
  EXPECT_EQ(std::string(pieces[0].begin, pieces[0].end), "id=");
  const auto& spec = pieces[1].spec;
  EXPECT_EQ(pieces[1].kind, Kind::Conversion);
  EXPECT_EQ(std::string(pieces[1].begin, pieces[1].end), "%-08.*I64x");
  EXPECT_TRUE(spec.leftAlign);
  // The "0" counts as a flag because it stands before the width; the width itself is 8.
  EXPECT_TRUE(spec.zeroPad);
  EXPECT_EQ(spec.widthKind, FormatAmount::Number);
  EXPECT_EQ(spec.width, 8);
  EXPECT_EQ(spec.precisionKind, FormatAmount::Star);
  EXPECT_EQ(spec.size, FormatSize::I64);
  EXPECT_EQ(spec.conversion, u'x');
  EXPECT_EQ(platform::ArgumentOf(spec, false), FormatArgument::UInt64);
  EXPECT_EQ(pieces[3].spec.conversion, u'%');
  // "%%" must not take an argument, or the conversions after it would read the wrong ones.
  EXPECT_EQ(platform::ArgumentOf(pieces[3].spec, false), FormatArgument::None);
}

TEST(FormatParser, ReportsBrokenConversions) {
  using Kind = platform::FormatPiece<WCHAR>::Kind;
  // The bars are literals at the odd positions, so the conversions are found at 0, 2, 4 and 6.
  const auto unknown = Pieces(u"%Z|%lld|%I32d|%");
  ASSERT_EQ(unknown.size(), 7u);
  EXPECT_EQ(unknown[0].kind, Kind::Invalid);
  EXPECT_EQ(unknown[0].spec.conversion, u'Z');
  EXPECT_EQ(unknown[2].kind, Kind::Conversion);
  EXPECT_EQ(unknown[2].spec.size, FormatSize::ll);
  EXPECT_EQ(unknown[4].spec.size, FormatSize::I32);
  EXPECT_EQ(unknown[6].kind, Kind::Invalid);
  // The format ends after the last "%", so there is no character to report and the conversion is
  // 0.
  EXPECT_EQ(unknown[6].spec.conversion, 0);
}

TEST(FormatParser, ArgumentsFollowTheFormatWidth) {
  struct Case {
    const char* format;
    bool wide;
    FormatArgument argument;
  };
  // Plain "%s" takes text of the format's own width and "%S" text of the other one. The prefixes
  // "h" and "l" fix the width whatever the format is, so "%hs" stays narrow in a wide format.
  const Case cases[] = {
      {"%s", false, FormatArgument::NarrowString}, {"%s", true, FormatArgument::WideString},
      {"%S", false, FormatArgument::WideString},   {"%S", true, FormatArgument::NarrowString},
      {"%hs", true, FormatArgument::NarrowString}, {"%ls", false, FormatArgument::WideString},
      {"%c", true, FormatArgument::WideChar},      {"%C", true, FormatArgument::NarrowChar},
      {"%hd", false, FormatArgument::Int32},       {"%lu", false, FormatArgument::UInt32},
      {"%Id", false, FormatArgument::IntPtr},      {"%lf", false, FormatArgument::Double},
      {"%p", false, FormatArgument::Pointer},      {"%n", false, FormatArgument::CountPointer},
  };
  for (const Case& c : cases) {
    const auto pieces = Pieces(c.format);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(platform::ArgumentOf(pieces[0].spec, c.wide), c.argument)
        << c.format << (c.wide ? " wide" : " narrow");
  }
}

}  // namespace
