// The sysop's log line: one write, so that the lines of nodes ending at once
// never mix, and words that name the reason of every outcome the run records.
#include "verify/run_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "door/input.h"
#include "pc/machine.h"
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
    // These 13 bytes, line feed included, stand in the log beforehand, so the test also shows that
    // the new line is appended after them.
    write_host("door.log", "earlier line\n");
    pc::copy_text(log_file, "C:\\DOOR.LOG");
    host_.files().inject(FileFault::failed_write(EIO).at_call(2).on("DOOR.LOG").always());
    // Composed apart from the line that run_log_write builds for itself, to compare the two. Both
    // begin with a 19-character date and time, which the last check skips.
    const std::string line = run_log_line();
    run_log_write();
    // A failed append would be reported on the console, so silence here means the write went
    // through.
    EXPECT_EQ(console(), "");
    // Zero hits means no second write was even tried.
    EXPECT_EQ(host_.files().faults_hit(), 0);
    const std::string written = read_host("door.log").substr(13);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    // The clock may have moved a second between the two compositions.
    EXPECT_EQ(written.substr(19), line.substr(19));
}

// One row of the table: the state put into the run's globals and the words the line must then
// carry. Rows are filled by position, so the order of the fields matters.
struct Noted {
    const char* name;
    RunOutcome outcome = RunOutcome::unfinished;
    int wrong_answers = 0;
    // Any value but running makes outcome_text start from the end's words, whatever the outcome.
    DoorEnd end = DoorEnd::running;
    const char* question = nullptr;
    // Empty means nothing is noted. The test reads the first character, so neither this nor
    // machine_reason may be null.
    const char* problem = "";
    const char* machine_reason = "";
    const char* words;
};

const Noted kNoted[] = {
    {"Passed", RunOutcome::passed, 0, DoorEnd::running, nullptr, "", "", "passed"},
    {"PassedAfterOneWrongAnswer", RunOutcome::passed, 1, DoorEnd::running, nullptr, "", "",
     "passed after 1 wrong answer"},
    {"PassedAfterThreeWrongAnswers", RunOutcome::passed, 3, DoorEnd::running, nullptr, "", "",
     "passed after 3 wrong answers"},
    {"CarrierLost", RunOutcome::unfinished, 0, DoorEnd::carrier_lost, "the phone number", "", "",
     "carrier lost at the phone number"},
    {"HangupSignal", RunOutcome::unfinished, 0, DoorEnd::hangup_signal, "the birthdate", "", "",
     "carrier lost (hang-up signal from the BBS) at the birthdate"},
    {"ProblemReported", RunOutcome::unfinished, 0, DoorEnd::running, nullptr, "Unable to open: X",
     "", "problem: Unable to open: X"},
    {"MachinesReason", RunOutcome::unfinished, 0, DoorEnd::running, nullptr, "",
     "DOORWARD_COM1=fd:99: descriptor 99 is not open",
     "problem: DOORWARD_COM1=fd:99: descriptor 99 is not open"},
    {"TheFirstProblemHolds", RunOutcome::unfinished, 0, DoorEnd::running, nullptr,
     "Unable to open: X", "DOORWARD_COM1=fd:x: not a descriptor number",
     "problem: Unable to open: X"},
    {"ReasonWithControlBytes", RunOutcome::unfinished, 0, DoorEnd::running, nullptr, "",
     "DOORWARD_COM1=\x1b[2J: names no line", "problem: DOORWARD_COM1=\\x1B[2J: names no line"},
    {"NothingNoted", RunOutcome::unfinished, 0, DoorEnd::running, nullptr, "", "",
     "ended early: no reason noted"},
};

// GoogleTest prints a failing row through this; without it the row would appear as raw bytes.
void PrintTo(const Noted& c, std::ostream* os) {
    *os << c.name;
}

class RunLogWords : public verify_testing::VerifyTest,
                    public ::testing::WithParamInterface<Noted> {};

TEST_P(RunLogWords, EachOutcomeNamesItsReason) {
    const Noted& c = GetParam();
    run_record.outcome = c.outcome;
    run_record.wrong_answers = c.wrong_answers;
    run_record.question = c.question;
    if (c.problem[0] != '\0') note_run_problem(c.problem);
    if (c.machine_reason[0] != '\0') pc::note_end_reason(c.machine_reason);
    door_end = c.end;
    const std::string line = run_log_line();
    // The first colon followed by a space ends the level; the colons in the time have no space
    // after them.
    const size_t words = line.find(": ");
    ASSERT_NE(words, std::string::npos) << line;
    // The last " (" opens the seconds. Searching from the end matters because the HangupSignal
    // words hold a " (" of their own.
    EXPECT_EQ(line.substr(words + 2, line.rfind(" (") - words - 2), c.words) << line;
    // door_end is a global that run_log_reset leaves alone, so it is put back for whatever runs
    // next.
    door_end = DoorEnd::running;
}

// Row names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, RunLogWords, ::testing::ValuesIn(kNoted),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
