// include_rules ROOT: checks every source file under ROOT against the
// INCLUDE_RULES files of its folders; prints each broken rule and exits 1
// when there is one.
#include <cstdio>
#include <filesystem>

#include "checks/include_rules.h"

int main(int argc, char** argv) {
    if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
        std::fprintf(stderr, "usage: include_rules ROOT (the folder of the source tree)\n");
        return 2;
    }
    const std::vector<checks::Violation> violations = checks::check_include_rules(argv[1]);
    for (const checks::Violation& v : violations) {
        if (v.line > 0) {
            std::printf("%s:%d: %s\n", v.file.c_str(), v.line, v.problem.c_str());
        } else {
            std::printf("%s: %s\n", v.file.c_str(), v.problem.c_str());
        }
    }
    return violations.empty() ? 0 : 1;
}
