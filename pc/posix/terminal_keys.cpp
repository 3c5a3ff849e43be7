#include "pc/posix/terminal_keys.h"

#include <curses.h>

#include <cstdint>

#include "pc/cp437.h"

namespace pc {
namespace {

// US keyboard scan codes of the printable characters 20h-7Eh.
constexpr uint8_t kPrintableScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D,  //  !"#$%&'()*+
    0x33, 0x0C, 0x34, 0x35, 0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // ,-./01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03, 0x1E, 0x30, 0x2E,  // 89:;<=>?@ABC
    0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // DEFGHIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A,  // PQRSTUVWXYZ[
    0x2B, 0x1B, 0x07, 0x0C, 0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // \]^_`abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F,  // hijklmnopqrs
    0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // tuvwxyz{|}~
};

uint8_t printable_scan(int ch) {
    return kPrintableScan[ch - 0x20];
}

// Control characters as the keys that type them.
std::optional<BiosKey> control_key(int ch) {
    switch (ch) {
        case 0x00:
            return BiosKey{0x00, 0x03};  // Ctrl-@
        case 0x08:
            return BiosKey{0x08, 0x0E};  // Backspace
        case 0x09:
            return BiosKey{0x09, 0x0F};  // Tab
        case 0x0D:
            return BiosKey{0x0D, 0x1C};  // Enter
        case 0x1B:
            return kEscKey;
        case 0x1C:
            return BiosKey{0x1C, 0x2B};  // Ctrl-backslash
        case 0x1D:
            return BiosKey{0x1D, 0x1B};  // Ctrl-]
        case 0x1E:
            return BiosKey{0x1E, 0x07};  // Ctrl-^
        case 0x1F:
            return BiosKey{0x1F, 0x0C};  // Ctrl-_
        case 0x7F:
            return BiosKey{0x08, 0x0E};  // terminals send DEL for Backspace
        default:
            break;
    }
    if (ch >= 0x01 && ch <= 0x1A) {  // Ctrl+letter
        return BiosKey{static_cast<uint8_t>(ch), printable_scan('a' + ch - 1)};
    }
    return std::nullopt;
}

// Function keys: KEY_F(n) for n in [first, first + count) give scan codes
// from `scan` on. Terminals number shifted, Ctrl and Alt function keys on
// from F13, F25 and F49.
struct FunctionKeyRun {
    int first;
    int count;
    uint8_t scan;
};
constexpr FunctionKeyRun kFunctionKeys[] = {
    {1, 10, 0x3B},  {11, 2, 0x85},  // F1-F10, F11-F12
    {13, 10, 0x54}, {23, 2, 0x87},  // Shift
    {25, 10, 0x5E}, {35, 2, 0x89},  // Ctrl
    {49, 10, 0x68}, {59, 2, 0x8B},  // Alt
};

struct EditingKey {
    int code;
    uint8_t scan;
};
constexpr EditingKey kEditingKeys[] = {
    {KEY_HOME, 0x47}, {KEY_A1, 0x47},     {KEY_FIND, 0x47}, {KEY_UP, 0x48},    {KEY_PPAGE, 0x49},
    {KEY_A3, 0x49},   {KEY_LEFT, 0x4B},   {KEY_B2, 0x4C},   {KEY_RIGHT, 0x4D}, {KEY_END, 0x4F},
    {KEY_C1, 0x4F},   {KEY_SELECT, 0x4F}, {KEY_DOWN, 0x50}, {KEY_NPAGE, 0x51}, {KEY_C3, 0x51},
    {KEY_IC, 0x52},   {KEY_DC, 0x53},     {KEY_BTAB, 0x0F},
};

std::optional<BiosKey> function_key_code(int code) {
    if (code == KEY_BACKSPACE) return BiosKey{0x08, 0x0E};
    if (code == KEY_ENTER) return BiosKey{0x0D, 0x1C};
    for (const FunctionKeyRun& run : kFunctionKeys) {
        if (code >= KEY_F(run.first) && code < KEY_F(run.first + run.count)) {
            return BiosKey{0, static_cast<uint8_t>(run.scan + (code - KEY_F(run.first)))};
        }
    }
    for (const EditingKey& key : kEditingKeys) {
        if (code == key.code) return BiosKey{0, key.scan};
    }
    return std::nullopt;
}

// The CP437 character of a typed Unicode character, if it has one.
std::optional<uint8_t> cp437_of(int code) {
    for (int ch = 0x80; ch <= 0xFF; ++ch) {
        if (cp437_to_unicode(static_cast<uint8_t>(ch)) == static_cast<char32_t>(code)) {
            return static_cast<uint8_t>(ch);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<BiosKey> bios_key_for_input(int code, bool function_key) {
    if (function_key) return function_key_code(code);
    if (code >= 0x20 && code < 0x7F) {
        return BiosKey{static_cast<uint8_t>(code), printable_scan(code)};
    }
    if (code < 0x20 || code == 0x7F) return control_key(code);
    if (const std::optional<uint8_t> ch = cp437_of(code)) return BiosKey{*ch, 0};
    return std::nullopt;
}

std::optional<BiosKey> alt_bios_key_for(int code) {
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    if (code >= 'a' && code <= 'z') return BiosKey{0, printable_scan(code)};
    if (code >= '1' && code <= '9') return BiosKey{0, static_cast<uint8_t>(0x78 + code - '1')};
    if (code == '0') return BiosKey{0, 0x81};
    return std::nullopt;
}

}  // namespace pc
