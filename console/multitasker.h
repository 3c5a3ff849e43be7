// Multitasker detection and time-slice release.
#pragma once

#include <cstdint>

enum MultitaskerKind : uint16_t {
    MT_NONE = 0,
    MT_DESQVIEW = 1,
    MT_WINDOWS = 2,
    MT_OS2_20 = 3,
    MT_OS2_21 = 4,
};
extern uint16_t mt_kind;

MultitaskerKind mt_detect();
void mt_release();
// The same for a waiting loop that needs to look again only after
// `idle_ms`: without a multitasker the machine's idle wait then sleeps that
// long unless input comes.
void mt_release(uint32_t idle_ms);
