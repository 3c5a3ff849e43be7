#include "pc/posix/qr_code.h"

#include <qrencode.h>

namespace pc {

std::optional<QrCode> qr_encode(std::string_view text) {
    const std::string terminated(text);
    // Version 0: the smallest that holds the text; case kept, so lower-case
    // letters go in 8-bit segments and runs of digits and capitals (a base32
    // secret) in denser ones.
    QRcode* encoded = QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (encoded == nullptr) return std::nullopt;
    QrCode code;
    code.size = encoded->width;
    code.dark.resize(static_cast<size_t>(code.size) * static_cast<size_t>(code.size));
    for (size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (encoded->data[i] & 1) != 0;
    QRcode_free(encoded);
    return code;
}

std::vector<std::string> qr_half_block_rows(const QrCode& code, int quiet) {
    const int span = code.size + 2 * quiet;
    // Outside the code is the quiet zone: light.
    const auto light = [&](int row, int col) {
        const int r = row - quiet;
        const int c = col - quiet;
        if (r < 0 || c < 0 || r >= code.size || c >= code.size) return true;
        return !code.dark_at(r, c);
    };
    std::vector<std::string> rows;
    for (int row = 0; row < span; row += 2) {
        std::string line;
        for (int col = 0; col < span; ++col) {
            const bool top = light(row, col);
            const bool bottom = row + 1 < span && light(row + 1, col);
            line +=
                top ? (bottom ? kFullBlock : kUpperHalfBlock) : (bottom ? kLowerHalfBlock : ' ');
        }
        rows.push_back(std::move(line));
    }
    return rows;
}

}  // namespace pc
