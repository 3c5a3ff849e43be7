// A fuzz target's drive C: a fresh folder, memory-backed when the host has
// /dev/shm (every run writes its files anew), removed with everything in it
// when the target ends; and the test machine booted on it.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "pc/testing/fake_host.h"

namespace fuzz_support {

struct ScratchDrive {
    std::string root;
    pc::testing::FakeHost* host = nullptr;
};

[[noreturn]] inline void scratch_drive_failed(const char* what) {
    std::fprintf(stderr, "scratch drive: %s\n", what);
    std::abort();
}

// Makes the folder (named after `target`) and boots a test machine without a
// display with drive C on it. Once per target.
inline ScratchDrive& boot_on_scratch_drive(const char* target) {
    static ScratchDrive drive;
    std::string shm_pattern = std::string("/dev/shm/doorward-") + target + "-XXXXXX";
    std::string tmp_pattern = std::string("/tmp/doorward-") + target + "-XXXXXX";
    const char* folder = mkdtemp(shm_pattern.data());
    if (folder == nullptr) folder = mkdtemp(tmp_pattern.data());
    if (folder == nullptr) scratch_drive_failed("cannot make the drive folder");
    drive.root = folder;
    std::atexit([] { std::filesystem::remove_all(drive.root); });
    drive.host = new pc::testing::FakeHost;
    drive.host->set_display(false);
    pc::boot(*drive.host, pc::testing::drive_c_on(drive.root));
    return drive;
}

// `bytes` as the file `name` in the drive's root folder.
inline void write_drive_file(const ScratchDrive& drive, const char* name, std::string_view bytes) {
    const std::string path = drive.root + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) scratch_drive_failed("cannot write a file");
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        scratch_drive_failed("short write");
    }
    std::fclose(file);
}

}  // namespace fuzz_support
