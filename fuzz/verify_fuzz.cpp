// Fuzzes the program's two readers of outside input: the input mask over
// arbitrary caller keys, and the configuration file over arbitrary files.
//
// The first input byte picks what the rest is:
//   0  a mask and keys: the next byte's low 5 bits give the mask length, its
//      bit 5 stores the literals, bit 6 uses the phone mask and bit 7 the
//      birthdate mask instead; then the mask, then one key a byte (a byte
//      of FFh makes the next byte an extended key, 256 + that byte);
//   1  the configuration file, read from drive C (a temporary folder).
// Each run checks:
// - the answer is terminated within its 129 bytes;
// - through the phone or birthdate mask, the answer is a prefix of the
//   mask's shape (a digit at each digit place, each literal in its place);
// - the configuration leaves bbs_dir, strike_file, otp_file and line_buffer
//   terminated, OTPENROL= a yes or a no, and the run status either STATUS_OK
//   or STATUS_CONFIG_PROBLEM.
// ASan and UBSan catch any read or write past a buffer on the way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"
#include "bbsdata/shared_access.h"
#include "door/session.h"
#include "fuzz/scratch_drive.h"
#include "verify/config.h"
#include "verify/mask.h"
#include "verify/run.h"

namespace {

constexpr uint8_t kMaskMode = 0;
constexpr uint8_t kConfigMode = 1;
constexpr uint8_t kStoreLiterals = 0x20;
constexpr uint8_t kPhoneMask = 0x40;
constexpr uint8_t kBirthdateMask = 0x80;
constexpr uint8_t kExtendedKeyPrefix = 0xFF;

fuzz_support::ScratchDrive* drive = nullptr;

void fail(const char* what) {
    std::fprintf(stderr, "verify_fuzz: %s\n", what);
    std::abort();
}

class NoEcho : public MaskEcho {
  public:
    void put(int) override {}
    void color(int, int) override {}
};

void check_shape(const char* mask, const char* answer) {
    const size_t length = std::strlen(answer);
    if (length > std::strlen(mask)) fail("the answer outgrew its mask");
    for (size_t i = 0; i < length; ++i) {
        const bool digit_place = mask[i] == '9';
        if (digit_place ? (answer[i] < '0' || answer[i] > '9') : answer[i] != mask[i]) {
            fail("the answer does not follow its mask");
        }
    }
}

void fuzz_mask(std::string_view rest) {
    if (rest.empty()) return;
    const auto flags = static_cast<uint8_t>(rest[0]);
    rest.remove_prefix(1);
    std::string mask;
    if ((flags & kPhoneMask) != 0) {
        mask = "999-999-9999";
    } else if ((flags & kBirthdateMask) != 0) {
        mask = "99/99/99";
    } else {
        mask = std::string(rest.substr(0, flags & 0x1F));
        rest.remove_prefix(mask.size());
        mask = mask.c_str();  // up to an embedded NUL, as the C text it is
    }
    char answer[kAnswerSize];
    std::memset(answer, 'x', sizeof answer);
    NoEcho echo;
    MaskedField field(mask.c_str(), answer, sizeof answer, (flags & kStoreLiterals) != 0, echo);
    field.begin();
    for (size_t i = 0; i < rest.size(); ++i) {
        int key = static_cast<uint8_t>(rest[i]);
        if (key == kExtendedKeyPrefix && i + 1 < rest.size())
            key = 256 + static_cast<uint8_t>(rest[++i]);
        if (field.take_key(key)) break;
    }
    field.end();
    if (strnlen(answer, sizeof answer) >= sizeof answer) fail("the answer lost its terminator");
    if ((flags & (kPhoneMask | kBirthdateMask)) != 0 && (flags & kStoreLiterals) != 0) {
        check_shape(mask.c_str(), answer);
    }
}

void fuzz_config(std::string_view rest) {
    fuzz_support::write_drive_file(*drive, "DOOR.CFG", rest);

    read_config("C:\\DOOR.CFG");
    if (strnlen(bbs_dir, sizeof bbs_dir) >= sizeof bbs_dir) fail("bbs_dir lost its terminator");
    if (strnlen(strike_file, sizeof strike_file) >= sizeof strike_file)
        fail("strike_file lost its terminator");
    if (strnlen(otp_file, sizeof otp_file) >= sizeof otp_file) fail("otp_file lost its terminator");
    if (verify_config.otp_enrol != 0 && verify_config.otp_enrol != 1)
        fail("OTPENROL= is no yes/no");
    if (strnlen(line_buffer, sizeof line_buffer) >= sizeof line_buffer)
        fail("line_buffer lost its terminator");
    if (run_status != STATUS_OK && run_status != STATUS_CONFIG_PROBLEM)
        fail("a verdict from the configuration");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    drive = &fuzz_support::boot_on_scratch_drive("verify-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    door_reset();
    data_reset();
    verify_reset();
    drive->host->clear_console();
    if (data[0] == kMaskMode) fuzz_mask(rest);
    if (data[0] == kConfigMode) fuzz_config(rest);
    return 0;
}
