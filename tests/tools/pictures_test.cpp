// The picture tool's pieces: console fonts read through their Unicode tables, screens drawn in
// 9-dot VGA cells, palette PNGs that read back the same, and asciicast lines.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/term/palette.h"
#include "tools/picture/console_font.h"
#include "tools/picture/render.h"

namespace {

constexpr int kHeight = 16;

// A glyph whose every row is `fill`, so that glyphs tell apart at a glance.
std::vector<uint8_t> Filled(std::size_t count, std::size_t height) {
  std::vector<uint8_t> g(count * height);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t r = 0; r < height; ++r) g[i * height + r] = static_cast<uint8_t>(i * 3 + 1);
  return g;
}
uint8_t FillOf(std::size_t glyph) { return static_cast<uint8_t>(glyph * 3 + 1); }

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// PSF2 with 256 glyphs; `table` holds the UTF-8 entries of each glyph in order, or is empty.
std::vector<uint8_t> Psf2(const std::vector<std::string>& table, uint32_t width = 8) {
  std::vector<uint8_t> b{0x72, 0xB5, 0x4A, 0x86};
  Put32(b, 0);
  Put32(b, 32);
  Put32(b, table.empty() ? 0 : 1);
  Put32(b, 256);
  Put32(b, kHeight);
  Put32(b, kHeight);
  Put32(b, width);
  const auto glyphs = Filled(256, kHeight);
  b.insert(b.end(), glyphs.begin(), glyphs.end());
  for (std::size_t g = 0; g < table.size() && !table.empty(); ++g) {
    b.insert(b.end(), table[g].begin(), table[g].end());
    b.push_back(0xFF);
  }
  for (std::size_t g = table.size(); g < 256 && !table.empty(); ++g) b.push_back(0xFF);
  return b;
}

class FontFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dormilo2-font-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Plain(const std::vector<uint8_t>& bytes) {
    const std::string path = folder_ + "/font.psf";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string Gzipped(const std::vector<uint8_t>& bytes) {
    const std::string path = folder_ + "/font.psf.gz";
    gzFile f = ::gzopen(path.c_str(), "wb");
    ::gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
    ::gzclose(f);
    return path;
  }
  std::string folder_;
};

TEST_F(FontFile, Psf2GlyphsAreFoundByTheirUnicodeCharacters) {
  // Glyph 0 has nothing, 1 is 'A', 2 is both double horizontal line and a sequence to skip,
  // 3 is the upper half block the font draws its own way.
  std::vector<std::string> table(4);
  table[1] = "A";
  table[2] = "\xE2\x95\x90\xFE" "B\xCC\x81";  // U+2550, then B + combining acute
  table[3] = "\xE2\x96\x80";                  // U+2580
  pictures::ConsoleFont font;
  std::string error;
  ASSERT_TRUE(font.Load(Gzipped(Psf2(table)), error)) << error;
  EXPECT_EQ(font.Height(), kHeight);
  EXPECT_EQ(font.Glyph('A')[0], FillOf(1));
  EXPECT_EQ(font.Glyph(0xCD)[5], FillOf(2)) << "CDh is the double line";
  EXPECT_EQ(font.Glyph(0xDF)[15], FillOf(3)) << "the font's own block is kept";
  // The lower half block is not in the font: drawn, bottom half on.
  EXPECT_EQ(font.Glyph(0xDC)[0], 0);
  EXPECT_EQ(font.Glyph(0xDC)[15], 0xFF);
  EXPECT_EQ(font.Glyph(0xDB)[3], 0xFF);
  const auto missing = font.Missing();
  EXPECT_NE(std::find(missing.begin(), missing.end(), 'B'), missing.end())
      << "B only starts a sequence of glyph 2, which is no glyph for B alone";
  EXPECT_EQ(std::find(missing.begin(), missing.end(), 'A'), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), 0xDC), missing.end());
}

TEST_F(FontFile, Psf1With512GlyphsAndUcs2Table) {
  std::vector<uint8_t> b{0x36, 0x04, 0x03, kHeight};  // 512 glyphs, with a table
  const auto glyphs = Filled(512, kHeight);
  b.insert(b.end(), glyphs.begin(), glyphs.end());
  for (std::size_t g = 0; g < 512; ++g) {
    if (g == 300) b.insert(b.end(), {0x41, 0x00});        // 'A'
    if (g == 301) b.insert(b.end(), {0x63, 0x25});        // U+2563 ╣, CP437 B9h
    b.insert(b.end(), {0xFF, 0xFF});
  }
  pictures::ConsoleFont font;
  std::string error;
  ASSERT_TRUE(font.Load(Plain(b), error)) << error;
  EXPECT_EQ(font.Glyph('A')[0], static_cast<uint8_t>(300 * 3 + 1));
  EXPECT_EQ(font.Glyph(0xB9)[0], static_cast<uint8_t>(301 * 3 + 1));
}

TEST_F(FontFile, WithoutATableTheFontIsInCodePageOrder) {
  pictures::ConsoleFont font;
  std::string error;
  ASSERT_TRUE(font.Load(Plain(Psf2({})), error)) << error;
  for (int ch : {1, int{'A'}, 0xB3, 0xFE})
    EXPECT_EQ(font.Glyph(static_cast<uint8_t>(ch))[7], FillOf(static_cast<std::size_t>(ch))) << ch;
  EXPECT_TRUE(font.Missing().empty());
}

struct BadFontCase {
  const char* what;
  std::vector<uint8_t> bytes;
  std::string error;
};
void PrintTo(const BadFontCase& c, std::ostream* os) { *os << c.what; }

class BadFontTest : public FontFile, public ::testing::WithParamInterface<BadFontCase> {};

TEST_P(BadFontTest, IsRefusedWithAReason) {
  pictures::ConsoleFont font;
  std::string error;
  EXPECT_FALSE(font.Load(Plain(GetParam().bytes), error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

std::vector<uint8_t> Truncated() {
  auto b = Psf2({});
  b.resize(1000);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, BadFontTest,
    ::testing::Values(BadFontCase{"not a font", {'h', 'e', 'l', 'l', 'o'}, "not a PSF font"},
                      BadFontCase{"nine dots wide", Psf2({}, 9), "not 8 pixels wide"},
                      BadFontCase{"cut short", Truncated(), "truncated"},
                      BadFontCase{"empty file", {}, "not a PSF font"}));

TEST_F(FontFile, AMissingFileIsRefused) {
  pictures::ConsoleFont font;
  std::string error;
  EXPECT_FALSE(font.Load(folder_ + "/none.psf.gz", error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// A screen of two cells drawn with a font whose glyph rows are all the same pattern.
class RenderTest : public FontFile {
 protected:
  void SetUp() override {
    FontFile::SetUp();
    std::string error;
    ASSERT_TRUE(font_.Load(Plain(Psf2({})), error)) << error;
  }
  pictures::ConsoleFont font_;
};

TEST_F(RenderTest, CellsTakeGlyphBitsInTheirColoursAndNineDots) {
  // 'A' (fill 196 = 11000100b) yellow on blue with blink; C4h (fill 77h, bit 0 set) grey on black.
  const std::array<pc::Cell, 2> cells{pc::Cell{'A', 0x9E}, pc::Cell{0xC4, 0x07}};
  const pictures::Image img = pictures::Render({1, 2, cells, false, 0, 0}, font_);
  ASSERT_EQ(img.width, 18);
  ASSERT_EQ(img.height, kHeight);
  const uint8_t a = FillOf('A');
  for (int x = 0; x < 8; ++x)
    EXPECT_EQ(img.At(x, 3), (a & (0x80 >> x)) ? 14 : 1) << "dot " << x << ": the blink bit is no background";
  EXPECT_EQ(img.At(8, 3), 1) << "letters leave the ninth dot blank";
  ASSERT_TRUE(FillOf(0xC4) & 1);
  EXPECT_EQ(img.At(9 + 8, 3), 7) << "line drawing carries its eighth dot into the ninth";
}

TEST_F(RenderTest, AVisibleCursorTakesTheCellsBottomTwoLines) {
  const std::array<pc::Cell, 2> cells{pc::Cell{' ', 0x07}, pc::Cell{' ', 0x07}};
  const pictures::Image img = pictures::Render({1, 2, cells, true, 0, 1}, font_);
  // Glyph 20h's rows are fill 97 (01100001b): set the test apart from a blank glyph.
  EXPECT_EQ(img.At(9 + 0, kHeight - 1), 7);
  EXPECT_EQ(img.At(9 + 3, kHeight - 2), 7);
  EXPECT_EQ(img.At(9 + 3, kHeight - 3), 0);
  EXPECT_EQ(img.At(3, kHeight - 1), 0) << "only the cursor's cell";
}

TEST_F(RenderTest, PngReadsBackWithTheVgaPaletteAndEveryPixel) {
  std::array<pc::Cell, 4> cells{pc::Cell{'A', 0x1F}, pc::Cell{'B', 0x4E}, pc::Cell{0xC4, 0x70},
                                pc::Cell{0xDB, 0x0C}};
  const pictures::Image img = pictures::Render({2, 2, cells, false, 0, 0}, font_);
  const std::string path = folder_ + "/out.png";
  std::string error;
  ASSERT_TRUE(pictures::WritePng(img, path, error)) << error;

  png_image back{};
  back.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&back, path.c_str()), 0);
  EXPECT_EQ(back.width, 18u);
  EXPECT_EQ(back.height, 2u * kHeight);
  back.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(back));
  ASSERT_NE(png_image_finish_read(&back, nullptr, rgb.data(), 0, nullptr), 0);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint32_t want = pc::term::VgaRgb(img.At(x, y));
      const std::size_t at = (static_cast<std::size_t>(y) * 18 + static_cast<std::size_t>(x)) * 3;
      ASSERT_EQ((uint32_t{rgb[at]} << 16) | (uint32_t{rgb[at + 1]} << 8) | rgb[at + 2], want)
          << x << "," << y;
    }
}

TEST_F(RenderTest, AnUnwritablePathIsAnError) {
  const std::array<pc::Cell, 1> cells{};
  std::string error;
  EXPECT_FALSE(pictures::WritePng(pictures::Render({1, 1, cells, false, 0, 0}, font_),
                                  folder_ + "/no/such/dir/x.png", error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
}

TEST(CastWriter, HeaderThenOneEventPerChangedScreen) {
  std::ostringstream out;
  pictures::CastWriter cast(out, 2, 1, 1.5);
  std::array<pc::Cell, 2> cells{pc::Cell{'A', 0x07}, pc::Cell{'B', 0x07}};
  cast.Frame(0.0, {1, 2, cells, false, 0, 0});
  cast.Frame(1.0, {1, 2, cells, false, 0, 0});  // the same screen: no event
  cells[1] = pc::Cell{0xCD, 0x1F};
  cast.Frame(2.5, {1, 2, cells, false, 0, 0});

  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << out.str();
  EXPECT_NE(lines[0].find("\"version\": 2"), std::string::npos);
  EXPECT_NE(lines[0].find("\"width\": 2, \"height\": 1"), std::string::npos);
  EXPECT_NE(lines[0].find("\"idle_time_limit\": 1.5"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("[0.000000, \"o\", ", 0), 0u) << lines[1];
  // Only the changed cell, at its place, in white on blue, as its Unicode glyph.
  EXPECT_EQ(lines[2], "[2.500000, \"o\", \"\\u001b[1;2H\\u001b[0;38;2;255;255;255;48;2;0;0;170m"
                      "\xE2\x95\x90\"]");
}

// The only characters of a screen that JSON must escape are the quote and the backslash, and the
// escape that begins every control sequence; the glyphs of the control bytes and of 7Fh are
// Unicode characters, sent as they are.
TEST(CastWriter, EscapesWhatJsonRequiresAndNothingElse) {
  std::ostringstream out;
  pictures::CastWriter cast(out, 4, 1, 1.5);
  const std::array<pc::Cell, 4> cells{pc::Cell{'"', 0x07}, pc::Cell{'\\', 0x07},
                                      pc::Cell{0x0D, 0x07}, pc::Cell{0x7F, 0x07}};
  cast.Frame(0.25, {1, 4, cells, false, 0, 0});
  cast.Finish(1.0);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << out.str();
  EXPECT_EQ(lines[1], "[0.250000, \"o\", \"\\u001b[0m\\u001b[2J\\u001b[?25l\\u001b[1;1H"
                      "\\u001b[0;38;2;170;170;170;48;2;0;0;0m\\\"\\\\\u266A\u2302\"]");
  EXPECT_EQ(lines[2], "[1.000000, \"o\", \"\\u001b[0m\\u001b[2J\\u001b[H\\u001b[?25h\"]");
}

}  // namespace
