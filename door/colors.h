// The PC text colours the door and the program use, foreground on
// background; an attribute is foreground + 16 x background.
#pragma once

enum PcColor : int {
    kBlack = 0,
    kBlue = 1,
    kGreen = 2,
    kCyan = 3,
    kRed = 4,
    kMagenta = 5,
    kBrown = 6,
    kLightGrey = 7,
    kDarkGrey = 8,
    kLightBlue = 9,
    kLightGreen = 10,
    kLightCyan = 11,
    kLightRed = 12,
    kLightMagenta = 13,
    kYellow = 14,
    kWhite = 15,
};

// Blanks in this attribute are the cleared local screen.
inline constexpr int kLightGreyOnBlack = kLightGrey;
