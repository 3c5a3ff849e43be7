/*
 * Checks and formats the values that commands take and print. parse_number and checked_name return
 * only a value that passed their checks and otherwise end the run through refuse, so callers need
 * no error path. printable_ascii just answers, and shown_flags turns bytes into hex text.
 */
#include "tools/data_tool/values.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pc/shown_text.h"
#include "pc/text.h"
#include "tools/data_tool/tree.h"

namespace data_tool {
namespace {

constexpr size_t kMaxNameLength = 60;  // the index's name field

}  // namespace

long parse_number(const std::string& text, const char* what, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    // Emptiness is tested first because end is still null then. "12x" leaves end at the x, and a
    // number too big for long sets errno.
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        refuse("%s must be a number from %ld to %ld, not '%s'", what, low, high,
               pc::shown_text(text).c_str());
    }
    return value;
}

bool printable_ascii(const std::string& text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::string checked_name(const std::string& given, const char* what) {
    char copy[256];
    // The size is checked before the copy into the fixed buffer. The limit of 60 applies after
    // trimming, so 60 letters with 5 spaces around them pass.
    if (given.size() >= sizeof copy)
        refuse("%s is longer than %zu characters", what, kMaxNameLength);
    pc::copy_text(copy, given.c_str());
    const std::string name = pc::trim_spaces(copy);
    if (name.empty()) refuse("%s is empty", what);
    if (name.size() > kMaxNameLength) {
        refuse("%s is longer than %zu characters: '%s'", what, kMaxNameLength,
               pc::shown_text(name).c_str());
    }
    if (!printable_ascii(name)) {
        refuse("%s may hold printable ASCII characters only, not '%s'", what,
               pc::shown_text(name).c_str());
    }
    return name;
}

std::string shown_flags(const uint8_t* flags, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char hex[4];
        // Four bytes hold a space, two digits and the terminator. The bytes 1 and 255 give "01
        // FF".
        std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", flags[i]);
        text += hex;
    }
    return text;
}

}  // namespace data_tool
