/*
 * Builds small source trees in a temporary folder, runs check_include_rules on them and compares
 * the violations it returns, in order, with the expected ones. The fixture lays down a tree that
 * keeps its rules before each test. Failing trees are made by laying a few files over that one, so
 * a violation comes from those files alone, or by starting again from an empty folder. The last
 * test runs the checker as a program and looks only at its exit code.
 */
#include "checks/include_rules.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace checks {

// How gtest shows a violation (found by argument-dependent look-up).
void PrintTo(const Violation& v, std::ostream* out);
void PrintTo(const Violation& v, std::ostream* out) {
    *out << v.file << ":" << v.line << ": " << v.problem;
}

namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

// A small tree of two layers: low below high, each with its rules.
const Files kLayeredTree = {
    {"INCLUDE_RULES", "ignore build  # the build tree\n"},
    {"low/INCLUDE_RULES", "tests host\ntests include testing\nio.cpp host\n"},
    {"low/a.h", "#pragma once\n#include <cstdint>\n"},
    {"low/a.cpp", "#include \"low/a.h\"\n#include <cstdio>\n#include <gtest/gtest.h>\n"},
    {"low/io.cpp", "#include \"low/a.h\"\n#include <fcntl.h>\n"},
    {"low/a_test.cpp", "#include \"low/a.h\"\n#include \"testing/t.h\"\n#include <unistd.h>\n"},
    {"testing/INCLUDE_RULES", "all include low\nall host\n"},
    {"testing/t.h", "#include \"low/a.h\"\n#include <sys/wait.h>\n"},
    {"high/INCLUDE_RULES", "# high may use low\nall include low\n"},
    {"high/b.h", "#include \"low/a.h\"\n"},
    {"high/b.cpp", "#include \"high/b.h\"\n#include \"b.h\"\n  #  include \"low/a.h\"\n"},
    {"build/gen.cpp", "#include \"high/b.h\"\n#include <unistd.h>\n"},
};

class IncludeRules : public ::testing::Test {
  protected:
    IncludeRules() {
        // The process id and the test's name keep tests running at the same time in separate
        // processes out of each other's trees.
        root_ = fs::temp_directory_path() /
                ("include_rules_test." + std::to_string(getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a tree under the same name.
        fs::remove_all(root_);
        write(kLayeredTree);
    }
    ~IncludeRules() override { fs::remove_all(root_); }

    // Lays files over what is there: an existing path is replaced, the others stay. A case can
    // thus plant its own low/a.cpp and keep the rest of the layered tree.
    void write(const Files& files) {
        for (const auto& [path, content] : files) {
            fs::create_directories((root_ / path).parent_path());
            // The temporary stream closes at the end of the statement, so the content has reached
            // the file before a check reads it.
            std::ofstream(root_ / path) << content;
        }
    }
    std::vector<Violation> check() { return check_include_rules(root_); }

    fs::path root_;
};

// The tree includes build/gen.cpp, which uses a host header that no rule allows, so an empty
// result also shows that `ignore build` is obeyed.
TEST_F(IncludeRules, LayeredTreeKeepsItsRules) {
    EXPECT_EQ(check(), std::vector<Violation>{});
}

// The files are laid over kLayeredTree; `expected` has to list each violation of the resulting
// tree, in the order the checker returns them.
struct PlantedCase {
    const char* name;
    Files files;
    std::vector<Violation> expected;
};

const PlantedCase kPlanted[] = {
    {"upward include",
     {{"low/a.cpp", "#include <cstdio>\n#include \"high/b.h\"\n"}},
     {{"low/a.cpp", 2,
       "includes \"high/b.h\": folder high is not allowed here (low/INCLUDE_RULES)"}}},
    {"upward include from a subfolder governed by its parent's rules",
     {{"low/deep/c.cpp", "#include \"high/b.h\"\n"}},
     {{"low/deep/c.cpp", 1,
       "includes \"high/b.h\": folder high is not allowed here (low/INCLUDE_RULES)"}}},
    {"test-only folder in a program file",
     {{"low/a.cpp", "#include \"testing/t.h\"\n"}},
     {{"low/a.cpp", 1,
       "includes \"testing/t.h\": folder testing is not allowed here (low/INCLUDE_RULES)"}}},
    {"host headers outside the host library",
     {{"high/b.cpp", "#include <unistd.h>\n#include <sys/stat.h>\n#include <curses.h>\n"}},
     {{"high/b.cpp", 1,
       "includes <unistd.h>: a host header outside the host library (high/INCLUDE_RULES)"},
      {"high/b.cpp", 2,
       "includes <sys/stat.h>: a host header outside the host library (high/INCLUDE_RULES)"},
      {"high/b.cpp", 3,
       "includes <curses.h>: a host header outside the host library (high/INCLUDE_RULES)"}}},
    {"host header beside the one file allowed it",
     {{"low/other.cpp", "#include <poll.h>\n"}},
     {{"low/other.cpp", 1,
       "includes <poll.h>: a host header outside the host library (low/INCLUDE_RULES)"}}},
    {"a host exception no longer needed",
     {{"low/io.cpp", "#include \"low/a.h\"\n"}},
     {{"low/io.cpp", 0, "includes no host header; drop its host rule (low/INCLUDE_RULES)"}}},
    {"rules for a missing file and a line that is no rule",
     {{"high/INCLUDE_RULES", "all include low\ngone.cpp host\nall includes low\n"}},
     {{"high/INCLUDE_RULES", 2, "a rule for a missing file: gone.cpp"},
      {"high/INCLUDE_RULES", 3, "not a rule: all includes low"}}},
    {"a new folder without rules of its own is held to the root's",
     {{"other/x.cpp", "#include \"low/a.h\"\n"}},
     {{"other/x.cpp", 1, "includes \"low/a.h\": folder low is not allowed here (INCLUDE_RULES)"}}},
};

TEST_F(IncludeRules, PlantedViolationsAreFound) {
    for (const PlantedCase& c : kPlanted) {
        // Without this, a file that one case adds, such as low/deep/c.cpp, would still be there
        // for the next case and be reported again.
        fs::remove_all(root_);
        write(kLayeredTree);
        write(c.files);
        EXPECT_EQ(check(), c.expected) << c.name;
    }
}

TEST_F(IncludeRules, ATreeWithoutRulesIsRefused) {
    // The INCLUDE_RULES at the layered tree's root would otherwise govern low/a.cpp.
    fs::remove_all(root_);
    write({{"low/a.cpp", "#include <cstdio>\n"}});
    // The parentheses round the vector keep the commas in its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(
        check(),
        (std::vector<Violation>{{"low/a.cpp", 0, "no INCLUDE_RULES in its folder or above"}}));
}

TEST(HostHeaders, PosixAndCursesButNotTheStandardLibrary) {
    for (const char* name : {"unistd.h", "termios.h", "fcntl.h", "poll.h", "curses.h",
                             "sys/socket.h", "asm/termbits.h", "dirent.h"}) {
        EXPECT_TRUE(is_host_header(name)) << name;
    }
    for (const char* name : {"cstdio", "csignal", "stdlib.h", "gtest/gtest.h", "filesystem"}) {
        EXPECT_FALSE(is_host_header(name)) << name;
    }
}

// The program run by the test command: exit code 1 and a report on a planted
// violation, 0 on a clean tree, 2 without a tree.
TEST_F(IncludeRules, ProgramExitCodes) {
    // Gives the exit code, or -1 when the program did not exit by itself, which equals none of the
    // expected codes. Its standard output is thrown away.
    auto run = [](const std::string& arguments) {
        const int status = std::system(
            (std::string(DOORWARD_INCLUDE_RULES) + " " + arguments + " >/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run(root_.string()), 0);
    write({{"low/a.cpp", "#include \"high/b.h\"\n"}});
    EXPECT_EQ(run(root_.string()), 1);
    EXPECT_EQ(run((root_ / "missing").string()), 2);
}

}  // namespace
}  // namespace checks
