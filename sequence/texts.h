// The texts the program shows, in code page 437.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace sequence {

// Turns the box-drawing characters of the logo, written here as UTF-8 so that they can be read,
// into their code page 437 bytes; every other character must be ASCII.
std::string Cp437(std::u8string_view text);

// Every window of the program: its buffer, its view on the screen, a double frame and title in
// white on `frameBack`, and its text colours.
struct WindowLook {
  int16_t bufRows, bufCols, top, left, bottom, right;
  int16_t frameBack;
  int16_t textFore, textBack;
};

struct StageLook : WindowLook {
  int32_t holdSeconds;
  int handleVariable;  // 0 BannerWindow, 1 SaverWindow, 2 SaverWindow2, 3 SaverWindow3
};

inline constexpr std::array<StageLook, 8> kStages{{
    {{20, 70, 5, 9, 20, 70, 1, 15, 4}, 10, 0},
    {{20, 45, 2, 2, 4, 40, 1, 15, 1}, 60, 1},
    {{20, 45, 22, 26, 24, 64, 4, 15, 4}, 60, 1},
    {{20, 45, 12, 26, 14, 64, 6, 15, 6}, 60, 1},
    {{20, 45, 2, 36, 4, 75, 3, 15, 3}, 60, 2},
    {{20, 45, 4, 14, 6, 55, 5, 15, 5}, 60, 3},
    {{20, 45, 2, 2, 4, 40, 7, 15, 7}, 60, 3},
    {{20, 45, 12, 26, 14, 64, 2, 15, 2}, 60, 1},
}};
inline constexpr WindowLook kPasswordWindow{10, 70, 9, 9, 15, 70, 1, 4, 7};
inline constexpr WindowLook kClosingWindow{20, 70, 9, 9, 15, 70, 1, 4, 7};

inline constexpr std::string_view kBannerTitle = "[ DORMILO2 Screen Saver Active!    Ver 1.0 ]";
inline constexpr std::string_view kSmallTitle = "[ DORMILO2 Active! ]";
inline constexpr std::string_view kPasswordTitle = "[ DORMILO2 Pasword Entry Window ]";
inline constexpr std::string_view kClosingTitle = "[ Thank You For Using DORMILO2 Version 1.0 ]";
inline constexpr std::string_view kPrompt = "Please Enter Your Password:";
inline constexpr std::string_view kNotEnoughMemory = "Not Enough Memory";
inline constexpr std::string_view kInsufficientMemory = "Error: insufficient memory";
inline constexpr std::string_view kLogText = "Computer Protection Access Granted And System Booted On   ";

// The banner's fifteen lines (the logo spells YOUR NAME), the small windows' three, the
// password window's eight and the closing window's nine.
const std::array<std::string, 15>& BannerLines();
inline constexpr std::array<std::string_view, 3> kSmallLines{
    "", "  Your Name Goes Here!", "                Press Escape To Exit!"};
inline constexpr std::array<std::string_view, 8> kPasswordLines{
    "",
    "    To Gain Access To This Computer You Must Now Enter The",
    "    Correct Password.  Failure To Enter The Correct Password",
    "    Will Deny Access To This System. Proceed With Caution!",
    "", "", "", ""};
inline constexpr std::array<std::string_view, 9> kClosingLines{
    "             Your Password Was Entered Correctly!",
    " ",
    "               Access To This System Is Granted!",
    " ",
    "                        Have A Nice Day!",
    " ",
    "    DORMILO2 1.0, a text-mode screen saver and access lock.",
    "", ""};

}  // namespace sequence
