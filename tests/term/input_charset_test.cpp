// The keys' character set comes from the locale: nothing to look up in UTF-8, and in Latin-1
// each byte is the code page 437 character of the same letter.
#include "pc/term/input_charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <string>

#include "tests/support/latin1_locale.h"

namespace {

using pc::term::LocaleHighBytes;

// Sets LC_CTYPE for one test and puts the one before back.
class LocaleTest : public testing::Test {
 protected:
  void SetUp() override { before_ = std::setlocale(LC_CTYPE, nullptr); }
  void TearDown() override { std::setlocale(LC_CTYPE, before_.c_str()); }
  std::string before_;
};

// UTF-8, and the C locale, which says nothing of those bytes: a terminal that sends them there
// is a UTF-8 one whose user set no locale.
TEST_F(LocaleTest, Utf8AndTheCLocaleNeedNoTable) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_FALSE(LocaleHighBytes().has_value());
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_FALSE(LocaleHighBytes().has_value());
}

TEST_F(LocaleTest, Latin1BytesAreTheirCodePage437Characters) {
  const auto folder = support::Latin1LocaleFolder();
  if (!folder) GTEST_SKIP() << "localedef cannot build " << support::kLatin1Locale << " (locales package)";
  ::setenv("LOCPATH", folder->c_str(), 1);
  const char* set = std::setlocale(LC_CTYPE, support::kLatin1Locale);
  ::unsetenv("LOCPATH");
  ASSERT_NE(set, nullptr);
  const auto high = LocaleHighBytes();
  ASSERT_TRUE(high.has_value());
  const auto at = [&](int byte) { return int{(*high)[static_cast<std::size_t>(byte - 0x80)]}; };
  EXPECT_EQ(at(0xE9), 0x82);  // é
  EXPECT_EQ(at(0xC7), 0x80);  // Ç
  EXPECT_EQ(at(0xFC), 0x81);  // ü
  EXPECT_EQ(at(0xF1), 0xA4);  // ñ
  EXPECT_EQ(at(0xA3), 0x9C);  // £
  EXPECT_EQ(at(0xDF), 0xE1);  // ß
  EXPECT_EQ(at(0xB5), 0xE6);  // µ
  EXPECT_EQ(at(0xA0), 0xFF);  // no-break space
  // Letters code page 437 lacks: 0 in the table, which the decoder makes a key that types no
  // character of the code page.
  EXPECT_EQ(at(0xC3), 0);  // Ã
  EXPECT_EQ(at(0xD7), 0);  // ×
  EXPECT_EQ(at(0x85), 0);  // a control of the 8-bit set
}

}  // namespace
