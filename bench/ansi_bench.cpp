// Throughput of the local ANSI interpreter on a stream of ANSI art, in one
// write and byte by byte, and of libvterm on the same stream when it is
// installed; beside them, the cost of each screen and BIOS operation the
// interpreter runs per character.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/ansi.h"
#include "console/console.h"
#include "console/screen.h"
#include "pc/screen_geometry.h"
#include "pc/testing/fake_host.h"

#ifdef DOORWARD_HAVE_LIBVTERM
#include <vterm.h>
#endif

namespace {

constexpr size_t kStreamBytes = 1 << 20;

// A fixed pseudo-random sequence, so every run measures the same stream.
class XorShift {
  public:
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }

  private:
    uint32_t state_ = 0x2545F491;
};

void append_sgr(std::string& out, XorShift& rng) {
    char sgr[32];
    switch (rng.below(4)) {
        case 0:
            std::snprintf(sgr, sizeof sgr, "\x1b[%dm", 30 + rng.below(8));
            break;
        case 1:
            std::snprintf(sgr, sizeof sgr, "\x1b[%d;%dm", 30 + rng.below(8), 40 + rng.below(8));
            break;
        case 2:
            std::snprintf(sgr, sizeof sgr, "\x1b[0;1;%d;%dm", 30 + rng.below(8), 40 + rng.below(8));
            break;
        default:
            std::snprintf(sgr, sizeof sgr, "\x1b[0;5;%dm", 30 + rng.below(8));
            break;
    }
    out += sgr;
}

// Code page 437 text as ANSI art uses it: shades, blocks and line drawing,
// with some letters and blanks. Bytes 80h-9Fh stay out, since a terminal
// reading 8-bit controls would take them for C1 controls.
char art_char(XorShift& rng) {
    static constexpr char kPalette[] =
        "\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF\xC4\xCD\xB3\xBA\xDA\xBF\xC0\xD9\xC9\xBB\xC8\xBC\xFE\xF9"
        "     abcdefghijklmnopqrstuvwxyz.,:;'!";
    return kPalette[rng.below(sizeof kPalette - 1)];
}

// Lines of at most 79 characters with a colour change every few characters,
// now and then a cursor position, each line erased to its end and ended by
// CR LF; the window scrolls as lines run past row 23.
std::string ansi_art_stream() {
    XorShift rng;
    std::string out;
    out.reserve(kStreamBytes + 256);
    while (out.size() < kStreamBytes) {
        if (rng.below(8) == 0) {
            char cup[24];
            std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", 1 + rng.below(23), 1 + rng.below(40));
            out += cup;
        }
        int col = 0;
        const int width = 20 + rng.below(40);
        while (col < width) {
            append_sgr(out, rng);
            const int run = 2 + rng.below(8);
            for (int i = 0; i < run && col < width; ++i, ++col) out += art_char(rng);
        }
        out += "\x1b[K\r\n";
    }
    return out;
}

const std::string& stream() {
    static const std::string text = ansi_art_stream();
    return text;
}

// The interpreter on the test machine's text memory, with no terminal
// attached, as `doorward-ansi --bench` runs it.
class BenchMachine {
  public:
    BenchMachine() {
        machine_.host().set_display(false);
        console_reset();
        scr_init();
        scr_fill(1, 1, pc::kScreenRows, pc::kScreenColumns, ' ', 0x07);
        scr_cursor_move(1, 1);
    }

  private:
    pc::testing::TestMachine machine_;
};

// The whole stream in one write, as libvterm gets it below.
void BM_AnsiInterpreter(benchmark::State& state) {
    BenchMachine machine;
    const std::string& text = stream();
    for (auto _ : state) ansi_write(text.data(), text.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AnsiInterpreter)->Unit(benchmark::kMillisecond);

// The same stream one byte per call, as door_putc feeds it.
void BM_AnsiInterpreterByteAtATime(benchmark::State& state) {
    BenchMachine machine;
    const std::string& text = stream();
    for (auto _ : state) {
        for (char c : text) ansi_putc(static_cast<unsigned char>(c));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AnsiInterpreterByteAtATime)->Unit(benchmark::kMillisecond);

#ifdef DOORWARD_HAVE_LIBVTERM
// libvterm with its screen layer, sized like the door window, reading bytes
// as 8-bit characters.
void BM_Libvterm(benchmark::State& state) {
    VTerm* vt = vterm_new(23, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string& text = stream();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vterm_input_write(vt, text.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    vterm_free(vt);
}
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond);
#endif

// What one character of text costs, piece by piece: the interpreter's own
// cursor read, then the teletype output (cursor read, cell write, cursor move).
void BM_CursorRead(benchmark::State& state) {
    BenchMachine machine;
    for (auto _ : state) benchmark::DoNotOptimize(scr_cursor_row());
}
BENCHMARK(BM_CursorRead);

void BM_CursorMove(benchmark::State& state) {
    BenchMachine machine;
    int col = 1;
    for (auto _ : state) {
        scr_cursor_move(5, col);
        col = col % 80 + 1;
    }
}
BENCHMARK(BM_CursorMove);

void BM_PutCell(benchmark::State& state) {
    BenchMachine machine;
    int col = 1;
    for (auto _ : state) {
        scr_put_cell(5, col, 'x', 0x1E);
        col = col % 80 + 1;
    }
}
BENCHMARK(BM_PutCell);

void BM_TtyPutc(benchmark::State& state) {
    BenchMachine machine;
    int col = 1;
    for (auto _ : state) {
        if (col == 1) scr_cursor_move(5, 1);
        benchmark::DoNotOptimize(scr_tty_putc('x'));
        col = col % 79 + 1;  // never reaches column 80, so the row never changes
    }
}
BENCHMARK(BM_TtyPutc);

void BM_AnsiPutcText(benchmark::State& state) {
    BenchMachine machine;
    int col = 1;
    for (auto _ : state) {
        if (col == 1) scr_cursor_move(5, 1);
        ansi_putc('x');
        col = col % 79 + 1;
    }
}
BENCHMARK(BM_AnsiPutcText);

}  // namespace

BENCHMARK_MAIN();
