// The code question's test of an answer on the test machine's clock: the
// window of one step either side, each code once, what the caller's line
// records, and the users file's problems; codes computed independently of
// the library the door uses (RFC 6238).
#include "verify/otp_question.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/shared_access.h"
#include "pc/text.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/run_status.h"
#include "verify/testing/rfc6238.h"
#include "verify/testing/verify_fixture.h"

namespace {

using verify_testing::hex_of;
using verify_testing::totp_code;
using verify_testing::VerifyTest;

const std::vector<uint8_t> kRfcSecret = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                                         '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};

TEST(Rfc6238, TheTestsOwnComputationGivesTheRfcsCodes) {
    // RFC 6238, appendix B (SHA-1), the last six of the eight digits.
    const struct {
        int64_t time;
        const char* code;
    } vectors[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                   {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    for (const auto& v : vectors) EXPECT_EQ(totp_code(kRfcSecret, v.time), v.code) << v.time;
}

pc::LocalTime utc_time(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_wday,
            parts.tm_hour,        parts.tm_min,     parts.tm_sec,  0};
}

class CodeQuestion : public VerifyTest {
  protected:
    static constexpr int64_t kNow = 1'799'066'281;  // 2027-01-04 12:38:01 UTC
    void SetUp() override {
        VerifyTest::SetUp();
        share_installed = 1;
        pc::copy_text(otp_file, "C:\\OTP.USR");
        caller_record = 2;
        at(kNow);
        write_users("HOTP/T30/6 2 - " + hex_of(kRfcSecret) + "\n");
    }
    // The test machine takes its local time as UTC.
    void at(int64_t seconds) { host_.set_local_time(utc_time(seconds)); }
    void write_users(const std::string& text) { write_host("otp.usr", text); }
    [[nodiscard]] std::string users() { return read_host("otp.usr"); }
    [[nodiscard]] static std::string code_at(int64_t seconds) {
        return totp_code(kRfcSecret, seconds);
    }
};

TEST_F(CodeQuestion, TheStepNowAndOneEarlyOrLatePassNoOtherDoes) {
    const struct {
        int64_t offset;
        bool passes;
    } cases[] = {{-90, false}, {-60, false}, {-30, true}, {0, true},
                 {29, true},   {30, true},   {60, false}, {3600, false}};
    const std::string fresh = users();
    for (const auto& c : cases) {
        write_users(fresh);
        EXPECT_EQ(code_answer_passes(code_at(kNow + c.offset).c_str(), ""), c.passes) << c.offset;
    }
    for (const char* malformed : {"", "28708", "2870822", "abcdef", "-12345"}) {
        write_users(fresh);
        EXPECT_FALSE(code_answer_passes(malformed, "")) << malformed;
        EXPECT_EQ(users(), fresh) << "a refused code writes nothing";
    }
}

// The line records the accepted code as the toolkit does: the step counted
// from the time field, the code, the local time.
TEST_F(CodeQuestion, AnAcceptedCodeIsRecordedInTheCallersLine) {
    ASSERT_TRUE(code_answer_passes(code_at(kNow + 30).c_str(), ""));
    EXPECT_EQ(users(), "HOTP/T30/6\t2\t-\t" + hex_of(kRfcSecret) + "\t1\t" + code_at(kNow + 30) +
                           "\t2027-01-04T12:38:01L\n");
}

// A code is taken once: after it, no code of its step or an earlier one
// passes, on this node or any other reading the same file.
TEST_F(CodeQuestion, EachCodePassesOnceAndNoEarlierOneAfterIt) {
    ASSERT_TRUE(code_answer_passes(code_at(kNow).c_str(), ""));
    EXPECT_FALSE(code_answer_passes(code_at(kNow).c_str(), "")) << "replayed";
    EXPECT_FALSE(code_answer_passes(code_at(kNow - 30).c_str(), "")) << "an earlier step";
    EXPECT_TRUE(code_answer_passes(code_at(kNow + 30).c_str(), "")) << "the next step";
    at(kNow + 30);
    EXPECT_FALSE(code_answer_passes(code_at(kNow + 30).c_str(), "")) << "its step came";
    EXPECT_FALSE(code_answer_passes(code_at(kNow).c_str(), ""));
    at(kNow + 60);
    EXPECT_TRUE(code_answer_passes(code_at(kNow + 60).c_str(), ""));
}

// A line the toolkit wrote (a time field of its own form): its last step
// counts; a line whose time cannot be read refuses its last code only.
TEST_F(CodeQuestion, TheLastStepOfALineTheToolkitWroteCounts) {
    const std::string head = "HOTP/T30/6\t2\t-\t" + hex_of(kRfcSecret) + "\t";
    write_users(head + "1\t" + code_at(kNow + 30) + "\t2027-01-04T12:38:01L\n");
    EXPECT_FALSE(code_answer_passes(code_at(kNow + 30).c_str(), ""));
    EXPECT_FALSE(code_answer_passes(code_at(kNow).c_str(), ""));
    write_users(head + "0\t" + code_at(kNow) + "\tsometime\n");
    EXPECT_FALSE(code_answer_passes(code_at(kNow).c_str(), ""));
    EXPECT_TRUE(code_answer_passes(code_at(kNow + 30).c_str(), ""));
}

TEST_F(CodeQuestion, WhoIsAskedAndWhatIsAProblem) {
    const struct {
        const char* name;
        const char* users;  // null: no file
        CodeAsked asked;
        RunStatus status;
    } cases[] = {
        {"a line", "HOTP/T30/6 2 - 3132\n", CodeAsked::yes, STATUS_OK},
        {"no line", "HOTP/T30/6 3 - 3132\n", CodeAsked::no, STATUS_OK},
        {"no file", nullptr, CodeAsked::no, STATUS_OK},
        {"a counter-based line", "HOTP 2 - 3132\n", CodeAsked::no, STATUS_CONFIG_PROBLEM},
        {"a key that is no hexadecimal", "HOTP/T30/6 2 - 31x2\n", CodeAsked::no,
         STATUS_CONFIG_PROBLEM},
    };
    for (const auto& c : cases) {
        run_status = STATUS_OK;
        std::filesystem::remove(std::filesystem::path(root_) / "otp.usr");
        if (c.users != nullptr) write_users(c.users);
        EXPECT_EQ(code_asked_of_caller(), c.asked) << c.name;
        EXPECT_EQ(run_status, c.status) << c.name;
    }
    run_status = STATUS_OK;
    otp_file[0] = '\0';
    EXPECT_EQ(code_asked_of_caller(), CodeAsked::no) << "no OTP=";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_) / "OTP.USR"));

    // A file that cannot be read lets the picked caller not through.
    pc::copy_text(otp_file, "C:\\OTP.USR");
    std::filesystem::remove(std::filesystem::path(root_) / "otp.usr");
    std::filesystem::create_directory(std::filesystem::path(root_) / "otp.usr");
    EXPECT_EQ(code_asked_of_caller(), CodeAsked::no);
    EXPECT_EQ(run_status, STATUS_CONFIG_PROBLEM);
    EXPECT_NE(console().find("The one-time-code users file C:\\OTP.USR: is a directory; the "
                             "caller cannot be let through.\n"),
              std::string::npos)
        << console();
}

}  // namespace
