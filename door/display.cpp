#include "door/display.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "door/colors.h"
#include "door/input.h"
#include "door/output.h"
#include "pc/dos_files.h"

namespace {

constexpr int kPageLines = 22;
constexpr size_t kEraserBytes = 48;

enum class Answer { more, nonstop, stop };

int upper_key(int key) {
    return key < 256 ? std::toupper(key) : key;
}

// Shows `prompt`, waits for one of its answers and erases it again.
Answer ask_more(const char* prompt, bool can_stop) {
    door_puts(prompt);
    Answer answer = Answer::more;
    for (;;) {
        const int key = upper_key(door_getkey());
        if (key == kKeyEnter) break;
        if (key == 'N') {
            answer = Answer::nonstop;
            break;
        }
        if (can_stop && key == 'S') {
            answer = Answer::stop;
            break;
        }
    }
    char eraser[kEraserBytes];
    std::snprintf(eraser, sizeof eraser, "\r%*s\r", static_cast<int>(std::strlen(prompt)), "");
    door_puts(eraser);
    return answer;
}

// The space bar from either side stops a stoppable display; other keys are
// taken and dropped, and a sysop key is carried out without holding up the
// text.
bool space_bar_pressed() {
    if (door_key_waiting() == 0 || door_take_key() != ' ') return false;
    door_putc('\n');
    door_color(kLightGrey, 0);
    return true;
}

void display(const char* name, const char* prompt, bool can_stop) {
    pc::DosFile* file = pc::dos_fopen(name, "r");
    if (file == nullptr) return;
    int lines = 0;
    bool nonstop = false;
    for (;;) {
        const int ch = pc::dos_fgetc(file);
        if (ch != EOF) door_putc(ch);
        if (can_stop && space_bar_pressed()) break;
        if (ch == EOF) break;
        if (ch != '\n' || nonstop || ++lines < kPageLines) continue;
        lines = 0;
        const Answer answer = ask_more(prompt, can_stop);
        if (answer == Answer::stop) break;
        nonstop = answer == Answer::nonstop;
    }
    pc::dos_fclose(file);
}

}  // namespace

void door_display_file(const char* name) {
    display(name, "<N>onstop or <ENTER> for more? ", false);
}

void door_display_file_stop(const char* name) {
    display(name, "<S>top, <N>onstop or <ENTER> for more? ", true);
}
