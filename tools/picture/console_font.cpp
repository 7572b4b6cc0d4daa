/*
 * Reads a PSF1 or PSF2 font and rearranges its glyphs into 256 slots in code page 437 order. Load
 * reads the whole file and hands it to Parse, which checks the header, maps characters to glyph
 * numbers and copies the rows into glyphs_, while present_ records which slots were filled.
 * DrawBlockElements then fills gaps among the shades and half blocks. A refused file returns
 * before any member changes, so a font loaded earlier stays usable.
 */
#include "tools/picture/console_font.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "pc/term/cp437.h"
#include "pc/utf8.h"

namespace pictures {
namespace {

constexpr std::array<uint8_t, 2> kPsf1Magic{0x36, 0x04};
constexpr std::array<uint8_t, 4> kPsf2Magic{0x72, 0xB5, 0x4A, 0x86};
constexpr uint8_t kPsf1Mode512 = 0x01, kPsf1HasTable = 0x02, kPsf1HasSequences = 0x04;
constexpr uint32_t kPsf2HasTable = 0x01;

// Reads a little-endian 32-bit number. The caller must make sure that four bytes exist at `at`.
// Each byte is widened before its shift, since shifting a promoted int by 24 could reach the sign
// bit.
uint32_t Le32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// gzread reads plain files as they are, so one reader serves both.
bool ReadAll(const std::string& path, std::vector<uint8_t>& out) {
  gzFile f = ::gzopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::array<uint8_t, 16384> chunk{};
  int n = 0;
  while ((n = ::gzread(f, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0)
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  // gzread returns 0 at the end of the data and a negative number on an error. A damaged gzip file
  // therefore counts as unreadable even if some chunks were already added to `out`.
  const bool ok = n == 0;
  ::gzclose(f);
  return ok;
}

}  // namespace

bool ConsoleFont::Load(const std::string& path, std::string& error) {
  std::vector<uint8_t> file;
  if (!ReadAll(path, file)) {
    error = "cannot read " + path;
    return false;
  }
  if (!Parse(file, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool ConsoleFont::Parse(std::span<const uint8_t> file, std::string& error) {
  std::size_t count = 0, glyphBytes = 0, start = 0;
  int height = 0;
  bool hasTable = false, psf2 = false;
  if (file.size() >= 4 && std::equal(kPsf1Magic.begin(), kPsf1Magic.end(), file.begin())) {
    const uint8_t mode = file[2];
    height = file[3];
    count = (mode & kPsf1Mode512) ? 512 : 256;
    // PSF1 glyphs are 8 pixels wide, one byte a row, so the height is also the glyph size.
    glyphBytes = static_cast<std::size_t>(height);
    start = 4;
    hasTable = (mode & (kPsf1HasTable | kPsf1HasSequences)) != 0;
  } else if (file.size() >= 32 && std::equal(kPsf2Magic.begin(), kPsf2Magic.end(), file.begin())) {
    psf2 = true;
    // The glyphs start where the header says, not at a fixed 32, so a longer header is skipped
    // correctly.
    start = Le32(file, 8);
    hasTable = (Le32(file, 12) & kPsf2HasTable) != 0;
    count = Le32(file, 16);
    glyphBytes = Le32(file, 20);
    height = static_cast<int>(Le32(file, 24));
    if (Le32(file, 28) != kWidth) {
      error = "glyphs are not 8 pixels wide";
      return false;
    }
  } else {
    error = "not a PSF font";
    return false;
  }
  // One byte a row means that the glyph size must equal the height. At least 256 glyphs are
  // required because a font without a table is indexed directly by byte. A PSF1 font of 256 glyphs
  // and 16 rows needs 4 + 4096 = 4100 bytes before its table.
  if (height < 1 || height > 32 || glyphBytes != static_cast<std::size_t>(height) || count < 256 ||
      start + count * glyphBytes > file.size()) {
    error = "unsupported or truncated font";
    return false;
  }

  // Glyph numbers by character. Without a table the font is in code page order.
  std::map<char32_t, std::size_t> byChar;
  if (hasTable) {
    const std::span<const uint8_t> table = file.subspan(start + count * glyphBytes);
    std::size_t glyph = 0;
    bool inSequence = false;
    if (psf2) {
      for (std::size_t at = 0; at < table.size() && glyph < count;) {
        // FFh ends a glyph's entry and FEh starts its sequences. Neither byte occurs in valid
        // UTF-8, so both can be tested before decoding.
        if (table[at] == 0xFF) { ++glyph; inSequence = false; ++at; continue; }
        if (table[at] == 0xFE) { inSequence = true; ++at; continue; }
        const pc::Utf8Char c = pc::DecodeUtf8Char(
            std::string_view(reinterpret_cast<const char*>(table.data()) + at, table.size() - at));
        // Steps over a byte that does not decode; without this the loop would not advance.
        if (c.size == 0) { ++at; continue; }
        // Sequences stand for combined characters, not single ones, so they are passed over.
        // emplace keeps the first glyph when a character is listed twice.
        if (!inSequence) byChar.emplace(c.code, glyph);
        at += c.size;
      }
    } else {
      // PSF1 tables hold 16-bit little-endian units, with FFFFh and FFFEh in the roles of FFh and
      // FEh above. An odd byte at the end is ignored.
      for (std::size_t at = 0; at + 1 < table.size() && glyph < count; at += 2) {
        const uint16_t u = static_cast<uint16_t>(table[at] | table[at + 1] << 8);
        if (u == 0xFFFF) { ++glyph; inSequence = false; continue; }
        if (u == 0xFFFE) { inSequence = true; continue; }
        if (!inSequence) byChar.emplace(u, glyph);
      }
    }
  }

  height_ = height;
  glyphs_.assign(256 * static_cast<std::size_t>(height), 0);
  present_.assign(256, false);
  for (int ch = 0; ch < 256; ++ch) {
    std::size_t glyph = static_cast<std::size_t>(ch);
    if (hasTable) {
      const auto it = byChar.find(pc::term::Cp437Glyph(static_cast<uint8_t>(ch)));
      // The slot keeps its zero rows and stays marked as absent, so DrawBlockElements can fill it
      // or Missing can report it.
      if (it == byChar.end()) continue;
      glyph = it->second;
    }
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(start + glyph * glyphBytes), height,
                glyphs_.begin() + ch * height);
    present_[static_cast<std::size_t>(ch)] = true;
  }
  DrawBlockElements();
  return true;
}

// The shades and half blocks are plain geometry, the same on every PC; console fonts made for
// Unicode often leave some of them out.
void ConsoleFont::DrawBlockElements() {
  struct Block {
    uint8_t ch;
    uint8_t even, odd;  // row patterns, alternating
    enum class Part { All, Top, Bottom } part;
  };
  constexpr std::array<Block, 8> kBlocks{{
      {0xB0, 0x22, 0x88, Block::Part::All},  // light shade
      {0xB1, 0x55, 0xAA, Block::Part::All},  // medium shade
      {0xB2, 0xDD, 0x77, Block::Part::All},  // dark shade
      {0xDB, 0xFF, 0xFF, Block::Part::All},  // full block
      {0xDC, 0xFF, 0xFF, Block::Part::Bottom},
      {0xDD, 0xF0, 0xF0, Block::Part::All},  // left half
      {0xDE, 0x0F, 0x0F, Block::Part::All},  // right half
      {0xDF, 0xFF, 0xFF, Block::Part::Top},
  }};
  for (const Block& b : kBlocks) {
    // The font's own glyph takes precedence over a drawn one.
    if (present_[b.ch]) continue;
    for (int row = 0; row < height_; ++row) {
      // An odd height gives the extra row to the bottom half: with 15 rows, the top half is rows 0
      // to 6.
      const bool top = row < height_ / 2;
      const bool on = b.part == Block::Part::All || (b.part == Block::Part::Top) == top;
      glyphs_[static_cast<std::size_t>(b.ch * height_ + row)] =
          on ? (row % 2 == 0 ? b.even : b.odd) : 0;
    }
    present_[b.ch] = true;
  }
}

// The span points into glyphs_, so it must not be kept across another Load.
std::span<const uint8_t> ConsoleFont::Glyph(uint8_t ch) const {
  return std::span<const uint8_t>(glyphs_).subspan(static_cast<std::size_t>(ch * height_),
                                                   static_cast<std::size_t>(height_));
}

// Needs a successful Load first, as present_ is empty until then.
std::vector<uint8_t> ConsoleFont::Missing() const {
  std::vector<uint8_t> out;
  // 00h, 20h and FFh draw nothing on a PC either.
  for (int ch = 1; ch < 255; ++ch)
    if (ch != 0x20 && !present_[static_cast<std::size_t>(ch)]) out.push_back(static_cast<uint8_t>(ch));
  return out;
}

}  // namespace pictures
