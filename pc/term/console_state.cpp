#include "pc/term/console_state.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <string_view>

namespace pc::term {
namespace {

constexpr std::string_view kMagic = "dormilo2 console 1\n";
constexpr std::string_view kFontKey = "font-bytes";
constexpr long kMostFontBytes = 4 * 32 * 512;

void Line(std::string& out, std::string_view key, long value) {
  out += key;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

bool Number(std::string_view text, long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string Serialize(const ConsoleState& s) {
  std::string out(kMagic);
  Line(out, "console", s.console);
  Line(out, "switching-locked", s.lockedSwitching);
  Line(out, "sysrq", s.sysrq);
  Line(out, "log-level", s.logLevel);
  Line(out, "rows-changed", s.rows);
  Line(out, "rows", s.size.ws_row);
  Line(out, "columns", s.size.ws_col);
  Line(out, "font-changed", s.font);
  Line(out, "font-width", s.fontFound.width);
  Line(out, "font-height", s.fontFound.height);
  Line(out, "font-count", s.fontFound.count);
  Line(out, "return-to", s.returnTo);
  Line(out, "own-console", s.ownConsole);
  Line(out, kFontKey, static_cast<long>(s.fontFound.data.size()));
  out.append(s.fontFound.data.begin(), s.fontFound.data.end());
  return out;
}

std::optional<ConsoleState> Parse(const std::string& text) {
  if (!std::string_view(text).starts_with(kMagic)) return std::nullopt;
  std::map<std::string, long, std::less<>> values;
  std::size_t at = kMagic.size();
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    const std::size_t space = line.find(' ');
    long value = 0;
    if (space == std::string_view::npos || !Number(line.substr(space + 1), value))
      return std::nullopt;
    values[std::string(line.substr(0, space))] = value;
    if (line.substr(0, space) == kFontKey) break;
  }
  const auto get = [&](std::string_view key, long low, long high) -> std::optional<long> {
    const auto found = values.find(key);
    if (found == values.end() || found->second < low || found->second > high) return std::nullopt;
    return found->second;
  };
  const auto console = get("console", 1, 63), locked = get("switching-locked", 0, 1),
             sysrq = get("sysrq", -1, 0xFFFF), level = get("log-level", -1, 15),
             rowsChanged = get("rows-changed", 0, 1), rows = get("rows", 0, 0xFFFF),
             cols = get("columns", 0, 0xFFFF), fontChanged = get("font-changed", 0, 1),
             width = get("font-width", 0, 32), height = get("font-height", 0, 32),
             count = get("font-count", 0, 512), returnTo = get("return-to", 0, 63),
             own = get("own-console", 0, 1), bytes = get(kFontKey, 0, kMostFontBytes);
  for (const auto& v : {console, locked, sysrq, level, rowsChanged, rows, cols, fontChanged, width,
                        height, count, returnTo, own, bytes})
    if (!v) return std::nullopt;
  if (text.size() - at != static_cast<std::size_t>(*bytes)) return std::nullopt;
  ConsoleState s;
  s.console = static_cast<int>(*console);
  s.lockedSwitching = *locked != 0;
  s.sysrq = static_cast<int>(*sysrq);
  s.logLevel = static_cast<int>(*level);
  s.rows = *rowsChanged != 0;
  s.size.ws_row = static_cast<unsigned short>(*rows);
  s.size.ws_col = static_cast<unsigned short>(*cols);
  s.font = *fontChanged != 0;
  s.fontFound.width = static_cast<unsigned>(*width);
  s.fontFound.height = static_cast<unsigned>(*height);
  s.fontFound.count = static_cast<unsigned>(*count);
  s.fontFound.data.assign(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
  s.returnTo = static_cast<int>(*returnTo);
  s.ownConsole = *own != 0;
  return s;
}

}  // namespace pc::term
