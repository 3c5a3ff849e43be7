// Test fixtures: a TriBBS tree on drive C (host folders in lower case, as a
// Linux BBS keeps them), a machine whose console also goes to standard
// error (so death tests can match the data layer's messages), and helpers
// that read and write records straight on the host files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/records.h"
#include "bbsdata/system.h"
#include "bbsdata/users.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/host_file.h"

namespace bbs_testing {

// What a test routes the data layer's reports to (data_error_hook,
// config_problem_hook): each formatted report appended to `reports`.
inline std::string reports;
inline void record_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void record_report(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    reports += text;
}

namespace fs = std::filesystem;

class ConsoleHost : public pc::testing::FakeHost {
  public:
    void write_console(std::string_view text) override {
        FakeHost::write_console(text);
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

// Its waits take real time, one real microsecond per `scale` machine ones,
// for tests against other processes that hold locks for real seconds.
class SleepingHost : public ConsoleHost {
  public:
    explicit SleepingHost(uint64_t scale = 1) : scale_(scale) {}
    void sleep_us(uint64_t us) override {
        advance_us(us);
        const uint64_t real_us = us / scale_;
        timespec pause{static_cast<time_t>(real_us / 1'000'000),
                       static_cast<long>(real_us % 1'000'000) * 1000};
        nanosleep(&pause, nullptr);
    }

  private:
    uint64_t scale_;
};

class BbsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/doorward-bbs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        machine_config_.host.set_drive('C', root_);
        fs::create_directories(fs::path(root_) / "tribbs" / "mwork");
        boot_machine();
        data_reset();
        std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "c:\\tribbs");
    }
    void TearDown() override {
        data_reset();
        fs::remove_all(root_);
    }
    virtual void boot_machine() {
        host_.set_display(false);
        pc::boot(host_, machine_config_);
    }

    [[nodiscard]] fs::path host_path(const std::string& relative) const {
        return fs::path(root_) / "tribbs" / relative;
    }
    void write_bytes(const std::string& relative, const std::string& bytes) {
        std::ofstream(host_path(relative), std::ios::binary | std::ios::trunc) << bytes;
    }
    [[nodiscard]] std::string read_bytes(const std::string& relative) const {
        return pc::testing::host_file_bytes(host_path(relative));
    }
    [[nodiscard]] bool host_exists(const std::string& relative) const {
        return fs::exists(host_path(relative));
    }
    [[nodiscard]] uintmax_t host_size(const std::string& relative) const {
        return fs::file_size(host_path(relative));
    }
    void resize(const std::string& relative, uintmax_t size) {
        if (!host_exists(relative)) write_bytes(relative, "");
        fs::resize_file(host_path(relative), size);
    }

    template <typename T>
    void put_record(const std::string& relative, int32_t n, const T& record) {
        if (!host_exists(relative)) write_bytes(relative, "");
        std::fstream out(host_path(relative), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(n - 1) * static_cast<std::streamoff>(sizeof(T)));
        out.write(reinterpret_cast<const char*>(&record), sizeof(T));
    }
    template <typename T>
    [[nodiscard]] T get_record(const std::string& relative, int32_t n) const {
        T record{};
        std::ifstream in(host_path(relative), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(n - 1) * static_cast<std::streamoff>(sizeof(T)));
        in.read(reinterpret_cast<char*>(&record), sizeof(T));
        EXPECT_TRUE(in.good()) << relative << " record " << n;
        return record;
    }
    template <typename T>
    [[nodiscard]] static std::string bytes_of(const T& record) {
        return std::string(reinterpret_cast<const char*>(&record), sizeof(T));
    }

    // The files a board starts with: the default system record, `conferences`
    // empty conference records, full-size empty indexes.
    void make_board(int conferences) {
        SYSDAT1DATA system;
        set_default_system_record(system);
        put_record("sysdat1.dat", 1, system);
        write_bytes("mwork/mconf.dat", "");
        for (int c = 1; c <= conferences; ++c) put_record("mwork/mconf.dat", c, MCONFDATA{});
        write_bytes("mwork/farea.dat", "");
        write_bytes("mwork/users.dat", "");
        write_bytes("mwork/users.spm", "");
        write_bytes("mwork/users.spf", "");
        resize("mwork/users.idx", uintmax_t{kIndexSlots} * sizeof(USERSINDEX));
        resize("mwork/alias.idx", uintmax_t{kIndexSlots} * sizeof(USERSINDEX));
    }
    void put_index(const std::string& relative, int32_t slot, const char* name,
                   uint32_t user_number) {
        USERSINDEX entry;
        std::snprintf(entry.index_name, sizeof entry.index_name, "%s", name);
        entry.user_number = user_number;
        put_record(relative, slot, entry);
    }
    // A user record and its name at its home slot in USERS.IDX (the slot
    // must be free), and its USERS.SPM records for `conferences`.
    void put_user(int32_t number, const char* name, int conferences,
                  const char* index = "mwork/users.idx") {
        USERSDATA user;
        std::snprintf(user.name, sizeof user.name, "%s", name);
        put_record("mwork/users.dat", number, user);
        put_index(index, home_slot(name), name, static_cast<uint32_t>(number));
        for (int c = 1; c <= conferences; ++c) {
            put_record("mwork/users.spm", (number - 1) * conferences + c, USERSSUPMESSAGES{});
        }
    }

    pc::MachineConfig machine_config_{};
    ConsoleHost host_;
    std::string root_;
};

}  // namespace bbs_testing
