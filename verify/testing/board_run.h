// Fixture of the program's process tests: the real doorward on a board made
// with doorward-data, a scripted caller on its line, and the board's files as
// they were when the door was configured.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "door/testing/process.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/scripted_caller.h"

namespace verify_testing {

// A user without privileges, for a door that must meet the files' modes.
struct Unprivileged {
    uid_t uid = 0;
    gid_t gid = 0;
};

// `nobody` when the test runs as root (who may drop to it) or as nobody
// already; none otherwise.
inline std::optional<Unprivileged> unprivileged_user() {
    constexpr uid_t kNobody = 65534;
    const passwd* entry = getpwnam("nobody");
    const Unprivileged nobody = entry != nullptr ? Unprivileged{entry->pw_uid, entry->pw_gid}
                                                 : Unprivileged{kNobody, kNobody};
    if (geteuid() == 0 || geteuid() == nobody.uid) return nobody;
    return std::nullopt;
}

// Every folder and file under `top` (itself included) given `folders` and
// `files` as their modes.
inline void set_modes(const fs::path& top, fs::perms folders, fs::perms files) {
    fs::permissions(top, folders);
    for (const auto& entry : fs::recursive_directory_iterator(top))
        fs::permissions(entry.path(), entry.is_directory() ? folders : files);
}

// Every folder and file under `top` (itself included) made `user`'s own.
inline bool hand_over(const fs::path& top, const Unprivileged& user) {
    bool all = lchown(top.c_str(), user.uid, user.gid) == 0;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        all = lchown(entry.path().c_str(), user.uid, user.gid) == 0 && all;
    return all;
}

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
    // A node of another BBS family: its configuration with `keywords` and the
    // GAP drop file DOOR.SYS of Jane Doe on COM1.
    void configure_gap(const std::string& keywords) {
        board_.write("door.cfg", door_cfg(keywords, "GAP"));
        board_.write("node1/door.sys", door_testing::text_lines(36, {{1, "COM1:"},
                                                                     {2, "38400"},
                                                                     {10, "Jane Doe"},
                                                                     {15, "30"},
                                                                     {19, "45"},
                                                                     {20, "GR"},
                                                                     {36, "Jd"}}));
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
