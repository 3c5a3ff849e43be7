// The bytes of a host file, for tests that compare what a program wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pc::testing {

// All of the file, read in blocks (the name indexes are 4 MiB each); empty
// when it cannot be read.
inline std::string host_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

}  // namespace pc::testing
