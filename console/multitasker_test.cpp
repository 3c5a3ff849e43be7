/*
 * Runs detection and release against a fake machine whose configuration decides what the interrupt
 * calls answer. Detection cases check which kind mt_detect settles on, while release cases detect
 * first, then record the interrupts one mt_release makes and measure the host's waits. The
 * remaining tests set mt_kind by hand to reach the paths that don't depend on detection. Because
 * mt_kind is a global shared by the tests, each one sets it or runs mt_detect before relying on
 * it.
 */
#include "console/multitasker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/testing/fake_host.h"

namespace {

using pc::MachineConfig;
using pc::testing::TestMachine;

struct DetectCase {
    const char* name;
    bool desqview;
    uint8_t windows_answer;
    uint8_t dos_major, dos_minor;
    MultitaskerKind expected;
};

MachineConfig config_of(const DetectCase& c) {
    MachineConfig config;
    config.desqview = c.desqview;
    config.windows_answer = c.windows_answer;
    config.dos_major = c.dos_major;
    config.dos_minor = c.dos_minor;
    return config;
}

class MultitaskerDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(MultitaskerDetect, FindsTheFirstKindInOrder) {
    const DetectCase& c = GetParam();
    TestMachine machine(config_of(c));
    mt_kind = 0x7777;  // detection starts from nothing found
    EXPECT_EQ(mt_detect(), c.expected);
    // The global is checked besides the return value because mt_release chooses its routine from
    // mt_kind alone.
    EXPECT_EQ(mt_kind, c.expected);
}

// Rows with two environments at once pin the order of the tests: DESQview wins over Windows, and
// Windows over OS/2. The version rows pin the limits: 20.9 has a minor below 10 and gives
// MT_OS2_20, 20.10 gives MT_OS2_21, and 30.0 still passes the major test but has minor 0, so it is
// MT_OS2_20.
INSTANTIATE_TEST_SUITE_P(
    Environments, MultitaskerDetect,
    ::testing::Values(DetectCase{"PlainDos", false, 0x00, 6, 22, MT_NONE},
                      DetectCase{"DesqView", true, 0x00, 6, 22, MT_DESQVIEW},
                      DetectCase{"DesqViewInsideWindows", true, 0x04, 6, 22, MT_DESQVIEW},
                      DetectCase{"DesqViewUnderOs2", true, 0x00, 20, 30, MT_DESQVIEW},
                      DetectCase{"Windows03", false, 0x03, 6, 22, MT_WINDOWS},
                      DetectCase{"Windows04", false, 0x04, 7, 10, MT_WINDOWS},
                      DetectCase{"Windows386TwoFF", false, 0xFF, 6, 22, MT_WINDOWS},
                      DetectCase{"WindowsAnswer80IsNone", false, 0x80, 6, 22, MT_NONE},
                      DetectCase{"WindowsAnswer01IsNone", false, 0x01, 6, 22, MT_NONE},
                      DetectCase{"WindowsAnswer02IsNone", false, 0x02, 6, 22, MT_NONE},
                      DetectCase{"WindowsBeforeOs2", false, 0x04, 20, 30, MT_WINDOWS},
                      DetectCase{"Os2Version2000", false, 0x00, 20, 0, MT_OS2_20},
                      DetectCase{"Os2Version2009", false, 0x00, 20, 9, MT_OS2_20},
                      DetectCase{"Os2Version2010", false, 0x00, 20, 10, MT_OS2_21},
                      DetectCase{"Os2Version2030", false, 0x00, 20, 30, MT_OS2_21},
                      DetectCase{"Version3000", false, 0x00, 30, 0, MT_OS2_20},
                      DetectCase{"Dos710IsNone", false, 0x80, 7, 10, MT_NONE},
                      DetectCase{"Dos1999IsNone", false, 0x00, 19, 99, MT_NONE}),
    [](const ::testing::TestParamInfo<DetectCase>& p) { return std::string(p.param.name); });

struct Call {
    uint8_t vector;
    uint16_t ax;
    friend bool operator==(const Call&, const Call&) = default;
};

// Records every call through one interrupt vector, then lets the machine's
// own service answer it (for the release calls: the host's idle wait).
class VectorTap {
  public:
    VectorTap(uint8_t vector, std::vector<Call>& calls)
        : vector_(vector), service_(pc::getvect(vector)) {
        // The handler captures `this` and the caller's vector by reference, so the tap must stay
        // at one address, hence no copying, and `calls` must outlive it.
        tap_ = pc::install_code([this, &calls](pc::Regs& r) {
            calls.push_back(Call{vector_, r.ax});
            // The original service goes back in before the call is passed on; otherwise pc::intr
            // would enter this handler again without end. The tap is then set again so that the
            // next call is recorded too.
            pc::setvect(vector_, service_);
            pc::intr(vector_, r);
            pc::setvect(vector_, tap_);
        });
        pc::setvect(vector_, tap_);
    }
    VectorTap(const VectorTap&) = delete;
    VectorTap& operator=(const VectorTap&) = delete;
    ~VectorTap() { pc::setvect(vector_, service_); }

  private:
    uint8_t vector_;
    pc::FarPtr service_;
    pc::FarPtr tap_;
};

// The INT 15h and INT 2Fh calls a release makes.
struct ReleaseRecorder {
    // Declared ahead of the taps, so it is built before they refer to it and destroyed after they
    // have put their vectors back.
    std::vector<Call> calls;
    VectorTap system{pc::kIntSystem, calls};
    VectorTap multiplex{pc::kIntMultiplex, calls};
};

struct ReleaseCase {
    const char* name;
    DetectCase environment;
    std::vector<Call> calls;
};

class MultitaskerRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(MultitaskerRelease, GivesTheTimeSliceBackTheKindsWay) {
    const ReleaseCase& c = GetParam();
    TestMachine machine(config_of(c.environment));
    ASSERT_EQ(mt_detect(), c.environment.expected);
    // Created only after detection, whose own INT 2Fh call with AX = 1600h would otherwise appear
    // in the recorded list.
    ReleaseRecorder recorder;
    const uint64_t waits_before = machine.host().total_wait_calls();
    const uint64_t ms_before = machine.host().now_ms();

    pc::disable();  // the OS/2 idle call runs with interrupts enabled
    mt_release();

    EXPECT_EQ(recorder.calls, c.calls);
    // Every kind ends in one idle wait of the host: no processor time spent.
    EXPECT_EQ(machine.host().total_wait_calls(), waits_before + 1);
    EXPECT_GE(machine.host().now_ms(), ms_before + 20);
    if (c.environment.expected == MT_OS2_21) {
        EXPECT_TRUE(pc::interrupts_enabled());
    }
    // Kinds other than OS/2 2.1 don't enable interrupts in their release routine, so the test
    // undoes its own disable.
    pc::enable();
}

// OS/2 2.1 expects an empty list because its idle call goes through neither tapped vector; the
// wait count and the interrupt flag tell that it ran. The inner names stay empty since only the
// outer one names the test.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MultitaskerRelease,
    ::testing::Values(
        ReleaseCase{"None", {"", false, 0x00, 6, 22, MT_NONE}, {}},
        ReleaseCase{"DesqView",
                    {"", true, 0x00, 6, 22, MT_DESQVIEW},
                    {Call{0x15, 0x101A}, Call{0x15, 0x1000}, Call{0x15, 0x1025}}},
        ReleaseCase{"Windows", {"", false, 0x04, 6, 22, MT_WINDOWS}, {Call{0x2F, 0x1680}}},
        ReleaseCase{"Os2Version20", {"", false, 0x00, 20, 0, MT_OS2_20}, {Call{0x2F, 0x1680}}},
        ReleaseCase{"Os2Version21", {"", false, 0x00, 20, 30, MT_OS2_21}, {}}),
    [](const ::testing::TestParamInfo<ReleaseCase>& p) { return std::string(p.param.name); });

TEST(MultitaskerReleaseBeforeDetect, IsThePlainIdleWait) {
    // Even in a Windows DOS box: until detection has run nothing is known.
    MachineConfig config;
    config.windows_answer = 0x04;
    TestMachine machine(config);
    mt_kind = MT_NONE;
    ReleaseRecorder recorder;
    mt_release();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(machine.host().total_wait_calls(), 1u);
}

TEST(MultitaskerReleaseBeforeDetect, ReturnsAtOnceWhenInputIsWaiting) {
    TestMachine machine;
    mt_kind = MT_NONE;
    // The key is queued before the release, so the idle wait ends without advancing the clock from
    // 0.
    machine.host().push_key(pc::BiosKey{'x', 0x2D});
    mt_release();
    EXPECT_EQ(machine.host().now_ms(), 0u);
}

TEST(MultitaskerReleaseUnknownKind, CountsAsNone) {
    TestMachine machine;
    // 99 is beyond the five release routines, so mt_release falls back to index 0, the plain idle
    // wait, instead of reading past the table.
    mt_kind = 99;
    ReleaseRecorder recorder;
    mt_release();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(machine.host().total_wait_calls(), 1u);
}

}  // namespace
