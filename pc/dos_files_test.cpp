/*
 * Checks DOS path mapping and the DOS file streams against host files kept under root_, the folder
 * that serves as drive C. Most tests put files there with write_host, act through DOS paths and
 * the pc::dos_ functions, then look at the result with read_host or std::filesystem. Since
 * write_host and read_host go past the open stream, they also play the part of another program
 * changing or watching the same file. Path tests come first, then tests of what a run remembers
 * about folders, then streams, injected host faults, sharing modes, secret files and renames. Host
 * faults are injected through machine_.host().files(), after the setup they must not disturb.
 */
#include "pc/dos_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/dos_path.h"
#include "pc/testing/dos_drive.h"
#include "pc/text.h"

namespace {

using pc::testing::DriveC;
namespace fs = std::filesystem;

using DosPathTest = DriveC;

// Each component is matched by itself, so one path may mix slashes, repeat a backslash or hold "."
// and "..". A ".." at the drive's root stays there: C:\..\..\TRIBBS still gives root_/tribbs. From
// the first component with no match on, the rest is kept as written, so NOWHERE/FILE.DAT stays in
// upper case.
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
    // The DOS path is streamed into the failure text because all the cases share this one line.
    for (const Case& c : cases) EXPECT_EQ(map(c.dos), c.host) << c.dos;
}

// Capitals sort before small letters in byte order, so the three names rank DATA.DAT, Data.dat,
// data.dat. A request for dAtA.dAt matches none exactly and takes the first of them, whatever
// order the host lists the folder in. The test needs a host file system that tells letter case
// apart, or the three writes would land in one file.
TEST_F(DosPathTest, PrefersTheExactNameAndOtherwiseTheFirstInByteOrder) {
    write_host("dir/data.dat", "lower");
    write_host("dir/DATA.DAT", "upper");
    write_host("dir/Data.dat", "mixed");
    EXPECT_EQ(map("C:\\DIR\\data.dat"), root_ + "/dir/data.dat");
    EXPECT_EQ(map("C:\\DIR\\Data.dat"), root_ + "/dir/Data.dat");
    EXPECT_EQ(map("C:\\DIR\\dAtA.dAt"), root_ + "/dir/DATA.DAT");
}

TEST_F(DosPathTest, DriveLettersAndRelativePaths) {
    // The drive's folder is set with a slash at its end, and the mapped path must still have a
    // single slash before "node". The setting is made in machine_config_, so the machine is booted
    // again to take it up.
    machine_config_.host.set_drive('D', root_ + "/");
    boot(machine_.host(), machine_config_);
    write_host("node/door.sys", "x");
    EXPECT_EQ(map("D:\\NODE\\DOOR.SYS"), root_ + "/node/door.sys");
    // With no backslash after the colon the path still starts at the drive's folder; no current
    // folder per drive comes into it.
    EXPECT_EQ(map("d:NODE\\DOOR.SYS"), root_ + "/node/door.sys");
    machine_config_.host.set_drive('D', "");
    boot(machine_.host(), machine_config_);
    EXPECT_EQ(map("E:\\X.DAT"), "/X.DAT");  // a drive without a setting is the root
    // With neither a drive nor a leading slash, the path is taken from the host's current folder,
    // hence the "./" in front.
    EXPECT_EQ(map("NOTHERE.CFG"), "./NOTHERE.CFG");

    // A digit is no drive letter. The refusal also empties the buffer, so a caller that misses the
    // result holds an empty string and not an old path.
    char host[64];
    EXPECT_EQ(pc::map_dos_path("1:\\X", host, sizeof host), pc::PathMapping::bad_drive);
    EXPECT_STREQ(host, "");
}

TEST_F(DosPathTest, ALeadingSlashIsAHostPathALeadingBackslashDriveC) {
    write_host("tribbs/mwork/users.dat", "x");
    // Upper-casing the host path's own folders shows that the search without regard to case starts
    // at the host's root, not at root_.
    std::string upper_root = root_;  // as the door upper-cases its configuration file name
    pc::upper_case(upper_root.data());
    struct Case {
        std::string dos;
        std::string host;
    };
    // The first character alone decides where a path starts. If root_ were /tmp/x, the last case
    // would be \tmp/x\TRIBBS, which starts on drive C and becomes /tmp/x/tmp/x/TRIBBS. Nothing of
    // that name exists below root_, so TRIBBS keeps its capitals.
    const Case cases[] = {
        {root_ + "/tribbs/mwork/users.dat", root_ + "/tribbs/mwork/users.dat"},
        {upper_root + "/TRIBBS\\MWORK\\USERS.DAT", root_ + "/tribbs/mwork/users.dat"},
        {"/../.." + root_ + "/tribbs", root_ + "/tribbs"},  // never above the host's root
        {"/", "/"},
        // Drive C is root_: a backslash starts there, a slash at the host's root.
        {"\\TRIBBS\\MWORK\\USERS.DAT", root_ + "/tribbs/mwork/users.dat"},
        {"\\" + root_.substr(1) + "\\TRIBBS", root_ + root_ + "/TRIBBS"},
    };
    for (const Case& c : cases) EXPECT_EQ(map(c.dos.c_str()), c.host) << c.dos;
}

// The size passed counts the closing NUL: a path of n characters fits in n + 1 bytes and is
// refused at n. A refused path is not cut short, since a shortened path could name another file;
// the buffer comes back empty.
TEST_F(DosPathTest, AHostPathThatDoesNotFitIsRefused) {
    const std::string expected = root_ + "/ABC";
    // Filled with question marks so that a missing NUL or an untouched buffer shows up in the
    // comparisons.
    std::string host(expected.size() + 1, '?');
    EXPECT_EQ(pc::map_dos_path("C:\\ABC", host.data(), expected.size() + 1), pc::PathMapping::ok);
    EXPECT_EQ(std::string(host.c_str()), expected);
    EXPECT_EQ(pc::map_dos_path("C:\\ABC", host.data(), expected.size()), pc::PathMapping::too_long);
    EXPECT_STREQ(host.c_str(), "");
}

// A run reads a folder once: what it found, and what the door made, is used
// again while it is still there.
class DosPathMemoryTest : public DriveC {
  protected:
    // A running count, so most tests save it before the step they measure and compare it
    // afterwards. What matters is whether it moved, not its value.
    [[nodiscard]] int folders_listed() { return machine_.host().files().folders_listed(); }
    // The whole text of the file at `dos_path`, or "(none)".
    std::string read_dos(const char* dos_path) {
        // A failed open gives "(none)", which an empty file, read as "", cannot be mistaken for.
        // The failed open is the last file call made, so a test can ask dos_last_error() about it
        // straight afterwards.
        pc::DosFile* file = pc::dos_fopen(dos_path, "rb");
        if (file == nullptr) return "(none)";
        // Zeroed and read one byte short of its size, so the text always ends in a NUL. Test files
        // must stay within 63 bytes and hold no NUL themselves.
        char text[64] = {};
        (void)pc::dos_fread(text, 1, sizeof text - 1, file);
        pc::dos_fclose(file);
        return text;
    }
    // Appends `text` to the file at `dos_path` ("a+b": made when missing).
    void append_dos(const char* dos_path, const std::string& text) {
        pc::DosFile* file = pc::dos_fopen(dos_path, "a+b");
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on
        // to its own checks.
        ASSERT_NE(file, nullptr) << dos_path;
        EXPECT_EQ(pc::dos_fwrite(text.data(), 1, text.size(), file), text.size());
        pc::dos_fclose(file);
    }
};

TEST_F(DosPathMemoryTest, AFolderIsReadOnceAndANameAsWrittenNotAtAll) {
    write_host("tribbs/mwork/users.dat", "users");
    write_host("tribbs/mwork/users.idx", "index");
    write_host("tribbs/mwork/MCONF.DAT", "conferences");
    EXPECT_EQ(read_dos("C:\\tribbs\\mwork\\users.dat"), "users");
    // The path matches the host's names letter for letter, so it opens directly and no folder has
    // to be searched.
    EXPECT_EQ(folders_listed(), 0);  // opened as written
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.DAT"), "users");
    // Taken after the first path that needed a search. How many folders that takes is left open,
    // so the check asks for at least one; the later reads of the same folders must add none, even
    // for files not asked for before.
    const int listed = folders_listed();
    EXPECT_GE(listed, 1);
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.IDX"), "index");
    EXPECT_EQ(read_dos("c:\\Tribbs\\Mwork\\Users.Dat"), "users");
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\mconf.dat"), "conferences");
    EXPECT_EQ(folders_listed(), listed);
    EXPECT_EQ(map("C:\\TRIBBS\\MWORK\\USERS.IDX"), root_ + "/tribbs/mwork/users.idx");
    EXPECT_EQ(folders_listed(), listed);
}

TEST_F(DosPathMemoryTest, ANameTheDoorMadeIsFoundInAnyCaseWithoutAFolderRead) {
    write_host("tribbs/mwork/users.dat", "users");
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.DAT"), "users");
    // The folder is already remembered here, and this name is not in it. Creating the file has to
    // add the name to what the run remembers, or the lower-case open further down would need
    // another folder read.
    pc::DosFile* made = pc::dos_fopen("C:\\TRIBBS\\MWORK\\M0001.HDR", "w+b");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(pc::dos_fwrite("header", 1, 6, made), 6u);
    pc::dos_fclose(made);
    EXPECT_EQ(read_host("tribbs/mwork/M0001.HDR"), "header");
    // Saved after the file is made, so the check covers just the lookup in another case and not
    // the cost of making it.
    const int listed = folders_listed();
    EXPECT_EQ(read_dos("c:\\tribbs\\mwork\\m0001.hdr"), "header");
    EXPECT_EQ(folders_listed(), listed);
    // Made again in another case: the same file, never a second one.
    append_dos("C:\\TRIBBS\\MWORK\\m0001.hdr", "+");
    EXPECT_EQ(read_host("tribbs/mwork/M0001.HDR"), "header+");
    // On a host that tells letter case apart, a second entry here would mean that the append had
    // made a new file and split the data between two names.
    EXPECT_FALSE(fs::exists(fs::path(root_) / "tribbs/mwork/m0001.hdr"));
}

TEST_F(DosPathMemoryTest, ANameMadeByAnotherNodeInAnotherCaseIsFoundNotMadeAgain) {
    write_host("tribbs/mwork/users.dat", "users");
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.DAT"), "users");
    // The remembered folder lacks this name, so memory alone would say the file is missing and
    // "a+b" would make M0002.HDR beside it. An open that may create a file therefore cannot rely
    // on a remembered absence.
    write_host("tribbs/mwork/m0002.hdr", "theirs");  // after the folder was read
    append_dos("C:\\TRIBBS\\MWORK\\M0002.HDR", "+ours");
    EXPECT_EQ(read_host("tribbs/mwork/m0002.hdr"), "theirs+ours");
    EXPECT_FALSE(fs::exists(fs::path(root_) / "tribbs/mwork/M0002.HDR"));
}

TEST_F(DosPathMemoryTest, AFolderRenamedOrRemovedBehindTheRunIsLookedUpAfresh) {
    write_host("tribbs/mwork/users.dat", "users");
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.DAT"), "users");

    // The file is the same but the remembered path to it is now wrong. The lookup must notice that
    // and search again rather than report a missing file.
    fs::rename(fs::path(root_) / "tribbs/mwork", fs::path(root_) / "tribbs/MWork");
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.DAT"), "users");
    EXPECT_EQ(map("C:\\TRIBBS\\MWORK\\USERS.DAT"), root_ + "/tribbs/MWork/users.dat");

    // Now the first folder itself is gone. The open reports path_not_found, and the mapping falls
    // back to the name as written, with no trace of the old spelling.
    fs::rename(fs::path(root_) / "tribbs", fs::path(root_) / "old");
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.DAT"), "(none)");
    EXPECT_EQ(pc::dos_last_error(), pc::DosError::path_not_found);
    EXPECT_EQ(map("C:\\TRIBBS\\MWORK\\USERS.DAT"), root_ + "/TRIBBS/MWORK/USERS.DAT");

    write_host("Tribbs/mwork/users.dat", "new tree");
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.DAT"), "new tree");
    // The folder stays and the file alone goes, so the DOS error changes from path_not_found to
    // file_not_found.
    fs::remove(fs::path(root_) / "Tribbs/mwork/users.dat");
    EXPECT_EQ(read_dos("C:\\TRIBBS\\MWORK\\USERS.DAT"), "(none)");
    EXPECT_EQ(pc::dos_last_error(), pc::DosError::file_not_found);
}

// Two entries of one name in different cases, the second made after the
// run read the folder: a path that names it exactly opens it; otherwise the
// run keeps to the folder as it read it.
TEST_F(DosPathMemoryTest, ASecondCaseMadeSinceIsOpenedWhenWrittenExactly) {
    write_host("dir/data.dat", "lower");
    EXPECT_EQ(read_dos("C:\\DIR\\DATA.DAT"), "lower");
    write_host("dir/DATA.DAT", "upper");
    EXPECT_EQ(read_dos("C:\\dir\\DATA.DAT"), "upper");
    EXPECT_EQ(read_dos("C:\\dir\\data.dat"), "lower");
    // DIR is not the folder's exact name, so the path as a whole cannot be opened as written and
    // the remembered folder decides. That was read when it held just data.dat, so "lower" comes
    // back even though DATA.DAT now exists. The path with "dir" two steps earlier matched exactly
    // and gave "upper".
    EXPECT_EQ(read_dos("C:\\DIR\\DATA.DAT"), "lower");
}

using DosFileTest = DriveC;

TEST_F(DosFileTest, MissingFileOrFolderIsEnoentWithTheDosReason) {
    write_host("bbs/present.dat", "");
    // Cleared first so that the ENOENT checked next must come from this open and not from an
    // earlier call.
    errno = 0;
    EXPECT_EQ(pc::dos_fopen("C:\\BBS\\ABSENT.DAT", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pc::dos_last_error(), pc::DosError::file_not_found);

    EXPECT_EQ(pc::dos_fopen("C:\\NOFOLDER\\ABSENT.DAT", "r+b"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pc::dos_last_error(), pc::DosError::path_not_found);

    // A file stands where a folder is needed. The caller sees the same ENOENT as for a missing
    // folder.
    EXPECT_EQ(pc::dos_fopen("C:\\BBS\\PRESENT.DAT\\X", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(pc::dos_fopen("C:\\BBS", "rb"), nullptr);  // a folder is no file
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(pc::dos_last_error(), pc::DosError::access_denied);

    // The file exists, so the refusal comes from the mode string: "x" is not an fopen mode by
    // itself.
    EXPECT_EQ(pc::dos_fopen("C:\\BBS\\PRESENT.DAT", "x"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(DosFileTest, TextModeTakesCrLfAndLfAsNewlineAndStopsAtCtrlZ) {
    // The literal is split after \x1A because a hex escape takes in as many hex digits as follow,
    // and the "af" of "after" would become part of it. The text covers CR LF, a bare LF, a lone CR
    // that stays an ordinary character, an empty line, and a last line ended by Ctrl-Z instead of
    // a newline.
    write_host("drop/door.sys",
               "COM1:\r\n2400\nA\rB\r\n\r\nlast\x1A"
               "after");
    pc::DosFile* file = pc::dos_fopen("C:\\DROP\\DOOR.SYS", "r");
    ASSERT_NE(file, nullptr);
    char line[32];
    const char* expected[] = {"COM1:\n", "2400\n", "A\rB\n", "\n", "last"};
    for (const char* want : expected) {
        ASSERT_NE(pc::dos_fgetline(line, sizeof line, file), nullptr);
        EXPECT_STREQ(line, want);
    }
    // Everything behind Ctrl-Z stays unread: the line read, the character read and the end-of-file
    // flag all agree that the text is over.
    EXPECT_EQ(pc::dos_fgetline(line, sizeof line, file), nullptr);
    EXPECT_EQ(pc::dos_fgetc(file), EOF);
    EXPECT_TRUE(pc::dos_feof(file));
    EXPECT_EQ(pc::dos_fclose(file), 0);
}

// A line longer than the buffer is cut, never split: what follows is the
// next line, whatever the longer one held (a NUL included).
TEST_F(DosFileTest, FgetlineCutsLongLinesWholeAndFgetcReadsCharacters) {
    // With a buffer of four, three characters fit beside the NUL. "abcdef" gives "abc" and drops
    // the rest; "abc" fills the buffer exactly, so its newline is dropped and must not turn up as
    // an empty line; the third line is cut after its NUL, and its "de" must not turn up as a line
    // of its own.
    write_host("a.txt", std::string("abcdef\r\nabc\r\nab") + '\0' + "de\r\nx");
    pc::DosFile* file = pc::dos_fopen("C:\\A.TXT", "rt");
    ASSERT_NE(file, nullptr);
    char line[4];
    ASSERT_NE(pc::dos_fgetline(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "abc");
    ASSERT_NE(pc::dos_fgetline(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "abc") << "the line end of a line that fills the buffer is not a line";
    ASSERT_NE(pc::dos_fgetline(line, sizeof line, file), nullptr);
    // Compared by length, since a C string comparison would stop at the NUL and never check the
    // third character.
    EXPECT_EQ(std::string(line, 3), std::string("ab\0", 3));
    EXPECT_FALSE(pc::dos_feof(file));
    EXPECT_EQ(pc::dos_fgetc(file), 'x');
    EXPECT_EQ(pc::dos_fgetc(file), EOF);
    EXPECT_TRUE(pc::dos_feof(file));
    pc::dos_fclose(file);
}

TEST_F(DosFileTest, BinaryModeKeepsEveryByteAndSeeks) {
    pc::DosFile* file = pc::dos_fopen("C:\\DATA.BIN", "w+b");
    ASSERT_NE(file, nullptr);
    // Nine bytes without the literal's own NUL: CR LF and Ctrl-Z have to pass through unchanged
    // and count as ordinary bytes. From offset 2 that leaves seven, which are then read as a
    // single item of size 7, so the result is 1.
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
    // The result counts the caller's characters, 8, although the two added CRs make it 10 bytes on
    // the host.
    EXPECT_EQ(pc::dos_fwrite("one\ntwo\n", 1, 8, file), 8u);
    pc::dos_fclose(file);
    EXPECT_EQ(read_host("OUT.TXT"), "one\r\ntwo\r\n");
}

TEST_F(DosFileTest, ALineEndSplitAcrossTheReadAheadIsStillOneNewline) {
    // The read-ahead holds 4096 bytes: CR is its last byte, LF the next one's first.
    const std::string first(4095, 'a');
    write_host("long.txt", first +
                               "\r\nb\r\n\x1A"
                               "c");
    pc::DosFile* file = pc::dos_fopen("C:\\LONG.TXT", "r");
    ASSERT_NE(file, nullptr);
    std::string line(5000, '\0');
    ASSERT_NE(pc::dos_fgetline(line.data(), static_cast<int>(line.size()), file), nullptr);
    EXPECT_EQ(std::string(line.c_str()), first + "\n");
    // The position counts bytes of the file, not characters delivered: 4095 letters plus CR and LF
    // make 4097, while the line returned has 4096 characters.
    EXPECT_EQ(pc::dos_ftell(file), 4097);
    ASSERT_NE(pc::dos_fgetline(line.data(), static_cast<int>(line.size()), file), nullptr);
    EXPECT_STREQ(line.c_str(), "b\n");
    EXPECT_EQ(pc::dos_fgetc(file), EOF);  // Ctrl-Z ends the text
    // Seeking back works even after Ctrl-Z has ended the text. From 4090 there are five letters up
    // to 4094, then CR LF at 4095 and 4096 read as one newline, so six characters come back from
    // seven bytes.
    EXPECT_EQ(pc::dos_fseek(file, 4090, SEEK_SET), 0);
    char tail[8] = {};
    EXPECT_EQ(pc::dos_fread(tail, 1, 6, file), 6u);
    EXPECT_STREQ(tail, "aaaaa\n");
    pc::dos_fclose(file);
}

TEST_F(DosFileTest, AReadAfterAWriteOrAFlushComesFromTheFile) {
    write_host("mixed.dat", "0123456789");
    pc::DosFile* file = pc::dos_fopen("C:\\MIXED.DAT", "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pc::dos_fgetc(file), '0');  // the read-ahead now holds the whole file
    // The host has been read to byte 10, but the caller has taken one character. The write must go
    // to the caller's position, 1, and the bytes read ahead must not be served again afterwards.
    EXPECT_EQ(pc::dos_fwrite("AB", 1, 2, file), 2u);
    EXPECT_EQ(read_host("mixed.dat"), "0AB3456789");  // written at once, at the position
    EXPECT_EQ(pc::dos_fseek(file, 0, SEEK_SET), 0);
    char all[11] = {};
    EXPECT_EQ(pc::dos_fread(all, 1, 10, file), 10u);
    EXPECT_STREQ(all, "0AB3456789");
    EXPECT_FALSE(pc::dos_feof(file));

    EXPECT_EQ(pc::dos_fseek(file, 5, SEEK_SET), 0);
    EXPECT_EQ(pc::dos_fgetc(file), '5');
    write_host("mixed.dat", "abcdefghij");  // another program rewrites it
    // The flush drops what was read ahead while keeping the position, 6. The next character is
    // then 'g' from the rewritten file; bytes kept from before would have given '6'.
    EXPECT_EQ(pc::dos_fflush(file), 0);
    EXPECT_EQ(pc::dos_fgetc(file), 'g');
    EXPECT_EQ(pc::dos_fseek(file, -2, SEEK_END), 0);
    EXPECT_EQ(pc::dos_ftell(file), 8);
    // The item is incomplete and not counted, yet its two bytes are used up: the position moves
    // from 8 to 10.
    EXPECT_EQ(pc::dos_fread(all, 4, 1, file), 0u);  // two bytes are no whole item
    EXPECT_TRUE(pc::dos_feof(file));
    EXPECT_EQ(pc::dos_ftell(file), 10);
    // Moving past the end is allowed and does not lengthen the file by itself.
    EXPECT_EQ(pc::dos_fseek(file, 2, SEEK_CUR), 0);
    EXPECT_EQ(pc::dos_ftell(file), 12);
    EXPECT_FALSE(pc::dos_feof(file));  // a seek clears the end of file
    pc::dos_fclose(file);
}

TEST_F(DosFileTest, AppendModesWriteAtTheEndWhateverThePosition) {
    write_host("log.txt", "one\r\n");
    pc::DosFile* file = pc::dos_fopen("C:\\LOG.TXT", "a+");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pc::dos_fseek(file, 0, SEEK_SET), 0);
    EXPECT_EQ(pc::dos_fwrite("two\n", 1, 4, file), 4u);
    // Reads the file back and writes it again with "xx" behind it, so the end moves without the
    // stream being told. The stream's next write must land after the "xx", not at the end it knew.
    write_host("log.txt", read_host("log.txt") + "xx");  // grown by another program
    EXPECT_EQ(pc::dos_fwrite("3", 1, 1, file), 1u);
    EXPECT_EQ(read_host("log.txt"), "one\r\ntwo\r\nxx3");
    pc::dos_fclose(file);
}

// A failed host call: the transfer reports what it did, the stream shows
// the error, and a text-mode write counts only the bytes written whole.
TEST_F(DosFileTest, HostFaultsAreReportedAsTheCLibraryReportsThem) {
    using pc::testing::FileFault;
    using pc::testing::FileOp;
    // One transfer of up to 8 bytes on a fresh ten-byte file. The faults are injected in order,
    // and the first one's kind decides whether the case writes or reads.
    struct Case {
        const char* name;
        const char* mode;
        std::vector<FileFault> faults;
        size_t item_size;
        size_t expected_items;
        const char* expected_file;  // after writing "ab\ncd\nef" (8 bytes) or reading
        bool error;
        bool at_end;
    };
    // Counts are in whole items of the caller's data. A binary read that gets 6 of 8 bytes returns
    // one 4-byte item and takes the shortfall as the end of the file, while a text read goes on
    // after 3 bytes and returns both items. In the last case the five host bytes "ab\r\nc" stand
    // for four characters, a, b, newline and c, so 4 is returned.
    const Case cases[] = {
        {"disk full", "r+b", {FileFault::failed_write(ENOSPC)}, 1, 0, "0123456789", true, false},
        {"I/O error on a read",
         "rb",
         {FileFault::failed_read(EIO)},
         4,
         0,
         "0123456789",
         true,
         false},
        {"short read", "rb", {FileFault::short_read(6)}, 4, 1, "0123456789", false, true},
        {"text: I/O error on a read",
         "r",
         {FileFault::failed_read(EIO)},
         1,
         0,
         "0123456789",
         true,
         false},
        {"text: a short read is read on from",
         "r",
         {FileFault::short_read(3)},
         4,
         2,
         "0123456789",
         false,
         false},
        // The first write goes through short, the one for the rest meets the full disk.
        {"full after 5 bytes",
         "r+b",
         {FileFault::short_write(5), FileFault::failed_write(ENOSPC).always()},
         1,
         5,
         "ab\ncd56789",
         true,
         false},
        // "ab\r\ncd\r\nef": five bytes "ab\r\nc" hold three whole characters.
        {"text: full after 5 bytes",
         "r+",
         {FileFault::short_write(5), FileFault::failed_write(ENOSPC).always()},
         1,
         4,
         "ab\r\nc56789",
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because a short write in an earlier one leaves the file
        // changed.
        write_host("fault.dat", "0123456789");
        pc::DosFile* file = pc::dos_fopen("C:\\FAULT.DAT", c.mode);
        ASSERT_NE(file, nullptr);
        pc::testing::FaultyFiles& files = machine_.host().files();
        for (const FileFault& fault : c.faults) files.inject(fault);
        char bytes[16] = {};
        // A write offers all 8 bytes in items of the case's size; a read asks for two items.
        const size_t items = c.faults[0].op == FileOp::write
                                 ? pc::dos_fwrite("ab\ncd\nef", c.item_size, 8 / c.item_size, file)
                                 : pc::dos_fread(bytes, c.item_size, 2, file);
        EXPECT_EQ(items, c.expected_items);
        if (c.faults[0].op == FileOp::read) {  // what was read is the start of the file
            EXPECT_EQ(std::string(bytes, items * c.item_size),
                      std::string("0123456789").substr(0, items * c.item_size));
        }
        EXPECT_EQ(pc::dos_ferror(file) != 0, c.error);
        EXPECT_EQ(pc::dos_feof(file) != 0, c.at_end);
        EXPECT_EQ(read_host("fault.dat"), c.expected_file);
        // Cleared before the close, since a fault marked always() would otherwise still be waiting
        // for the next case.
        files.clear();
        pc::dos_fclose(file);
    }
}

TEST_F(DosFileTest, FaultsCountOnlyTheCallsOfTheirKindOnTheirFile) {
    write_host("a.dat", "aaaa");
    write_host("b.dat", "bbbb");
    pc::DosFile* a = pc::dos_fopen("C:\\A.DAT", "r+b");
    pc::DosFile* b = pc::dos_fopen("C:\\B.DAT", "r+b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    pc::testing::FaultyFiles& files = machine_.host().files();
    files.inject(pc::testing::FileFault::failed_write(EIO).at_call(2).on("b.DAT"));
    char byte = 0;
    EXPECT_EQ(pc::dos_fread(&byte, 1, 1, b), 1u);  // a read: not counted
    EXPECT_EQ(pc::dos_fwrite("A", 1, 1, a), 1u);   // another file: not counted
    EXPECT_EQ(pc::dos_fwrite("B", 1, 1, b), 1u);   // the first
    EXPECT_EQ(pc::dos_fwrite("B", 1, 1, b), 0u);   // the second fails
    // The failed write leaves the position at 2 and the stream usable, so this one fills the byte
    // the failed one missed. After the read at 0 and the write at 1 the file is therefore "bBBb",
    // with no gap.
    EXPECT_EQ(pc::dos_fwrite("B", 1, 1, b), 1u);   // and only it
    EXPECT_EQ(files.faults_hit(), 1);
    EXPECT_EQ(read_host("a.dat"), "Aaaa");
    EXPECT_EQ(read_host("b.dat"), "bBBb");
    pc::dos_fclose(a);
    pc::dos_fclose(b);
}

TEST_F(DosFileTest, AccessTellsWhetherAFileIsThere) {
    write_host("bbs/config.cfg", "x");
    EXPECT_EQ(pc::dos_access("C:\\BBS\\CONFIG.CFG", 0), 0);
    // Mode 4 asks for read permission; mode 0 asks just whether the file exists.
    EXPECT_EQ(pc::dos_access("c:\\bbs\\config.cfg", 4), 0);
    EXPECT_EQ(pc::dos_access("C:\\BBS\\OTHER.CFG", 0), -1);
    EXPECT_EQ(pc::dos_access("C:\\NONE\\CONFIG.CFG", 0), -1);
}

// A file is in a folder by any of its names there; a folder is known by its
// identity, also for a file that is not made yet.
TEST_F(DosFileTest, FolderIdentityAndTheFilesAFolderHolds) {
    write_host("bbs/mwork/users.dat", "u");
    write_host("elsewhere.dat", "e");
    // A hard link is a second name for one file, so both paths must give the same identity. Asking
    // mwork about the identity taken from LINK.DAT shows that files are compared by identity and
    // not by name.
    fs::create_hard_link(fs::path(root_) / "bbs/mwork/users.dat", fs::path(root_) / "link.dat");
    pc::FileIdentity users;
    pc::FileIdentity link;
    pc::FileIdentity elsewhere;
    ASSERT_EQ(pc::dos_identity("C:\\BBS\\MWORK\\USERS.DAT", users), 0);
    ASSERT_EQ(pc::dos_identity("C:\\LINK.DAT", link), 0);
    ASSERT_EQ(pc::dos_identity("C:\\ELSEWHERE.DAT", elsewhere), 0);
    EXPECT_TRUE(pc::dos_folder_holds("c:\\bbs\\mwork", link));
    EXPECT_FALSE(pc::dos_folder_holds("C:\\BBS\\MWORK", elsewhere));
    EXPECT_FALSE(pc::dos_folder_holds("C:\\BBS\\NOWHERE", users)) << "no such folder";

    pc::FileIdentity mwork;
    pc::FileIdentity folder;
    ASSERT_EQ(pc::dos_identity("C:\\BBS\\MWORK", mwork), 0);
    ASSERT_EQ(pc::dos_folder_identity("C:\\BBS\\MWORK\\M0001.HDR", folder), 0);  // not there
    EXPECT_EQ(folder, mwork);
    ASSERT_EQ(pc::dos_folder_identity("c:/bbs/mwork/users.dat", folder), 0);
    EXPECT_EQ(folder, mwork);
    // The same file reached by its other name lies in another folder: the answer follows the path
    // given, not the file.
    ASSERT_EQ(pc::dos_folder_identity("C:\\LINK.DAT", folder), 0);
    EXPECT_NE(folder, mwork);
    EXPECT_EQ(pc::dos_folder_identity("C:\\NONE\\M0001.HDR", folder), -ENOENT);
}

// One pair of opens: the first is expected to succeed, and second_opens tells whether the other
// may join it while the first is still open.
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
    // The second open is tried twice, with the first stream open and again after it is closed. The
    // retry shows that a refusal came from the first stream alone and that closing it gives up its
    // sharing mode.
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

// The rule works both ways. A reader that denies writing shuts out a later "r+b", and it is itself
// refused when an "r+b" is already open, even one that denies nothing. Deny-read lets "ab" in
// because that mode asks for write access alone.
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

// Files that hold secrets: made for their owner only, and, when asked, only
// if they are not there yet.
TEST_F(DosFileTest, SecretFilesAreTheOwnersOnlyAndANewOneIsNeverAnOldOne) {
    // The mask drops the file type bits and leaves the permissions. It uses EXPECT because an
    // ASSERT cannot return from a lambda that returns a value.
    const auto mode_of = [&](const char* name) {
        struct stat info {};
        EXPECT_EQ(stat((fs::path(root_) / name).c_str(), &info), 0) << name;
        return info.st_mode & 0777;
    };
    pc::DosFile* secret =
        pc::dos_fsopen("C:\\KEYS", "a+b", pc::kShareDenyNone, pc::DosCreation::secret);
    ASSERT_NE(secret, nullptr);
    pc::dos_fclose(secret);
    EXPECT_EQ(mode_of("KEYS"), 0600u);

    pc::DosFile* fresh =
        pc::dos_fsopen("C:\\KEYS.NEW", "wb", pc::kShareDenyNone, pc::DosCreation::secret_new);
    ASSERT_NE(fresh, nullptr);
    pc::dos_fclose(fresh);
    EXPECT_EQ(mode_of("KEYS.NEW"), 0600u);
    // There now, in any letter case: refused, and left as it is.
    write_host("KEYS.NEW", "old");
    // The second spelling matters: checked just by its exact name, keys.new would look free and a
    // second file would be made. "wb" would also empty the file if the open got through, so the
    // "old" read afterwards shows that the refusal came first.
    for (const char* path : {"C:\\KEYS.NEW", "C:\\keys.new"}) {
        EXPECT_EQ(pc::dos_fsopen(path, "wb", pc::kShareDenyNone, pc::DosCreation::secret_new),
                  nullptr)
            << path;
        EXPECT_EQ(pc::dos_last_host_error(), EEXIST) << path;
    }
    EXPECT_EQ(read_host("KEYS.NEW"), "old");
}

// A file renamed over another replaces it in one step; a stream on the old
// one sees the path name another file from then on.
TEST_F(DosFileTest, RenameReplacesAFileAndTheOldStreamSeesIt) {
    write_host("users", "old");
    write_host("users.new", "new");
    pc::DosFile* old_file = pc::dos_fopen("C:\\USERS", "rb");
    ASSERT_NE(old_file, nullptr);
    EXPECT_TRUE(pc::dos_same_file(old_file, "C:\\USERS"));
    // The target is written in capitals while the host has "users". The rename must find that
    // entry and replace it; a new USERS beside it would leave "old" to be read here.
    EXPECT_EQ(pc::dos_rename("C:\\USERS.NEW", "C:\\USERS"), 0);
    EXPECT_FALSE(pc::dos_same_file(old_file, "C:\\USERS"));
    EXPECT_EQ(read_host("users"), "new");
    EXPECT_FALSE(fs::exists(fs::path(root_) / "users.new"));
    char bytes[4] = {};
    // The replaced file has lost its name but lives on while the stream has it open, so its old
    // contents can still be read.
    EXPECT_EQ(pc::dos_fread(bytes, 1, 3, old_file), 3u);
    EXPECT_STREQ(bytes, "old") << "the open stream keeps the file it has";
    pc::dos_fclose(old_file);

    EXPECT_EQ(pc::dos_rename("C:\\MISSING", "C:\\USERS"), -ENOENT);
    // An empty target is refused before anything moves, and the source keeps its name and
    // contents.
    EXPECT_EQ(pc::dos_rename("C:\\USERS", ""), -ENOENT);
    EXPECT_EQ(read_host("users"), "new");
    pc::DosFile* kept = pc::dos_fopen("C:\\USERS", "rb");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(pc::dos_remove("C:\\USERS"), 0);
    EXPECT_FALSE(pc::dos_same_file(kept, "C:\\USERS")) << "removed";
    EXPECT_EQ(pc::dos_remove("C:\\USERS"), -ENOENT);
    pc::dos_fclose(kept);
}

TEST_F(DosFileTest, ARenameTheTestMachineRefusesChangesNothing) {
    write_host("users", "old");
    write_host("users.new", "new");
    // Both names were written before this, so the fault meets just the rename onto "users". It
    // fires once, and the same rename then goes through on the second try.
    machine_.host().files().inject(pc::testing::FileFault::failed_rename(EACCES).on("users"));
    EXPECT_EQ(pc::dos_rename("C:\\USERS.NEW", "C:\\USERS"), -EACCES);
    EXPECT_EQ(read_host("users"), "old");
    EXPECT_EQ(read_host("users.new"), "new");
    EXPECT_EQ(pc::dos_rename("C:\\USERS.NEW", "C:\\USERS"), 0) << "once";
}
