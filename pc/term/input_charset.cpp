#include "pc/term/input_charset.h"

#include <langinfo.h>

#include <cstring>
#include <cwchar>

#include "pc/term/cp437.h"

namespace pc::term {

std::optional<KeyDecoder::HighBytes> LocaleHighBytes() {
  const char* codeset = ::nl_langinfo(CODESET);
  // The C locale's ASCII says nothing of the bytes from 80h up; a terminal that sends them
  // there is a UTF-8 one whose user set no locale, as over ssh.
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 ||
      std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
    return std::nullopt;
  KeyDecoder::HighBytes high{};
  for (std::size_t i = 0; i < high.size(); ++i) {
    const char byte = static_cast<char>(0x80 + i);
    std::mbstate_t state{};
    wchar_t wide = 0;
    // glibc's wide characters are Unicode code points.
    if (std::mbrtowc(&wide, &byte, 1, &state) != 1 || wide < 0x80) continue;
    if (auto ch = Cp437FromUnicode(static_cast<char32_t>(wide))) high[i] = *ch;
  }
  return high;
}

void UseLocaleCharset(KeyDecoder& decoder) {
  if (auto high = LocaleHighBytes())
    decoder.UseSingleByte(*high);
  else
    decoder.UseUtf8();
}

}  // namespace pc::term
