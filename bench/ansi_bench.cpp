// Throughput of the local ANSI interpreter on a stream of ANSI art, in one
// write and byte by byte, and of libvterm on the same stream when it is
// installed; beside them, a loop that only writes each byte into an 80 x 25
// cell buffer (the limit for any interpreter of this screen), and the cost
// of each screen and BIOS operation the interpreter runs per character.
//
//   ansi_bench [BENCHMARK FLAGS]
//   ansi_bench --write-stream FILE MIB   writes MIB MiB of the stream to FILE
//                                        (for doorward-ansi --bench), then ends
//   ansi_bench --stream FILE [FLAGS]     the benchmarks on FILE's bytes

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "console/ansi.h"
#include "console/console.h"
#include "console/screen.h"
#include "pc/memory.h"
#include "pc/screen_geometry.h"
#include "pc/testing/fake_host.h"

#ifdef DOORWARD_HAVE_LIBVTERM
#include <vterm.h>
#endif

namespace {

constexpr size_t kMiB = 1 << 20;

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
std::string ansi_art_stream(size_t bytes) {
    XorShift rng;
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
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

// The stream the benchmarks run on: 1 MiB of the generated art, or a file's bytes.
std::string stream_text = ansi_art_stream(kMiB);

const std::string& stream() {
    return stream_text;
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
        // A MiB a write: libvterm does not take a stream of 10 MiB in one.
        for (size_t at = 0; at < text.size(); at += kMiB) {
            benchmark::DoNotOptimize(
                vterm_input_write(vt, text.data() + at, std::min(kMiB, text.size() - at)));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    vterm_free(vt);
}
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond);
#endif

// The limit for any interpreter of this screen: each byte of the stream
// written into an 80 x 25 cell buffer, one cell after the other, with one
// attribute, wrapping at the end of the screen.
void BM_CellWriteLoop(benchmark::State& state) {
    const std::string& text = stream();
    static uint8_t cells[pc::kScreenRows * pc::kScreenColumns * 2];
    for (auto _ : state) {
        for (size_t i = 0; i < text.size(); ++i) {
            const size_t cell = i % (pc::kScreenRows * pc::kScreenColumns);
            cells[cell * 2] = static_cast<uint8_t>(text[i]);
            cells[cell * 2 + 1] = 0x07;
        }
        benchmark::DoNotOptimize(cells);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CellWriteLoop)->Unit(benchmark::kMillisecond);

// The same loop into the machine's text memory, each cell stored as the
// screen's single-cell writes store it (pc::pokew).
void BM_TextMemoryWriteLoop(benchmark::State& state) {
    BenchMachine machine;
    const std::string& text = stream();
    for (auto _ : state) {
        for (size_t i = 0; i < text.size(); ++i) {
            const auto cell = static_cast<uint16_t>(i % (pc::kScreenRows * pc::kScreenColumns));
            pc::pokew(pc::kColorTextSegment, static_cast<uint16_t>(cell * 2),
                      static_cast<uint16_t>(0x0700 | static_cast<uint8_t>(text[i])));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TextMemoryWriteLoop)->Unit(benchmark::kMillisecond);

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

bool read_stream(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    stream_text.assign(std::istreambuf_iterator<char>(in), {});
    return !stream_text.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write-stream") == 0) {
        std::ofstream out(argv[2], std::ios::binary);
        out << ansi_art_stream(static_cast<size_t>(std::atoi(argv[3])) * kMiB);
        return out ? 0 : 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--stream") == 0) {
        if (!read_stream(argv[2])) {
            std::fprintf(stderr, "ansi_bench: cannot read %s\n", argv[2]);
            return 1;
        }
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
