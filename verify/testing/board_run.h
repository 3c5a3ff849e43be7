// Fixture of the program's process tests: the real doorward on a board made
// with doorward-data, a scripted caller on its line, and the board's files as
// they were when the door was configured.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "door/testing/process.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/scripted_caller.h"

namespace verify_testing {

class BoardRun : public ::testing::Test {
  protected:
    using Files = std::map<std::string, std::string>;

    BoardRun()
        : board_(door_testing::built_program("tools", "doorward-data")),
          caller_(door_testing::built_program("verify", "doorward"), {board_.drive_c()}) {}

    void SetUp() override { ASSERT_TRUE(board_.ok()); }

    // The door configured with `keywords`, Jane Doe (level 30) calling.
    void configure(const std::string& keywords,
                   const std::string& dropfile = tribbs_sys("Jane Doe", 30, "Jd")) {
        board_.write("door.cfg", door_cfg(keywords));
        board_.write("node1/tribbs.sys", dropfile);
        before_ = board_.files();
    }
    CallerRun call(const std::vector<CallerStep>& script,
                   CallerLine line = CallerLine::socket) const {
        return caller_.run({"C:\\DOOR.CFG"}, script, line);
    }
    // The files after a run that wrote nothing.
    void expect_files_unchanged() const { EXPECT_EQ(board_.files(), before_); }

    DemoBoard board_;
    ScriptedCaller caller_;
    Files before_;
};

}  // namespace verify_testing
