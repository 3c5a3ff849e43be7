#include "pc/posix/qr_code.h"

#include <dlfcn.h>
#include <qrencode.h>

namespace pc {
namespace {

// libqrencode is opened the first time a code is drawn, not linked: Debian
// ships no archive of it, and loading it at every start would cost each
// logon more than the rest of its library work (a code is drawn only when a
// user is enrolled).
struct QrLibrary {
    decltype(&QRcode_encodeString) encode_string = nullptr;
    decltype(&QRcode_free) free_code = nullptr;
};

const QrLibrary* qr_library() {
    static const QrLibrary library = [] {
        QrLibrary found;
        void* handle = dlopen(DOORWARD_QRENCODE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return found;
        found.encode_string =
            reinterpret_cast<decltype(&QRcode_encodeString)>(dlsym(handle, "QRcode_encodeString"));
        found.free_code = reinterpret_cast<decltype(&QRcode_free)>(dlsym(handle, "QRcode_free"));
        return found;
    }();
    return library.encode_string != nullptr && library.free_code != nullptr ? &library : nullptr;
}

}  // namespace

std::optional<QrCode> qr_encode(std::string_view text) {
    const QrLibrary* library = qr_library();
    if (library == nullptr) return std::nullopt;
    const std::string terminated(text);
    // Version 0: the smallest that holds the text; case kept, so lower-case
    // letters go in 8-bit segments and runs of digits and capitals (a base32
    // secret) in denser ones.
    QRcode* encoded = library->encode_string(terminated.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (encoded == nullptr) return std::nullopt;
    QrCode code;
    code.size = encoded->width;
    code.dark.resize(static_cast<size_t>(code.size) * static_cast<size_t>(code.size));
    for (size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (encoded->data[i] & 1) != 0;
    library->free_code(encoded);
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
