// doorward-ansi: shows ANSI screens on the local screen through the door's
// local ANSI interpreter, exactly as the door mirrors them while it sends
// them to a caller, and measures the interpreter's throughput.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "console/ansi.h"
#include "console/screen.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "pc/posix/host_machine.h"
#include "pc/posix/posix_file_host.h"
#include "pc/screen_geometry.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kPlainAttr = 0x07;
constexpr int kBenchMinPasses = 5;
constexpr uint64_t kBenchMinUs = 1'000'000;

void print_usage(std::FILE* to) {
    std::fputs(
        "usage: doorward-ansi FILE...\n"
        "       doorward-ansi --bench FILE\n"
        "\n"
        "Shows each ANSI file on this terminal through the door's local ANSI\n"
        "interpreter, as the door shows it while sending it to a caller, and\n"
        "waits for a key after each.\n"
        "\n"
        "  --bench FILE  interpret FILE several times without a terminal and\n"
        "                print the throughput in MB/s as the last line; what the\n"
        "                file sends to the console (bells) is dropped, not timed\n"
        "  --help        show this help\n",
        to);
}

int usage_error(const char* problem) {
    std::fprintf(stderr, "doorward-ansi: %s\n", problem);
    print_usage(stderr);
    return kExitUsage;
}

// Reads the whole file; says why on standard error when it cannot.
bool read_whole_file(const char* path, std::vector<uint8_t>& data) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "doorward-ansi: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    data.clear();
    uint8_t chunk[16 * 1024];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    const bool failed = std::ferror(file) != 0;
    const int read_errno = errno;
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "doorward-ansi: cannot read %s: %s\n", path,
                     std::strerror(read_errno));
    }
    return !failed;
}

// The door window as a fresh session starts it: rows 1-25 blank in 07h, the
// cursor at home and the interpreter in its start state.
void reset_screen() {
    scr_fill(1, 1, pc::kScreenRows, pc::kScreenColumns, ' ', kPlainAttr);
    scr_cursor_move(1, 1);
    ansi_state = AnsiState{};
}

// The whole file through ansi_write, the path the door's output takes.
void interpret(const std::vector<uint8_t>& data) {
    ansi_write(reinterpret_cast<const char*>(data.data()), data.size());
}

int show_files(int count, char** paths) {
    // Every file is read before the terminal is taken, so that a problem is
    // told plainly and nothing is shown half.
    std::vector<std::vector<uint8_t>> files(static_cast<size_t>(count));
    bool all_read = true;
    for (int i = 0; i < count; ++i)
        all_read = read_whole_file(paths[i], files[static_cast<size_t>(i)]) && all_read;
    if (!all_read) return kExitFailure;

    // Closing the terminal or stopping the tool ends it, not a carrier test.
    pc::boot_host_machine(pc::HostConsole::from_environment, pc::HostSignals::end_process);
    if (!pc::host().has_display()) {
        std::fputs(
            "doorward-ansi: no terminal to show the screens on "
            "(see DOORWARD_CONSOLE; --bench needs none)\n",
            stderr);
        return kExitFailure;
    }
    scr_init();
    for (const std::vector<uint8_t>& data : files) {
        reset_screen();
        interpret(data);
        (void)kbd_getkey();
    }
    return 0;
}

// The machine the benchmark runs on: the host's clock and files. What
// the interpreter sends to the console (a BEL rings the console) is dropped,
// so the figure is the interpreter's alone and the result is all it prints.
class BenchHost final : public pc::Host {
  public:
    uint64_t monotonic_us() override {
        const auto since_start = std::chrono::steady_clock::now() - start_;
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(since_start).count());
    }
    pc::LocalTime local_time() override { return {}; }
    void sleep_us(uint64_t us) override {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    void wait_for_input(uint32_t timeout_ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    }
    std::optional<pc::BiosKey> poll_key() override { return std::nullopt; }
    bool has_display() const override { return false; }
    void present(const pc::DisplayFrame&) override {}
    void beep() override {}
    void write_console(std::string_view) override {}
    bool read_console_line(char*, size_t) override { return false; }
    void add_wait_source(pc::WaitSource*) override {}
    void remove_wait_source(pc::WaitSource*) override {}
    pc::FileHost& files() override { return pc::posix_file_host(); }
    int run_shell(const char*) override { return -ENOSYS; }  // no shell in a benchmark

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int bench(const char* path) {
    std::vector<uint8_t> data;
    if (!read_whole_file(path, data)) return kExitFailure;
    if (data.empty()) {
        std::fprintf(stderr, "doorward-ansi: %s is empty: nothing to measure\n", path);
        return kExitFailure;
    }
    static BenchHost host;  // the machine uses it until the process ends
    pc::boot(host);
    scr_init();
    uint64_t interpreting_us = 0;
    int passes = 0;
    while (passes < kBenchMinPasses || interpreting_us < kBenchMinUs) {
        reset_screen();
        const uint64_t start_us = host.monotonic_us();
        interpret(data);
        interpreting_us += host.monotonic_us() - start_us;
        ++passes;
    }
    const double bytes = static_cast<double>(data.size()) * passes;
    const double seconds = static_cast<double>(interpreting_us) / 1e6;
    std::printf("%s: %zu bytes, %d passes, %.3f s interpreting\n", path, data.size(), passes,
                seconds);
    std::printf("%.2f MB/s\n", bytes / 1e6 / (seconds > 0 ? seconds : 1e-6));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage_error("no file given");
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        print_usage(stdout);
        return 0;
    }
    if (first == "--bench") {
        if (argc != 3) return usage_error("--bench takes one file");
        return bench(argv[2]);
    }
    int from = 1;
    if (first == "--") {
        from = 2;
    } else if (first.size() > 1 && first[0] == '-') {
        return usage_error("unknown option");
    }
    if (from >= argc) return usage_error("no file given");
    return show_files(argc - from, argv + from);
}
