#include "bbsdata/data_error.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>

#include "pc/console_io.h"
#include "pc/text.h"

DataErrorHook data_error_hook = data_error;

void data_error(const char* format, ...) {
    constexpr size_t kMessageSize = 1024;
    // The message buffer comes from the heap; without one, from a static
    // buffer, so the message is never lost.
    static char fallback[kMessageSize];
    char* taken = static_cast<char*>(std::malloc(kMessageSize));
    char* message = taken != nullptr ? taken : fallback;
    va_list args;
    va_start(args, format);
    pc::vformat_text(message, kMessageSize, format, args);
    va_end(args);
    pc::con_write(message);
    std::free(taken);
    std::exit(1);
}
