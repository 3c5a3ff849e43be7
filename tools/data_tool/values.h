// Values as doorward-data takes them from its arguments (checked as the
// files keep them, or refused) and shows them from the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace data_tool {

// A whole decimal number in [low, high], or refused.
[[nodiscard]] long parse_number(const std::string& text, const char* what, long low, long high);

[[nodiscard]] bool printable_ascii(const std::string& text);

// A name as the index keeps it: trimmed, 1-60 printable characters.
[[nodiscard]] std::string checked_name(const std::string& given, const char* what);

// A record's flag bytes in hexadecimal: "00 1F ...".
[[nodiscard]] std::string shown_flags(const uint8_t* flags, size_t size);

}  // namespace data_tool
