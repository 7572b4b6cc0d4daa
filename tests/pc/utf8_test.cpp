#include "pc/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string Hex(std::string_view bytes) {
  std::string out;
  char b[4];
  for (const char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += b;
  }
  return out;
}

// The first and last code point of each length, and glyphs of the code page that go out to the
// terminal; each both ways.
struct Form {
  char32_t code;
  std::string_view bytes;
};
constexpr Form kForms[] = {
    {U'\0', std::string_view("\0", 1)},
    {U'A', "A"},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {U'\u00E9', "\xC3\xA9"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {U'\u2592', "\xE2\x96\x92"},
    {U'\u2554', "\xE2\x95\x94"},
    {0xD7FF, "\xED\x9F\xBF"},
    {0xE000, "\xEE\x80\x80"},
    {0xFFFD, "\xEF\xBF\xBD"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {0xF0001, "\xF3\xB0\x80\x81"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
};

TEST(Utf8, EachLengthBothWays) {
  for (const auto& [code, bytes] : kForms) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(code));
    EXPECT_EQ(Hex(pc::Utf8(code)), Hex(bytes));
    const pc::Utf8Char c = pc::DecodeUtf8Char(bytes);
    EXPECT_EQ(static_cast<uint32_t>(c.code), static_cast<uint32_t>(code));
    EXPECT_EQ(c.size, bytes.size());
  }
}

// A console font's table separates its entries with FEh and FFh, and a broken or hostile font
// may hold anything: none of these may be read as a character.
TEST(Utf8, NoCharacterFromAMalformedStart) {
  constexpr std::string_view kBroken[] = {
      "",
      // a continuation byte alone, and the font table's separators
      "\x80",
      "\xBF",
      "\xFE",
      "\xFF",
      // overlong forms
      "\xC0\x80",
      "\xC1\xBF",
      "\xE0\x80\x80",
      "\xE0\x9F\xBF",
      "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",
      // surrogates, and above U+10FFFF
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      // cut short, by the end of the text or of the view on it
      "\xC3",
      "\xE2\x96",
      "\xF0\x90\x80",
      std::string_view("\xC3\xA9", 1),
      std::string_view("\xE2\x96\x92", 2),
      std::string_view("\xF0\x9F\x98\x80", 3),
      // a continuation that is none
      "\xC3\x41",
      "\xE2\x41\x92",
      "\xE2\x96\xC3\xA9",
  };
  for (const std::string_view b : kBroken) {
    SCOPED_TRACE(Hex(b));
    const pc::Utf8Char c = pc::DecodeUtf8Char(b);
    EXPECT_EQ(c.size, 0u);
  }
}

// Keys come a byte at a time: the start of a character waits for the rest, anything else is
// decided at once.
TEST(Utf8, UnfinishedOnlyWhileMoreBytesCouldEndIt) {
  for (const std::string_view b : {"\xC3", "\xE2", "\xE2\x96", "\xF0", "\xF0\x9F\x98"}) {
    SCOPED_TRACE(Hex(b));
    EXPECT_TRUE(pc::Utf8Unfinished(b));
  }
  for (const std::string_view b : {"", "a", "\x80", "\xBF", "\xFF", "\xF8\x88", "\xC3\xA9",
                                   "\xC3\x41", "\xE2\x41", "\xE2\x96\x92", "\xF0\x9F\x98\x80"}) {
    SCOPED_TRACE(Hex(b));
    EXPECT_FALSE(pc::Utf8Unfinished(b));
  }
}

// A text decodes on past a broken byte: one U+FFFD for each byte that begins no character.
TEST(Utf8, WholeTextResumesAfterABrokenByte) {
  EXPECT_EQ(pc::DecodeUtf8("a\u2500b"), U"a\u2500b");
  EXPECT_EQ(pc::DecodeUtf8("\xFF\xE2\x94\x80\xFE"), U"\uFFFD\u2500\uFFFD");
  EXPECT_EQ(pc::DecodeUtf8("\xE2\x94x"), U"\uFFFD\uFFFDx");
  EXPECT_EQ(pc::DecodeUtf8("\xC0\x80"), U"\uFFFD\uFFFD");
  EXPECT_EQ(pc::DecodeUtf8(u8"┌─┐"), U"┌─┐");
  EXPECT_EQ(pc::DecodeUtf8(std::string_view()), U"");
}

// What UTF-8 cannot carry goes out as the replacement character, never as bytes a terminal
// would take for something else.
TEST(Utf8, UnencodableBecomesReplacement) {
  for (const char32_t c :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_EQ(Hex(pc::Utf8(c)), "EF BF BD ");
  }
  EXPECT_EQ(pc::Utf8(U"a\u2593\U0001F600"), "a\xE2\x96\x93\xF0\x9F\x98\x80");
}

}  // namespace
