/*
 * Runs the host with no display against the real clock, real pipes and the process's own standard
 * streams. Durations are checked with wide bounds so that a slow machine still passes; the rate
 * test also reads the steady clock, since the host's clock cannot vouch for its own speed. The
 * stream tests put a pipe in place of descriptor 0 or 2 for the whole process and restore the
 * saved descriptor afterwards, so nothing else may use those streams meanwhile.
 */
#include "pc/posix/terminal_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace pc {
namespace {

class ScriptedSource : public WaitSource {
  public:
    int wait_fd() const override { return fd; }
    bool input_ready() const override { return ready; }
    int fd = -1;
    bool ready = false;
};

// At a clock rate of 60 a second of the host's clock lasts 1/60 s: the
// clock, the time of day, a sleep and a wait all run faster together.
TEST(TerminalHostWithoutTerminal, ClockRateScalesTheClockTheTimeOfDaySleepsAndWaits) {
    TerminalHost host(TerminalHost::Console::none, 60);
    const auto seconds_of_day = [](const LocalTime& t) {
        return t.hour * 3600 + t.minute * 60 + t.second;
    };
    const LocalTime day_before = host.local_time();
    const uint64_t before_us = host.monotonic_us();
    const auto real_before = std::chrono::steady_clock::now();
    // At rate 60 the 3 s sleep and the 3 s wait last about 50 ms each in real time, yet must add 6
    // s to the host's clock.
    host.sleep_us(3'000'000);
    host.wait_for_input(3'000);
    const auto real_waited = std::chrono::steady_clock::now() - real_before;
    EXPECT_GE(host.monotonic_us() - before_us, 6'000'000u);
    EXPECT_LT(real_waited, std::chrono::seconds(3)) << "six seconds at the real rate";
    // Adding a day before the remainder keeps the difference positive across midnight: from
    // 23:59:58 to 00:00:04 it is 4 - 86398 + 86400 = 6.
    const int advanced =
        (seconds_of_day(host.local_time()) - seconds_of_day(day_before) + 86400) % 86400;
    EXPECT_GE(advanced, 5) << "the time of day runs at the clock's rate";
    // Sixty host seconds are one real second, which is the delay a busy machine is allowed here.
    EXPECT_LE(advanced, 60);
}

TEST(TerminalHostWithoutTerminal, KeepsTimeAndHasNoDisplay) {
    TerminalHost host(TerminalHost::Console::none);
    EXPECT_FALSE(host.has_display());
    EXPECT_FALSE(host.poll_key().has_value());
    const uint64_t before_us = host.monotonic_us();
    host.sleep_us(2000);
    EXPECT_GE(host.monotonic_us() - before_us, 2000u);
    const LocalTime now = host.local_time();
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.hundredths >= 0 && now.hundredths <= 99);
    uint8_t cells[4000] = {};
    DisplayFrame frame;
    frame.cells = cells;
    host.present(frame);  // nothing to draw on
    host.beep();
}

TEST(TerminalHostWithoutTerminal, WaitEndsWhenASourceHasInput) {
    TerminalHost host(TerminalHost::Console::none);
    ScriptedSource buffered;
    // This source has no descriptor, so only input_ready() can end its wait; the other never
    // reports ready, so only its descriptor can.
    buffered.ready = true;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ScriptedSource readable;
    readable.fd = fds[0];
    // The byte is never read, so the pipe is still readable in the last wait, which shows that
    // removal took effect.
    ASSERT_EQ(write(fds[1], "x", 1), 1);

    // Each wait would last 30 s without the input; 10 s tells them apart.
    for (ScriptedSource* source : {&buffered, &readable}) {
        host.add_wait_source(source);
        const uint64_t start_us = host.monotonic_us();
        host.wait_for_input(30'000);
        EXPECT_LT(host.monotonic_us() - start_us, 10'000'000u);
        host.remove_wait_source(source);
    }
    // Removed, the sources end nothing: the wait lasts its time-out.
    const uint64_t start_us = host.monotonic_us();
    host.wait_for_input(30);
    // A little under the 30 ms asked for, to leave room for rounding in the wait.
    EXPECT_GE(host.monotonic_us() - start_us, 25'000u);
    close(fds[0]);
    close(fds[1]);
}

TEST(TerminalHostWithoutTerminal, ConsoleLinesComeFromStandardInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string input = "first\r\nsecond line that is too long\nlast";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With no writer left, the reader meets end of file after "last"; otherwise the final read
    // would block.
    close(fds[1]);
    const int saved_stdin = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    std::clearerr(stdin);

    TerminalHost host(TerminalHost::Console::none);
    // Room for seven characters and the terminating NUL, hence "second " from the long line.
    char line[8];
    ASSERT_TRUE(host.read_console_line(line, sizeof line));
    EXPECT_STREQ(line, "first");
    ASSERT_TRUE(host.read_console_line(line, sizeof line));
    EXPECT_STREQ(line, "second ");  // cut to the buffer; the rest of the line is dropped
    ASSERT_TRUE(host.read_console_line(line, sizeof line));
    EXPECT_STREQ(line, "last");
    // An unfinished last line still counted as a line; only end of file with nothing before it
    // gives false.
    EXPECT_FALSE(host.read_console_line(line, sizeof line));

    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    // The end-of-file mark belongs to the stream, not the descriptor, so restoring the descriptor
    // does not remove it.
    std::clearerr(stdin);
}

// Console text on standard error follows the locale the environment names.
TEST(TerminalHostWithoutTerminal, ConsoleTextIsInTheLocalesCharacterSet) {
    const struct {
        const char* locale;
        const char* shown;
    } cases[] = {{"C.UTF-8", "\u25A0 Unable to open: C:\\X\n"},
                 {"C", "o Unable to open: C:\\X\n"},
                 {"POSIX", "o Unable to open: C:\\X\n"}};
    for (const auto& c : cases) {
        // Set before the host exists: each host asks for the locale once, at its first console
        // text, so every case needs a new one.
        setenv("LC_ALL", c.locale, 1);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::fflush(stderr);
        const int saved_stderr = dup(STDERR_FILENO);
        ASSERT_EQ(dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
        close(fds[1]);
        {
            TerminalHost host(TerminalHost::Console::none);
            // The space also ends the hex escape, which would otherwise take in any hex digits
            // that followed.
            host.write_console("\xFE Unable to open: C:\\X\n");
        }
        std::fflush(stderr);
        // This closes the pipe's last write end, so the read below returns 0 rather than blocking
        // if nothing was written.
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
        char out[256];
        const ssize_t n = read(fds[0], out, sizeof out);
        close(fds[0]);
        ASSERT_GT(n, 0) << c.locale;
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.shown) << c.locale;
    }
    unsetenv("LC_ALL");
}

}  // namespace
}  // namespace pc
