// Modem control and terminal detection on top of the serial driver.
#pragma once

void com_puts(const char* s);
void com_send_modem(const char* command);
[[nodiscard]] int com_wait_char(int seconds);
void com_hangup();
[[nodiscard]] int com_detect_ansi();
[[nodiscard]] int com_detect_rip();
