// Keyboard decoding: what the terminal sends, as curses delivers it, turned
// into the keys of a PC keyboard as the keyboard BIOS reports them.
#pragma once

#include <optional>

#include "pc/host.h"

namespace pc {

inline constexpr BiosKey kEscKey{0x1B, 0x01};

// `code` is a character (function_key false) or a curses KEY_* code
// (function_key true); the result is the BIOS key of a US keyboard, or
// nothing for input the PC keyboard has no key for.
[[nodiscard]] std::optional<BiosKey> bios_key_for_input(int code, bool function_key);
// The Alt+key that ESC followed by `code` stands for (terminals send Alt+x as
// ESC x): Alt+letter and Alt+digit; nothing for other characters.
[[nodiscard]] std::optional<BiosKey> alt_bios_key_for(int code);

}  // namespace pc
