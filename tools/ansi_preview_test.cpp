// doorward-ansi as a process: its command line, its errors and the benchmark
// mode, which needs no terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/testing/process.h"

namespace {

namespace fs = std::filesystem;

using door_testing::ProgramRun;
using door_testing::shell_quote;

// Runs the tool with its standard error joined to its output and an empty
// pipe as its input, so that it has no terminal, whatever runs the test.
ProgramRun run_tool(const std::string& args, const std::string& environment = "") {
    // The command is a shell line: exec and env replace the shell, so the exit code is the tool's
    // own. Neither args nor environment is quoted here, so callers must pass paths through
    // shell_quote, while an empty environment adds only a space.
    const std::string tool = door_testing::built_program("tools", "doorward-ansi");
    return door_testing::run_command("exec env " + environment + " " + shell_quote(tool) + " " +
                                     args + " 2>&1");
}

// Gives each test a scratch directory named after the process id, so test processes running side
// by side do not share files. Tests within one process reuse the name, which works because the
// destructor removes the directory after each.
class AnsiPreviewProcess : public ::testing::Test {
  protected:
    AnsiPreviewProcess()
        : dir_(fs::temp_directory_path() / ("doorward-ansi-test-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
    }
    ~AnsiPreviewProcess() override { fs::remove_all(dir_); }
    std::string write_file(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the tool gets the path. Binary mode keeps \r\n and escape bytes unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path dir_;
};

TEST_F(AnsiPreviewProcess, HelpAndUsageErrors) {
    const ProgramRun help = run_tool("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: doorward-ansi FILE..."), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--bench FILE"), std::string::npos);

    // The first two rows give the same message by different checks: no argument at all, and "--"
    // with nothing after it. The .ans names need not exist, because main rejects these command
    // lines before opening a file.
    const struct {
        const char* args;
        const char* message;
    } errors[] = {
        {"", "doorward-ansi: no file given"},
        {"--", "doorward-ansi: no file given"},
        {"--colour x.ans", "doorward-ansi: unknown option"},
        {"--bench", "doorward-ansi: --bench takes one file"},
        {"--bench a.ans b.ans", "doorward-ansi: --bench takes one file"},
    };
    for (const auto& e : errors) {
        const ProgramRun run = run_tool(e.args);
        EXPECT_EQ(run.exit_code, 2) << e.args;
        EXPECT_NE(run.out.find(e.message), std::string::npos) << e.args << ": " << run.out;
        EXPECT_NE(run.out.find("usage:"), std::string::npos) << e.args;
    }
}

// Two files are missing because show_files must go on reading after the first failure and report
// both.
TEST_F(AnsiPreviewProcess, MissingFilesAreNamedBeforeAnythingIsShown) {
    const std::string present = write_file("here.ans", "\x1b[1;31mhello");
    const std::string missing = (dir_ / "missing.ans").string();
    const std::string also_missing = (dir_ / "gone.ans").string();
    const ProgramRun run = run_tool(shell_quote(present) + " " + shell_quote(missing) + " " +
                                    shell_quote(also_missing));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("cannot open " + missing + ": No such file or directory"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("cannot open " + also_missing), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("here.ans"), std::string::npos) << run.out;

    const ProgramRun bench = run_tool("--bench " + shell_quote(missing));
    EXPECT_EQ(bench.exit_code, 1);
    EXPECT_NE(bench.out.find("cannot open " + missing), std::string::npos) << bench.out;

    // On Linux, fopen opens a directory for reading and only fread fails, hence "cannot read" here
    // and not "cannot open".
    const ProgramRun directory = run_tool(shell_quote(dir_.string()));
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_NE(directory.out.find("cannot read " + dir_.string()), std::string::npos)
        << directory.out;
}

TEST_F(AnsiPreviewProcess, WithoutATerminalItSaysSoInsteadOfWaiting) {
    // The file must exist, since the tool reads its files before it looks for a display.
    const std::string file = write_file("screen.ans", "\x1b[2J\x1b[1;33mhello\r\n");
    for (const char* environment : {"", "DOORWARD_CONSOLE=none"}) {
        const ProgramRun run = run_tool(shell_quote(file), environment);
        EXPECT_EQ(run.exit_code, 1) << environment;
        EXPECT_NE(run.out.find("doorward-ansi: no terminal to show the screens on"),
                  std::string::npos)
            << environment << ": " << run.out;
    }
}

TEST_F(AnsiPreviewProcess, BenchPrintsTheThroughputLast) {
    std::string art;
    for (int i = 0; i < 200; ++i) {
        // For i = 30 this moves to row 8, column 31 and sets colours 36 and 41. The offset of 3
        // keeps foreground and background numbers different on every line.
        art += "\x1b[" + std::to_string(1 + i % 23) + ";" + std::to_string(1 + i % 70) +
               "H\x1b[0;1;3" + std::to_string(i % 8) + ";4" + std::to_string((i + 3) % 8) +
               "m\xC9\xCD\xBB text\a\x1b[K\r\n";  // a bell on every line
    }
    const ProgramRun run = run_tool("--bench " + shell_quote(write_file("art.ans", art)));
    ASSERT_EQ(run.exit_code, 0) << run.out;
    // Fatal, because the size() - 1 below would wrap round on empty output.
    ASSERT_FALSE(run.out.empty());
    // The result and nothing else: no bell reaches standard error.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_EQ(run.out.find('\a'), std::string::npos);
    // Without the final newline, rfind finds the one between the two lines, and what follows it is
    // the result line.
    std::string last = run.out.substr(0, run.out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    double mb_per_s = 0;
    char unit[8] = {};
    // %7s leaves room for the terminator in unit.
    ASSERT_EQ(std::sscanf(last.c_str(), "%lf %7s", &mb_per_s, unit), 2) << run.out;
    EXPECT_STREQ(unit, "MB/s");
    // The tool prints two decimals, so a rate that rounds to 0.00 fails here.
    EXPECT_GT(mb_per_s, 0.0);
    // The reported size is that of one pass, not multiplied by the number of passes.
    EXPECT_NE(run.out.find(std::to_string(art.size()) + " bytes"), std::string::npos) << run.out;

    const ProgramRun empty = run_tool("--bench " + shell_quote(write_file("empty.ans", "")));
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_NE(empty.out.find("is empty: nothing to measure"), std::string::npos) << empty.out;
}

}  // namespace
