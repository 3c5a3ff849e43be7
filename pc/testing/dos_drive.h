// Test fixtures for DOS files on host files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pc/dos_path.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/host_file.h"

namespace pc::testing {

namespace fs = std::filesystem;

// Drive C of a test machine on a fresh temporary folder of its own: the
// fixture's machine boots with machine_config_, which maps it; a test that
// boots a machine of its own passes machine_config_ too.
class DriveC : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/doorward-dosfiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        machine_config_.host.set_drive('C', root_);
        boot(machine_.host(), machine_config_);
    }
    void TearDown() override { fs::remove_all(root_); }
    void write_host(const std::string& relative, const std::string& bytes) {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A FIFO at `relative`, which a reader opening it would wait on for a writer.
    void make_fifo(const std::string& relative) {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    }
    std::string read_host(const std::string& relative) {
        return host_file_bytes(fs::path(root_) / relative);
    }
    // The drive as the environment of a process on it names it.
    [[nodiscard]] std::string drive_c_setting() const { return "DOORWARD_DRIVE_C=" + root_; }
    std::string map(const char* dos_path) {
        char host[512];
        EXPECT_EQ(pc::map_dos_path(dos_path, host, sizeof host), pc::PathMapping::ok) << dos_path;
        return host;
    }
    std::string root_;
    MachineConfig machine_config_;
    TestMachine machine_;
};

}  // namespace pc::testing
