// A terminal's text as a picture a bar-code reader can take: what tmux's
// capture-pane gave, drawn as a terminal draws its half and full blocks.
#pragma once

#include <sstream>
#include <string>

namespace door_testing {

// The screen (rows of UTF-8 text, at most 80 x 25) as a PGM picture, a
// text cell 4 pixels wide and 8 high: U+2580, U+2584 and U+2588 lit as a
// terminal draws them, everything else dark, with a dark border.
inline std::string screen_picture(const std::string& capture) {
    constexpr int kCellWidth = 4, kCellHeight = 8, kColumns = 80, kRows = 25, kBorder = 16;
    const int width = kColumns * kCellWidth + 2 * kBorder;
    const int height = kRows * kCellHeight + 2 * kBorder;
    std::string pixels(static_cast<size_t>(width * height), '\0');
    std::istringstream lines(capture);
    std::string line;
    for (int row = 0; row < kRows && std::getline(lines, line); ++row) {
        int col = 0;
        for (size_t at = 0; at < line.size() && col < kColumns; ++col) {
            const unsigned char lead = static_cast<unsigned char>(line[at]);
            const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const std::string ch = line.substr(at, length);
            at += length;
            const bool top = ch == "\u2588" || ch == "\u2580";
            const bool bottom = ch == "\u2588" || ch == "\u2584";
            for (int y = 0; y < kCellHeight; ++y) {
                if (!(y < kCellHeight / 2 ? top : bottom)) continue;
                for (int x = 0; x < kCellWidth; ++x) {
                    pixels[static_cast<size_t>((kBorder + row * kCellHeight + y) * width + kBorder +
                                               col * kCellWidth + x)] = '\xFF';
                }
            }
        }
    }
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels;
}

}  // namespace door_testing
