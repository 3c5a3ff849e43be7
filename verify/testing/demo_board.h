// A TriBBS board for the program's process tests and benchmarks, made with
// the real doorward-data tool on a temporary drive C: the sysop (record 1)
// and three callers, two conferences, a door configuration and a drop file.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "door/testing/door_fixture.h"
#include "door/testing/process.h"
#include "pc/testing/host_file.h"

namespace verify_testing {

namespace fs = std::filesystem;

struct BoardUser {
    const char* name;
    const char* alias;
    const char* phone;
    const char* birthdate;
    int level;
};

// Records 1 to 4 of USERS.DAT, in this order.
inline const BoardUser kBoardUsers[] = {
    {"Sam Sysop", "Sysop", "555-000-0000", "01/01/60", 255},
    {"Jane Doe", "Jd", "555-123-4567", "04/04/70", 30},
    {"John Smith", "Smitty", "5551234567", "12/31/65", 50},
    {"Lou Level", "Lou", "555-999-0000", "02/02/80", 5},
};

// The door's configuration: the six fixed lines, NODE1= and `keywords`.
inline std::string door_cfg(const std::string& keywords, const std::string& bbs_type = "TRIBBS") {
    return bbs_type + "\r\nC:\\NODE1\r\nThe Board\r\nSam Sysop\r\n0\r\n\r\nNODE1=C:\\TRIBBS\r\n" +
           keywords;
}

// TRIBBS.SYS of a remote caller on COM1 with ANSI.
inline std::string tribbs_sys(const std::string& name, int level, const std::string& alias,
                              int minutes = 45) {
    return door_testing::text_lines(19, {{2, name},
                                         {4, std::to_string(level)},
                                         {6, "Y"},
                                         {7, std::to_string(minutes)},
                                         {11, "1"},
                                         {12, "1"},
                                         {13, "38400"},
                                         {19, alias}});
}

class DemoBoard {
  public:
    // `tool` is doorward-data.
    explicit DemoBoard(const std::string& tool) {
        char pattern[] = "/tmp/doorward-board-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        const std::string tree = (root_ / "tribbs").string();
        ok_ = run(tool, {"new", tree, "--conferences", "2", "--sysop", "Sam Sysop"});
        for (const BoardUser& user : kBoardUsers) {
            ok_ = ok_ && run(tool, {"adduser", tree, "--name", user.name, "--alias", user.alias,
                                    "--phone", user.phone, "--birthdate", user.birthdate, "--level",
                                    std::to_string(user.level)});
        }
    }
    // A program the test started may still be removing a file of its own
    // there (socat its pty links): what goes meanwhile is gone already.
    ~DemoBoard() {
        std::error_code error;
        for (int attempt = 0; attempt < kRemoveAttempts && !root_.empty(); ++attempt) {
            fs::remove_all(root_, error);
            if (!error) break;
        }
    }
    DemoBoard(const DemoBoard&) = delete;
    DemoBoard& operator=(const DemoBoard&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] const fs::path& root() const { return root_; }
    [[nodiscard]] std::string drive_c() const { return "DOORWARD_DRIVE_C=" + root_.string(); }

    void write(const std::string& relative, const std::string& bytes) const {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    [[nodiscard]] std::string read(const std::string& relative) const {
        return pc::testing::host_file_bytes(root_ / relative);
    }
    [[nodiscard]] bool exists(const std::string& relative) const {
        return fs::exists(root_ / relative);
    }
    // Node `node`'s door configuration C:\DOORn.CFG (`keywords` after the
    // fixed lines, its drop-file folder C:\NODEn) and its TRIBBS.SYS.
    void write_node(int node, const std::string& keywords, const std::string& dropfile) const {
        std::string cfg = door_cfg(keywords);
        cfg.replace(cfg.find("C:\\NODE1"), 8, "C:\\NODE" + std::to_string(node));
        write("door" + std::to_string(node) + ".cfg", cfg);
        write("node" + std::to_string(node) + "/tribbs.sys", dropfile);
    }

    // Every file of the tree, by its path under the drive.
    [[nodiscard]] std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "tribbs")) {
            if (entry.is_regular_file())
                all[fs::relative(entry.path(), root_).string()] =
                    read(fs::relative(entry.path(), root_).string());
        }
        return all;
    }

  private:
    static constexpr int kRemoveAttempts = 10;
    static bool run(const std::string& tool, const std::vector<std::string>& args) {
        return door_testing::run_program(tool, args, {}).exit_code == 0;
    }

    fs::path root_;
    bool ok_ = false;
};

}  // namespace verify_testing
