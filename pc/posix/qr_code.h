// QR codes of a text through libqrencode, and drawn in text cells with
// half-block characters: each cell holds two modules, one above the other,
// so a code is as many columns wide as it has modules and half as many rows
// high. The light modules are drawn (light blocks on a dark screen) and a
// light quiet zone surrounds them, so the code reads as dark on light.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct QrCode {
    int size = 0;            // modules on a side
    std::vector<bool> dark;  // size * size, row by row
    [[nodiscard]] bool dark_at(int row, int col) const {
        return dark[static_cast<size_t>(row) * static_cast<size_t>(size) +
                    static_cast<size_t>(col)];
    }
};

// The smallest code of `text` at error correction level L; none when the
// text does not fit any version or the library fails.
[[nodiscard]] std::optional<QrCode> qr_encode(std::string_view text);

// Code page 437's half and full blocks.
inline constexpr char kUpperHalfBlock = '\xDF';
inline constexpr char kLowerHalfBlock = '\xDC';
inline constexpr char kFullBlock = '\xDB';

// The code with a quiet zone of `quiet` modules, as rows of CP437 text (one
// character a module column, each row two module rows).
[[nodiscard]] std::vector<std::string> qr_half_block_rows(const QrCode& code, int quiet);
// The rows the code takes so, and the columns.
[[nodiscard]] constexpr int qr_text_rows(int size, int quiet) {
    return (size + 2 * quiet + 1) / 2;
}
[[nodiscard]] constexpr int qr_text_columns(int size, int quiet) {
    return size + 2 * quiet;
}

}  // namespace pc
