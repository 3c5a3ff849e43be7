#include "pc/dos_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "pc/dos_path.h"
#include "pc/testing/dos_drive.h"

namespace {

using pc::testing::DriveC;

using DosPathTest = DriveC;

TEST_F(DosPathTest, FindsEachComponentWithoutRegardToCase) {
    write_host("tribbs/mwork/users.dat", "x");
    write_host("tribbs/MixedCase.Txt", "x");
    struct Case {
        const char* dos;
        std::string host;
    };
    const Case cases[] = {
        {"C:\\TRIBBS\\MWORK\\USERS.DAT", root_ + "/tribbs/mwork/users.dat"},
        {"c:/tribbs/MWORK\\users.DAT", root_ + "/tribbs/mwork/users.dat"},
        {"\\TRIBBS\\MIXEDCASE.TXT", root_ + "/tribbs/MixedCase.Txt"},
        {"C:\\TRIBBS\\\\MWORK\\.\\USERS.DAT", root_ + "/tribbs/mwork/users.dat"},
        {"C:\\TRIBBS\\MWORK\\..\\MIXEDCASE.TXT", root_ + "/tribbs/MixedCase.Txt"},
        {"C:\\..\\..\\TRIBBS", root_ + "/tribbs"},
        // A file about to be created keeps the name as written.
        {"C:\\TRIBBS\\MWORK\\M0001.HDR", root_ + "/tribbs/mwork/M0001.HDR"},
        {"C:\\NOWHERE\\FILE.DAT", root_ + "/NOWHERE/FILE.DAT"},
        {"C:\\", root_},
    };
    for (const Case& c : cases) EXPECT_EQ(map(c.dos), c.host) << c.dos;
}

TEST_F(DosPathTest, PrefersTheExactNameAndOtherwiseTheFirstInByteOrder) {
    write_host("dir/data.dat", "lower");
    write_host("dir/DATA.DAT", "upper");
    write_host("dir/Data.dat", "mixed");
    EXPECT_EQ(map("C:\\DIR\\data.dat"), root_ + "/dir/data.dat");
    EXPECT_EQ(map("C:\\DIR\\Data.dat"), root_ + "/dir/Data.dat");
    EXPECT_EQ(map("C:\\DIR\\dAtA.dAt"), root_ + "/dir/DATA.DAT");
}

TEST_F(DosPathTest, DriveLettersAndRelativePaths) {
    setenv("DOORWARD_DRIVE_D", (root_ + "/").c_str(), 1);
    write_host("node/door.sys", "x");
    EXPECT_EQ(map("D:\\NODE\\DOOR.SYS"), root_ + "/node/door.sys");
    EXPECT_EQ(map("d:NODE\\DOOR.SYS"), root_ + "/node/door.sys");
    unsetenv("DOORWARD_DRIVE_D");
    EXPECT_EQ(map("E:\\X.DAT"), "/X.DAT");  // a drive without a setting is the root
    EXPECT_EQ(map("NOTHERE.CFG"), "./NOTHERE.CFG");

    char host[64];
    EXPECT_EQ(pc::map_dos_path("1:\\X", host, sizeof host), pc::PathMapping::bad_drive);
    EXPECT_STREQ(host, "");
}

TEST_F(DosPathTest, AHostPathThatDoesNotFitIsRefused) {
    const std::string expected = root_ + "/ABC";
    std::string host(expected.size() + 1, '?');
    EXPECT_EQ(pc::map_dos_path("C:\\ABC", host.data(), expected.size() + 1), pc::PathMapping::ok);
    EXPECT_EQ(std::string(host.c_str()), expected);
    EXPECT_EQ(pc::map_dos_path("C:\\ABC", host.data(), expected.size()), pc::PathMapping::too_long);
    EXPECT_STREQ(host.c_str(), "");
}

using DosFileTest = DriveC;

TEST_F(DosFileTest, MissingFileOrFolderIsEnoentWithTheDosReason) {
    write_host("bbs/present.dat", "");
    errno = 0;
    EXPECT_EQ(pc::dos_fopen("C:\\BBS\\ABSENT.DAT", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pc::dos_last_error(), pc::DosError::file_not_found);

    EXPECT_EQ(pc::dos_fopen("C:\\NOFOLDER\\ABSENT.DAT", "r+b"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pc::dos_last_error(), pc::DosError::path_not_found);

    EXPECT_EQ(pc::dos_fopen("C:\\BBS\\PRESENT.DAT\\X", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(pc::dos_fopen("C:\\BBS", "rb"), nullptr);  // a folder is no file
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(pc::dos_last_error(), pc::DosError::access_denied);

    EXPECT_EQ(pc::dos_fopen("C:\\BBS\\PRESENT.DAT", "x"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(DosFileTest, TextModeTakesCrLfAndLfAsNewlineAndStopsAtCtrlZ) {
    write_host("drop/door.sys",
               "COM1:\r\n2400\nA\rB\r\n\r\nlast\x1A"
               "after");
    pc::DosFile* file = pc::dos_fopen("C:\\DROP\\DOOR.SYS", "r");
    ASSERT_NE(file, nullptr);
    char line[32];
    const char* expected[] = {"COM1:\n", "2400\n", "A\rB\n", "\n", "last"};
    for (const char* want : expected) {
        ASSERT_NE(pc::dos_fgets(line, sizeof line, file), nullptr);
        EXPECT_STREQ(line, want);
    }
    EXPECT_EQ(pc::dos_fgets(line, sizeof line, file), nullptr);
    EXPECT_EQ(pc::dos_fgetc(file), EOF);
    EXPECT_TRUE(pc::dos_feof(file));
    EXPECT_EQ(pc::dos_fclose(file), 0);
}

TEST_F(DosFileTest, FgetsCutsLongLinesAndFgetcReadsCharacters) {
    write_host("a.txt", "abcdef\r\nx");
    pc::DosFile* file = pc::dos_fopen("C:\\A.TXT", "rt");
    ASSERT_NE(file, nullptr);
    char line[4];
    ASSERT_NE(pc::dos_fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(pc::dos_fgetc(file), 'd');
    ASSERT_NE(pc::dos_fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "ef\n");
    EXPECT_FALSE(pc::dos_feof(file));
    EXPECT_EQ(pc::dos_fgetc(file), 'x');
    EXPECT_EQ(pc::dos_fgetc(file), EOF);
    EXPECT_TRUE(pc::dos_feof(file));
    pc::dos_fclose(file);
}

TEST_F(DosFileTest, BinaryModeKeepsEveryByteAndSeeks) {
    pc::DosFile* file = pc::dos_fopen("C:\\DATA.BIN", "w+b");
    ASSERT_NE(file, nullptr);
    const char bytes[] =
        "ab\r\ncd\x1A"
        "ef";
    EXPECT_EQ(pc::dos_fwrite(bytes, 1, sizeof bytes - 1, file), sizeof bytes - 1);
    EXPECT_EQ(pc::dos_ftell(file), 9);
    EXPECT_EQ(pc::dos_fseek(file, 2, SEEK_SET), 0);
    char back[8] = {};
    EXPECT_EQ(pc::dos_fread(back, 7, 1, file), 1u);
    EXPECT_EQ(std::string(back, 7),
              "\r\ncd\x1A"
              "ef");
    EXPECT_EQ(pc::dos_fread(back, 1, 1, file), 0u);
    EXPECT_TRUE(pc::dos_feof(file));
    EXPECT_EQ(pc::dos_fseek(file, -1, SEEK_SET), -1);
    EXPECT_EQ(pc::dos_fclose(file), 0);
    EXPECT_EQ(read_host("DATA.BIN"), std::string(bytes, sizeof bytes - 1));
}

TEST_F(DosFileTest, TextModeWritesCrLf) {
    pc::DosFile* file = pc::dos_fopen("C:\\OUT.TXT", "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pc::dos_fwrite("one\ntwo\n", 1, 8, file), 8u);
    pc::dos_fclose(file);
    EXPECT_EQ(read_host("OUT.TXT"), "one\r\ntwo\r\n");
}

TEST_F(DosFileTest, AccessTellsWhetherAFileIsThere) {
    write_host("bbs/config.cfg", "x");
    EXPECT_EQ(pc::dos_access("C:\\BBS\\CONFIG.CFG", 0), 0);
    EXPECT_EQ(pc::dos_access("c:\\bbs\\config.cfg", 4), 0);
    EXPECT_EQ(pc::dos_access("C:\\BBS\\OTHER.CFG", 0), -1);
    EXPECT_EQ(pc::dos_access("C:\\NONE\\CONFIG.CFG", 0), -1);
}

struct SharingCase {
    const char* first_mode;
    int first_share;
    const char* second_mode;
    int second_share;
    bool second_opens;
};

class DosSharingTest : public DriveC, public ::testing::WithParamInterface<SharingCase> {};

// Two opens in one program are held to the sharing rules as two nodes are.
TEST_P(DosSharingTest, SecondOpenFollowsTheSharingRules) {
    const SharingCase& c = GetParam();
    write_host("file.dat", "0123456789");
    pc::DosFile* first = pc::dos_fsopen("C:\\FILE.DAT", c.first_mode, c.first_share);
    ASSERT_NE(first, nullptr);
    errno = 0;
    pc::DosFile* second = pc::dos_fsopen("C:\\FILE.DAT", c.second_mode, c.second_share);
    EXPECT_EQ(second != nullptr, c.second_opens);
    if (second == nullptr) {
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(pc::dos_last_error(), pc::DosError::sharing_violation);
        EXPECT_EQ(read_host("file.dat"), "0123456789");  // a refused "w" truncates nothing
    } else {
        pc::dos_fclose(second);
    }
    pc::dos_fclose(first);
    // Once the first is closed the second always opens.
    second = pc::dos_fsopen("C:\\FILE.DAT", c.second_mode, c.second_share);
    ASSERT_NE(second, nullptr);
    pc::dos_fclose(second);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DosSharingTest,
    ::testing::Values(SharingCase{"r", pc::kShareDenyWrite, "r+b", pc::kShareDenyNone, false},
                      SharingCase{"r", pc::kShareDenyWrite, "w+b", pc::kShareDenyNone, false},
                      SharingCase{"r", pc::kShareDenyWrite, "rb", pc::kShareDenyNone, true},
                      SharingCase{"r", pc::kShareDenyWrite, "r", pc::kShareDenyWrite, true},
                      SharingCase{"r+b", pc::kShareDenyNone, "r", pc::kShareDenyWrite, false},
                      SharingCase{"r+b", pc::kShareDenyNone, "r+b", pc::kShareDenyNone, true},
                      SharingCase{"rb", pc::kShareDenyNone, "r", pc::kShareDenyWrite, true},
                      SharingCase{"rb", pc::kShareDenyAll, "rb", pc::kShareDenyNone, false},
                      SharingCase{"rb", pc::kShareDenyNone, "rb", pc::kShareDenyAll, false},
                      SharingCase{"r+b", pc::kShareDenyRead, "rb", pc::kShareDenyNone, false},
                      SharingCase{"r+b", pc::kShareDenyRead, "ab", pc::kShareDenyNone, true},
                      SharingCase{"rb", pc::kShareCompat, "r+b", pc::kShareCompat, true}));

}  // namespace
