// The PC text colours the program's texts use, foreground on background.
#pragma once

enum PcColor : int {
    kBlack = 0,
    kGreen = 2,
    kCyan = 3,
    kRed = 4,
    kYellow = 14,
    kWhite = 15,
};
