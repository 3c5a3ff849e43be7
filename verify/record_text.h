// Text fields of the TriBBS records as terminated texts.
#pragma once

#include <algorithm>
#include <cstddef>

#include "pc/text.h"

// `field` copied out whole, or cut to `out`, also when the file holds no
// terminator in the field: nothing beyond the field is read.
template <size_t Out, size_t N>
void record_text(char (&out)[Out], const char (&field)[N]) {
    pc::copy_text(out, std::min(Out, N + 1), field);
}
