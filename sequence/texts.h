// The texts the program shows, in code page 437, and the windows it shows them in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sequence/state.h"

namespace sequence {

// Turns the box-drawing characters of the logo, written here as UTF-8 so that they can be read,
// into their code page 437 bytes; every other character must be ASCII.
std::string Cp437(std::u8string_view text);

// The colours of the display attribute, and the frame every window of the program wears.
inline constexpr int16_t kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5,
                         kBrown = 6, kLightGrey = 7, kWhite = 15;
inline constexpr int16_t kDoubleLine = 2;

struct Colours {
  int16_t fore, back;
};

// Every window of the program: its buffer, its view on the screen (rows and columns from 1), its
// frame and title, and the colours its text is cleared and printed in.
struct WindowLook {
  struct {
    int16_t rows, cols;
  } buffer;
  struct {
    int16_t top, left, bottom, right;
  } view;
  struct {
    int16_t style, fore, back;
  } frame;
  Colours title;
  Colours text;
};

struct StageLook {
  int16_t MainState::*handle;
  WindowLook window;
  std::string_view titleText;
  int32_t holdSeconds;
};

inline constexpr std::string_view kBannerTitle = "[ DORMILO2 Screen Saver Active!    Ver 1.0 ]";
inline constexpr std::string_view kSmallTitle = "[ DORMILO2 Active! ]";

// The screen window beneath them all.
inline constexpr Colours kScreenColours{.fore = kLightGrey, .back = kBlack};

inline constexpr std::array<StageLook, 8> kStages{{
    {.handle = &MainState::BannerWindow,
     .window = {.buffer = {20, 70},
                .view = {5, 9, 20, 70},
                .frame = {kDoubleLine, kWhite, kBlue},
                .title = {kWhite, kBlue},
                .text = {kWhite, kRed}},
     .titleText = kBannerTitle,
     .holdSeconds = 10},
    {.handle = &MainState::SaverWindow,
     .window = {.buffer = {20, 45},
                .view = {2, 2, 4, 40},
                .frame = {kDoubleLine, kWhite, kBlue},
                .title = {kWhite, kBlue},
                .text = {kWhite, kBlue}},
     .titleText = kSmallTitle,
     .holdSeconds = 60},
    {.handle = &MainState::SaverWindow,
     .window = {.buffer = {20, 45},
                .view = {22, 26, 24, 64},
                .frame = {kDoubleLine, kWhite, kRed},
                .title = {kWhite, kRed},
                .text = {kWhite, kRed}},
     .titleText = kSmallTitle,
     .holdSeconds = 60},
    {.handle = &MainState::SaverWindow,
     .window = {.buffer = {20, 45},
                .view = {12, 26, 14, 64},
                .frame = {kDoubleLine, kWhite, kBrown},
                .title = {kWhite, kBrown},
                .text = {kWhite, kBrown}},
     .titleText = kSmallTitle,
     .holdSeconds = 60},
    {.handle = &MainState::SaverWindow2,
     .window = {.buffer = {20, 45},
                .view = {2, 36, 4, 75},
                .frame = {kDoubleLine, kWhite, kCyan},
                .title = {kWhite, kCyan},
                .text = {kWhite, kCyan}},
     .titleText = kSmallTitle,
     .holdSeconds = 60},
    {.handle = &MainState::SaverWindow3,
     .window = {.buffer = {20, 45},
                .view = {4, 14, 6, 55},
                .frame = {kDoubleLine, kWhite, kMagenta},
                .title = {kWhite, kMagenta},
                .text = {kWhite, kMagenta}},
     .titleText = kSmallTitle,
     .holdSeconds = 60},
    {.handle = &MainState::SaverWindow3,
     .window = {.buffer = {20, 45},
                .view = {2, 2, 4, 40},
                .frame = {kDoubleLine, kWhite, kLightGrey},
                .title = {kWhite, kLightGrey},
                .text = {kWhite, kLightGrey}},
     .titleText = kSmallTitle,
     .holdSeconds = 60},
    {.handle = &MainState::SaverWindow,
     .window = {.buffer = {20, 45},
                .view = {12, 26, 14, 64},
                .frame = {kDoubleLine, kWhite, kGreen},
                .title = {kWhite, kGreen},
                .text = {kWhite, kGreen}},
     .titleText = kSmallTitle,
     .holdSeconds = 60},
}};

// The password window opens into SaverWindow, the closing window into BannerWindow.
inline constexpr WindowLook kPasswordWindow{.buffer = {10, 70},
                                            .view = {9, 9, 15, 70},
                                            .frame = {kDoubleLine, kWhite, kBlue},
                                            .title = {kWhite, kBlue},
                                            .text = {kRed, kLightGrey}};
inline constexpr WindowLook kClosingWindow{.buffer = {20, 70},
                                           .view = {9, 9, 15, 70},
                                           .frame = {kDoubleLine, kWhite, kBlue},
                                           .title = {kWhite, kBlue},
                                           .text = {kRed, kLightGrey}};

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
