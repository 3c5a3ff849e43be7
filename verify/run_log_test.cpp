// The log line as it reaches the file: one write, so that the lines of
// nodes ending at once never mix.
#include "verify/run_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "pc/testing/faulty_files.h"
#include "pc/text.h"
#include "verify/config.h"
#include "verify/testing/verify_fixture.h"

namespace {

using pc::testing::FileFault;

class RunLog : public verify_testing::VerifyTest {};

// Every write to the log after the first fails: a line that took two writes
// would be left half written and told as unwritten.
TEST_F(RunLog, EachLineIsOneWrite) {
    write_host("door.log", "earlier line\n");
    pc::copy_text(log_file, "C:\\DOOR.LOG");
    host_.files().inject(FileFault::failed_write(EIO).at_call(2).on("DOOR.LOG").always());
    const std::string line = run_log_line();
    run_log_write();
    EXPECT_EQ(console(), "");
    EXPECT_EQ(host_.files().faults_hit(), 0);
    const std::string written = read_host("door.log").substr(13);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    // The clock may have moved a second between the two compositions.
    EXPECT_EQ(written.substr(19), line.substr(19));
}

}  // namespace
