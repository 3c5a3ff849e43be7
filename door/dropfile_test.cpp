/*
 * Checks the drop-file readers, the configuration lines, the local logon, the failure messages and
 * the handing down of a telnet socket, by running them on small files written below a host
 * directory. A builder function makes one complete file per format and a matching function states
 * the session it must give; a case then changes lines in the one and fields in the other. The
 * parameterized tests put configuration, drop file and arguments in place before door_load_config
 * runs, then compare the globals door_session and door_reader. Those globals outlive a load, so
 * tests that load in a loop call door_reset in each round. Calls that end the program run in a
 * child process under EXPECT_EXIT.
 */
#include "door/dropfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "door/session.h"
#include "door/testing/door_fixture.h"
#include "pc/line_ports.h"
#include "pc/text.h"

namespace {

using door_testing::DoorFixture;
using door_testing::text_lines;
using std::string_literals::operator""s;

// Goes through the same bounded copy as the door's own text fields, so an expected text longer
// than a field is cut just as the loaded one is and the two stay comparable.
void set_text(char (&field)[kDoorTextSize], const char* text) {
    pc::copy_text(field, text);
}

// Every field the readers fill is as expected; a mismatch names its field.
void expect_loaded(const DoorSession& actual, const DoorSession& expected) {
    // Both texts are taken as references to arrays of the field size, so a pointer or a buffer of
    // another size does not compile. EXPECT_STREQ stops at the terminator, which means that stale
    // bytes behind a shorter text do not count as a difference.
    const auto text = [&](const char* name, const char(&field)[kDoorTextSize],
                          const char(&want)[kDoorTextSize]) { EXPECT_STREQ(field, want) << name; };
    text("bbs_name", actual.bbs_name, expected.bbs_name);
    text("sysop_name", actual.sysop_name, expected.sysop_name);
    text("dropfile_dir", actual.dropfile_dir, expected.dropfile_dir);
    text("user_name", actual.user_name, expected.user_name);
    text("first_name", actual.first_name, expected.first_name);
    text("alias", actual.alias, expected.alias);
    text("location", actual.location, expected.location);
    text("phone", actual.phone, expected.phone);
    // The numbers are compared in their own types, so an expected node of 65535 is the unsigned
    // reading of -1 and an expected level may be negative.
    EXPECT_EQ(actual.locked_baud, expected.locked_baud) << "locked_baud";
    EXPECT_EQ(actual.baud, expected.baud) << "baud";
    EXPECT_EQ(actual.com_port, expected.com_port) << "com_port";
    EXPECT_EQ(actual.node, expected.node) << "node";
    EXPECT_EQ(actual.security_level, expected.security_level) << "security_level";
    EXPECT_EQ(actual.time_limit, expected.time_limit) << "time_limit";
    EXPECT_EQ(actual.ansi, expected.ansi) << "ansi";
    EXPECT_EQ(actual.error_correcting, expected.error_correcting) << "error_correcting";
}

// --- small helpers ---

TEST(DoorDecimal, ReadsAsTheCLibraryDoes) {
    // Reading stops at the first character that cannot continue the number: "3600.000000" gives
    // 3600 at the point, and "2400 BAUD,N,8,1" gives 2400 at the blank. The drop-file builders
    // below rely on both. Values too large for 32 bits stop at the nearest limit instead of
    // wrapping, while the two limits themselves are read exactly.
    const std::pair<const char*, int32_t> cases[] = {
        {"30", 30},
        {"  \t42abc", 42},
        {"+7", 7},
        {"-12", -12},
        {"", 0},
        {"LOCAL", 0},
        {"3600.000000", 3600},
        {"2400 BAUD,N,8,1", 2400},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(door_decimal(text), value) << text;
}

TEST(DoorText, CopiesAreCutToEightyCharacters) {
    char field[kDoorTextSize];
    // 200 characters go in and 80 come out, with the terminator in the place after them. The later
    // cases that expect names of exactly 80 characters rest on this cut.
    const std::string long_text(200, 'x');
    pc::copy_text(field, long_text.c_str());
    EXPECT_EQ(std::string(field), std::string(80, 'x'));

    door_first_word(field, "John Quincy Adams");
    EXPECT_STREQ(field, "John");
    door_first_word(field, "Cher");
    EXPECT_STREQ(field, "Cher");
    // The word ends at the first blank, and here that is the first character, so the result is
    // empty: leading blanks are not skipped. The earlier "John" must also be gone from the field,
    // not left behind.
    door_first_word(field, " Leading");
    EXPECT_STREQ(field, "");
}

// --- the line reader ---

class LineReaderTest : public DoorFixture {
  protected:
    // Writes the bytes unchanged and reads them back through door_fgets with the buffer size the
    // readers use, so a line holds at most 255 characters. The result has one entry per line,
    // which makes an extra or a missing line show up as a difference in length.
    std::vector<std::string> read_all(const std::string& bytes) {
        write_host("lines.txt", bytes);
        pc::DosFile* file = pc::dos_fopen("C:\\LINES.TXT", "r");
        // This has to be EXPECT and not ASSERT, because GoogleTest allows its fatal assertions
        // only in functions that return void.
        EXPECT_NE(file, nullptr);
        std::vector<std::string> lines;
        char buffer[kReaderTextSize];
        while (door_fgets(buffer, sizeof buffer, file) != nullptr) lines.emplace_back(buffer);
        pc::dos_fclose(file);
        return lines;
    }
};

// A last line without a line end still counts as a line, but a line end at the end of the file
// does not start another one. An empty line is an entry with no text, which is different from the
// end of the file: "\n\r\n" gives two entries and an empty file gives none.
TEST_F(LineReaderTest, LineEndsOfDosAndUnixAlike) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(read_all("one\r\ntwo\r\n"), (Lines{"one", "two"}));
    EXPECT_EQ(read_all("one\ntwo\n"), (Lines{"one", "two"}));
    EXPECT_EQ(read_all("one\r\ntwo\nthree"), (Lines{"one", "two", "three"}));
    EXPECT_EQ(read_all("\n\r\n"), (Lines{"", ""}));
    EXPECT_EQ(read_all(""), Lines{});
}

// A line of any length is one line: its first 255 characters are kept, and
// the line after it is the next line, with either line end.
TEST_F(LineReaderTest, LongLinesAreOneLineCutTo255) {
    using Lines = std::vector<std::string>;
    const std::string cut(255, 'a');
    // The lengths sit around the buffer limit. 255 fills the buffer exactly while the line end is
    // still unread, so a reader that stopped there would return an extra empty line next. 256 is
    // the first length that drops a character, and the larger ones need the rest skipped over more
    // than one buffer's worth.
    for (const size_t length : {255u, 256u, 258u, 600u, 70000u}) {
        const std::string line(length, 'a');
        EXPECT_EQ(read_all(line + "\r\nnext\r\n"), (Lines{cut, "next"})) << length;
        EXPECT_EQ(read_all(line + "\nnext"), (Lines{cut, "next"})) << length;
        // Without a line end the dropped rest runs up to the end of the file. That must still give
        // one line, not a failed read and not a second, empty line.
        EXPECT_EQ(read_all(line), (Lines{cut})) << length;
    }
}

TEST_F(LineReaderTest, NulBytesEndTheTextButNotTheLine) {
    // The s suffix matters: it builds the string from the literal's full length, whereas a
    // conversion from a plain literal would stop at the first NUL and "hn" and everything after it
    // would not reach the file.
    const auto lines = read_all("Jo\0hn\r\n\0lead\r\nlast\r\n"s);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Jo");
    // The NUL comes first, so the text is empty although the line has more bytes. The count of
    // three lines above shows that the rest of the line was consumed and not returned as a line of
    // its own.
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "last");
}

TEST_F(LineReaderTest, FileExistsTestsTheMappedHostFile) {
    // The host file has a lower-case name and the DOS path is in capitals, so the lookup has to
    // ignore case. The two misses differ: one is a missing file in a directory that exists, the
    // other a directory that does not exist.
    write_host("node1/door.sys", "x");
    EXPECT_EQ(door_file_exists("C:\\NODE1\\DOOR.SYS"), 1);
    EXPECT_EQ(door_file_exists("C:\\NODE1\\DORINFO1.DEF"), 0);
    EXPECT_EQ(door_file_exists("C:\\NODE2\\DOOR.SYS"), 0);
}

// --- the seven formats ---

// A binary block of `size` NULs with the given bytes at their offsets.
std::string block(size_t size, std::initializer_list<std::pair<size_t, std::string>> parts) {
    // Each part replaces as many bytes as it has, so the block keeps its size as long as offset
    // plus length stays within it; a part that ran over the end would make the string longer.
    // Parts are applied in order, so a later one wins where two overlap.
    std::string bytes(size, '\0');
    for (const auto& [offset, text] : parts) bytes.replace(offset, text.size(), text);
    return bytes;
}

// The text must not be longer than the width. The difference is unsigned, so a longer text would
// ask for an enormous number of padding characters.
std::string padded(const std::string& text, size_t width, char pad = ' ') {
    return text + std::string(width - text.size(), pad);
}

// The widths of the arguments matter, since neighbouring fields have no separator: the name takes
// 25 bytes from offset 84 and ends right before the minutes at 109, and the rate takes 5 bytes
// from offset 18. A replacement field should have the same width as its default.
std::string pcboard_sys(const std::string& name_field = padded("JOHN DOE", 25),
                        const std::string& baud_field = " 2400", char ansi = 'Y',
                        std::string node = "\x02") {
    // The minutes are two bytes with the low one first: 0x2D is 45, and 1 times 256 is added to
    // it. The node is one binary byte, whereas the port at offset 125 is the character of a digit.
    return block(128, {{11, std::string(1, ansi)},
                       {18, baud_field},
                       {84, name_field},
                       {109, "\x2D\x01"s},  // 301 minutes
                       {111, node},
                       {125, "2"}});
}

// One user record of 400 bytes: the location in 24 bytes from offset 25, the phone number in 13
// bytes from offset 61, and the security level as one binary byte at offset 107, where 0x6E is the
// 110 that pcboard_fields expects.
std::string pcboard_users(const std::string& location = padded("CHICAGO, IL", 24)) {
    return block(400, {{25, location}, {61, padded("312-555-0101", 13)}, {107, "\x6E"}});
}

// One row of the format table. FormatTest sets the board name, the sysop name and the directory
// itself before it calls `expect`, so a row states just what the drop file adds. The name becomes
// part of the test's name and therefore has to be unique and made of letters and digits.
struct FormatCase {
    const char* name;
    const char* bbs_type;
    // A list and not a single file, because the PCB format is read from two files, PCBOARD.SYS and
    // USERS. The case of the names is kept when they are written, so rows with lower-case names
    // test the lookup on a host that tells case apart.
    std::vector<std::pair<std::string, std::string>> files;  // in C:\NODE1, as the BBS named them
    std::function<void(DoorSession&)> expect;                // changes from the initial record
};

// A complete file with 19 lines, the last of which is the alias. `changes` replaces or adds lines
// by number, counted from 1. A count of 18 gives a file that is too short by that one line, and a
// count above 19 adds lines that the reader must ignore.
std::string tribbs_sys(std::map<int, std::string> changes = {}, int count = 19,
                       std::string_view eol = "\r\n") {
    std::map<int, std::string> lines = {
        {1, "1"},      {2, "John Doe"}, {3, "secret"},   {4, "30"}, {5, "x"},
        {6, "Y"},      {7, "45"},       {8, "555-1212"}, {11, "2"}, {12, "1"},
        {13, "38400"}, {16, "Y"},       {19, "Johnny"},
    };
    for (auto& [line, text] : changes) lines[line] = text;
    return text_lines(count, lines, eol);
}

void tribbs_fields(DoorSession& s) {
    set_text(s.user_name, "John Doe");
    s.security_level = 30;
    s.ansi = 1;
    s.time_limit = 45;
    set_text(s.phone, "555-1212");
    s.node = 2;
    s.com_port = 1;
    s.baud = 38400;
    s.error_correcting = 1;
    set_text(s.alias, "Johnny");
}

std::string door_sys(std::map<int, std::string> changes = {}) {
    std::map<int, std::string> lines = {
        {1, "COM2:"},         {2, "19200"}, {4, "3"},   {10, "Jane Roe"}, {11, "Springfield, IL"},
        {12, "217-555-0100"}, {15, "50"},   {19, "90"}, {20, "GR"},       {36, "JR"},
    };
    for (auto& [line, text] : changes) lines[line] = text;
    return text_lines(36, lines);
}

void door_sys_fields(DoorSession& s) {
    s.com_port = 2;
    s.baud = 19200;
    s.node = 3;
    set_text(s.user_name, "Jane Roe");
    set_text(s.location, "Springfield, IL");
    set_text(s.phone, "217-555-0100");
    s.security_level = 50;
    s.time_limit = 90;
    s.ansi = 1;
    set_text(s.alias, "JR");
}

std::string dorinfo(std::map<int, std::string> changes = {}) {
    std::map<int, std::string> lines = {
        {4, "COM1"},        {5, "2400 BAUD,N,8,1"},
        {7, "JOHN"},        {8, "DOE"},
        {9, "SPRINGFIELD"}, {10, "1"},
        {11, "20"},         {12, "30"},
    };
    for (auto& [line, text] : changes) lines[line] = text;
    return text_lines(12, lines);
}

// First and last name are joined with one blank. The format has no alias line, so the full joined
// name is expected as the alias too.
void dorinfo_fields(DoorSession& s) {
    s.com_port = 1;
    s.baud = 2400;
    set_text(s.user_name, "JOHN DOE");
    set_text(s.location, "SPRINGFIELD");
    s.ansi = 1;
    s.security_level = 20;
    s.time_limit = 30;
    set_text(s.alias, "JOHN DOE");
}

std::string callinfo(std::map<int, std::string> changes = {}) {
    std::map<int, std::string> lines = {
        {1, "Sam Smith"},
        {2, "3"},
        {3, "Dallas, TX"},
        {4, "10"},
        {5, "20"},
        {6, "COLOR"},
        {17, "214-555-0199"},
        {29, "COM2"},
        {33, "MNP/ARQ Connection"},
        {35, "4"},
    };
    for (auto& [line, text] : changes) lines[line] = text;
    return text_lines(35, lines);
}

void callinfo_fields(DoorSession& s) {
    set_text(s.user_name, "Sam Smith");
    s.baud = 9600;
    set_text(s.location, "Dallas, TX");
    s.security_level = 10;
    s.time_limit = 20;
    s.ansi = 1;
    set_text(s.phone, "214-555-0199");
    s.com_port = 2;
    s.error_correcting = 1;
    s.node = 4;
    set_text(s.alias, "Sam Smith");
}

std::string sfdoors(std::map<int, std::string> changes = {}) {
    std::map<int, std::string> lines = {
        {2, "Ann Lee"}, {5, "14400"}, {6, "1"},     {7, "25"},
        {10, "TRUE"},   {11, "100"},  {21, "TRUE"}, {24, "5"},
    };
    for (auto& [line, text] : changes) lines[line] = text;
    return text_lines(24, lines);
}

// As with the other formats without an alias line, the user name is expected in both fields, so a
// case that changes the name has to change the alias as well.
void sfdoors_fields(DoorSession& s) {
    set_text(s.user_name, "Ann Lee");
    s.baud = 14400;
    s.com_port = 1;
    s.time_limit = 25;
    s.ansi = 1;
    s.security_level = 100;
    s.error_correcting = 1;
    s.node = 5;
    set_text(s.alias, "Ann Lee");
}

std::string chain_txt(std::map<int, std::string> changes = {}) {
    std::map<int, std::string> lines = {
        {2, "Handle"},       {3, "Real Name"}, {11, "80"}, {14, "1"},
        {16, "3600.000000"}, {20, "57600"},    {21, "2"},
    };
    for (auto& [line, text] : changes) lines[line] = text;
    return text_lines(21, lines);
}

// The time limit is given in seconds and divided down to whole minutes: 3600 gives 60, 3630 also
// gives 60, and 40000 gives 666. The file has the alias before the real name, and node, phone and
// location are expected to keep their initial values.
void chain_fields(DoorSession& s) {
    set_text(s.alias, "Handle");
    set_text(s.user_name, "Real Name");
    s.security_level = 80;
    s.ansi = 1;
    s.time_limit = 60;
    s.baud = 57600;
    s.com_port = 2;
}

// Fields from both files meet here: location, level and phone come from the record in USERS, the
// others from PCBOARD.SYS. The padding of the fixed-width fields must be gone from the texts.
void pcboard_fields(DoorSession& s) {
    s.com_port = 2;
    s.baud = 2400;
    set_text(s.user_name, "JOHN DOE");
    set_text(s.location, "CHICAGO, IL");
    s.ansi = 1;
    s.security_level = 110;
    s.time_limit = 301;
    set_text(s.phone, "312-555-0101");
    s.node = 2;
    set_text(s.alias, "JOHN DOE");
}

// A DOOR32.SYS as a Linux BBS writes it for a telnet caller: the socket on
// descriptor 5.
std::string door32_sys(std::map<int, std::string> changes = {}, int count = 11,
                       std::string_view eol = "\r\n") {
    std::map<int, std::string> lines = {
        {1, "2"},  {2, "5"},       {3, "115200"}, {4, "Mystic BBS 1.12"},
        {5, "17"}, {6, "Ann Lee"}, {7, "Annie"},  {8, "30"},
        {9, "45"}, {10, "1"},      {11, "3"},
    };
    for (auto& [line, text] : changes) lines[line] = text;
    return text_lines(count, lines, eol);
}

// The file names no port. A telnet or serial caller is expected on port 1 and a local one on port
// 0. If a telnet caller's rate line says 0, the rate becomes 38400, because rate 0 is what the
// local cases expect.
void door32_fields(DoorSession& s) {
    s.com_port = 1;
    s.baud = 115200;
    set_text(s.user_name, "Ann Lee");
    set_text(s.alias, "Annie");
    s.security_level = 30;
    s.time_limit = 45;
    s.ansi = 1;
    s.node = 3;
}

// Builds the expectation of a variant: the base fills in the fields of the complete file, then the
// change overwrites the few that differ, so the order of the two calls matters. Both are captured
// by copy because the result is stored in a table and called long after this function has
// returned.
template <typename Base, typename Change>
std::function<void(DoorSession&)> with(Base base, Change change) {
    return [base, change](DoorSession& s) {
        base(s);
        change(s);
    };
}

// 100 characters are more than a session field keeps and fewer than a line keeps, so this tests
// the cut of the field alone. It and the strings after it have to be defined before kFormatCases,
// since objects at namespace scope are initialized in the order of their definition and the table
// copies them.
const std::string kLongName(100, 'N');
// Longer than a line the readers keep (255 characters): the line after it
// must still be the next line.
const std::string kHugeLine(600, 'N');
// Stands on lines whose content the reader does not use. Skipping a line has to consume all of it
// too, or the remainder would be taken for the next line.
const std::string kHugeIgnored(1000, 'x');

// The name fields of a format given kHugeLine: its first 80 characters.
void huge_name(DoorSession& s) {
    // Two cuts come one after the other: the line reader keeps 255 of the 600 characters, and the
    // session field keeps 80 of those.
    set_text(s.user_name, std::string(80, 'N').c_str());
}
// For the formats without an alias line, where the alias is a copy of the name after the cut.
// Formats with their own alias line use huge_name alone and keep the alias of their base.
void huge_name_and_alias(DoorSession& s) {
    huge_name(s);
    set_text(s.alias, s.user_name);
}

// Each row holds a name, the BBS type keyword as the configuration gives it, the files, and the
// expected fields. A variant changes as little as possible, so that a failing row points at one
// rule.
const FormatCase kFormatCases[] = {
    {"TribbsSys", "TRIBBS", {{"TRIBBS.SYS", tribbs_sys()}}, tribbs_fields},
    {"TribbsSysLowerCaseNameUnixLinesAndMore",
     "TRIBBS",
     {{"tribbs.sys", tribbs_sys({}, 25, "\n")}},
     tribbs_fields},
    {"TribbsAnsiNoAndLocalCaller",
     "TRIBBS",
     {{"TRIBBS.SYS", tribbs_sys({{6, "N"}, {13, "0"}, {16, "N"}})}},
     with(tribbs_fields,
          [](DoorSession& s) {
              // The port line still says 1, so the expected port stays 1; for this format it is
              // the rate 0 alone that tells a local caller.
              s.ansi = 0;
              s.baud = 0;
              s.error_correcting = 0;
          })},
    {"TribbsLowerCaseYIsNo",
     "TRIBBS",
     {{"TRIBBS.SYS", tribbs_sys({{6, "y"}, {16, "y"}})}},
     with(tribbs_fields,
          [](DoorSession& s) {
              // The switches count as yes only as a capital Y; any other text is a no and not an
              // error.
              s.ansi = 0;
              s.error_correcting = 0;
          })},
    {"TribbsNumbersKeepTheirLow16Bits",
     "TRIBBS",
     {{"TRIBBS.SYS", tribbs_sys({{4, "  70000"}, {7, "90 minutes"}, {11, "abc"}})}},
     with(tribbs_fields,
          [](DoorSession& s) {
              // 70000 minus 65536 leaves 4464 for the level. "90 minutes" is read up to the blank,
              // and "abc" has no digits, so the node is 0. None of these lines is an error for
              // this format, unlike for DOOR32.SYS.
              s.security_level = 4464;
              s.time_limit = 90;
              s.node = 0;
          })},
    {"TribbsLongTextsAreCut",
     "TRIBBS",
     {{"TRIBBS.SYS", tribbs_sys({{2, kLongName}, {8, kLongName}, {19, kLongName}})}},
     with(tribbs_fields,
          [](DoorSession& s) {
              // Name, phone and alias are cut independently, each from 100 characters to 80,
              // without touching the fields next to them in the session.
              const std::string cut(80, 'N');
              set_text(s.user_name, cut.c_str());
              set_text(s.phone, cut.c_str());
              set_text(s.alias, cut.c_str());
          })},
    {"TribbsMixedLineEnds",
     "TRIBBS",
     {{"TRIBBS.SYS",
       tribbs_sys({}, 10, "\n") +
           text_lines(9, {{1, "2"}, {2, "1"}, {3, "38400"}, {6, "Y"}, {9, "Johnny"}})}},
     tribbs_fields},
    {"DoorSys", "GAP", {{"DOOR.SYS", door_sys()}}, door_sys_fields},
    {"DoorSysCom0IsLocal",
     "GAP",
     {{"door.sys", door_sys({{1, "COM0:"}, {20, "NG"}})}},
     with(door_sys_fields,
          [](DoorSession& s) {
              // The rate line of this file still says 19200. Port 0 marks a local caller, and the
              // rate is then expected as 0 whatever the file says.
              s.com_port = 0;
              s.baud = 0;
              s.ansi = 0;
          })},
    {"DoorSysShortPortLine",
     "GAP",
     {{"DOOR.SYS", door_sys({{1, "C"}})}},
     with(door_sys_fields,
          [](DoorSession& s) {
              // A port line that ends before the place of the digit is treated like port 0, so the
              // rate drops to 0 as well. The reader must not take a digit from whatever an
              // earlier, longer line left in the buffer.
              s.com_port = 0;
              s.baud = 0;
          })},
    {"Dorinfo1Def", "RBBS", {{"DORINFO1.DEF", dorinfo()}}, dorinfo_fields},
    {"Dorinfo1DefLongNamesAreCut",
     "RBBS",
     {{"dorinfo1.def", dorinfo({{7, std::string(60, 'F')}, {8, std::string(60, 'L')}, {10, "0"}})}},
     with(dorinfo_fields,
          [](DoorSession& s) {
              // 60 characters of the first name, one blank and 19 of the last name make 80. The
              // cut applies to the joined name and not to its parts.
              const std::string name = std::string(60, 'F') + " " + std::string(19, 'L');
              set_text(s.user_name, name.c_str());
              set_text(s.alias, name.c_str());
              s.ansi = 0;
          })},
    {"Dorinfo1DefFullFirstName",
     "RBBS",
     {{"DORINFO1.DEF", dorinfo({{7, std::string(90, 'F')}})}},
     with(dorinfo_fields,
          [](DoorSession& s) {
              // The first name alone fills the field, so neither the blank nor the last name finds
              // room, and appending them must not write past the end.
              set_text(s.user_name, std::string(80, 'F').c_str());
              set_text(s.alias, std::string(80, 'F').c_str());
          })},
    {"CallinfoBbs", "WC", {{"CALLINFO.BBS", callinfo()}}, callinfo_fields},
    {"CallinfoUnknownRateCodeLeavesBaud",
     "WC",
     {{"CALLINFO.BBS", callinfo({{2, "7"}, {6, "MONO"}, {33, "Normal Connection"}})}},
     with(callinfo_fields,
          [](DoorSession& s) {
              // The other two lines count by their exact wording: text that is not the colour or
              // the error-correction wording switches the field off.
              s.baud = 0;
              s.ansi = 0;
              s.error_correcting = 0;
          })},
    {"CallinfoRateCodeZero",
     "WC",
     {{"CALLINFO.BBS", callinfo({{2, "0"}})}},
     with(callinfo_fields, [](DoorSession& s) { s.baud = 2400; })},
    {"CallinfoLocalRateCode",
     "WC",
     {{"CALLINFO.BBS", callinfo({{2, "5"}})}},
     with(callinfo_fields, [](DoorSession& s) { s.baud = 0; })},
    {"SfdoorsDat", "SF", {{"SFDOORS.DAT", sfdoors()}}, sfdoors_fields},
    {"SfdoorsLowerCaseTrueIsFalse",
     "SF",
     {{"SFDOORS.DAT", sfdoors({{10, "true"}, {21, "true"}})}},
     with(sfdoors_fields,
          [](DoorSession& s) {
              // Both switches are compared with case, so "true" is a no, although the BBS type
              // keyword and the file names ignore case.
              s.ansi = 0;
              s.error_correcting = 0;
          })},
    {"ChainTxt", "WWIV", {{"CHAIN.TXT", chain_txt()}}, chain_fields},
    {"ChainTxtSecondsTruncated",
     "WWIV",
     {{"chain.txt", chain_txt({{16, "3630"}, {14, "0"}})}},
     with(chain_fields, [](DoorSession& s) { s.ansi = 0; })},
    {"ChainTxtSecondsBeyond16Bits",
     "WWIV",
     {{"CHAIN.TXT", chain_txt({{16, "40000"}})}},
     with(chain_fields, [](DoorSession& s) { s.time_limit = 666; })},
    {"PcboardSys",
     "PCB",
     {{"PCBOARD.SYS", pcboard_sys()}, {"USERS", pcboard_users()}},
     pcboard_fields},
    {"PcboardNulPadding",
     "PCB",
     {{"pcboard.sys", pcboard_sys("JOHN\0DOE"s + std::string(17, '\0'), "2400\0"s)},
      {"users", pcboard_users("\0CHICAGO, IL"s + std::string(12, '\0'))}},
     with(pcboard_fields,
          [](DoorSession& s) {
              // NUL bytes are dropped wherever they stand and the characters around them close up,
              // so "JOHN", NUL, "DOE" becomes "JOHNDOE". In the location the NUL comes first and
              // must not end the text there.
              set_text(s.user_name, "JOHNDOE");
              set_text(s.alias, "JOHNDOE");
              set_text(s.location, "CHICAGO, IL");
          })},
    {"PcboardBlankNameAndNoAnsi",
     "PCB",
     {{"PCBOARD.SYS", pcboard_sys(std::string(25, ' '), "     ", 'N', "\xFF")},
      {"USERS", pcboard_users()}},
     with(pcboard_fields,
          [](DoorSession& s) {
              // A name field of blanks alone trims to an empty text, and a blank rate reads as 0.
              // The port is still 2, since it comes from its own byte.
              set_text(s.user_name, "");
              set_text(s.alias, "");
              s.baud = 0;
              s.ansi = 0;
              s.node = 65535;  // the signed byte -1
          })},
    {"Door32Telnet", "DOOR32", {{"DOOR32.SYS", door32_sys()}}, door32_fields},
    {"Door32LowerCaseNameAndLfOnlyLines",
     "door32",
     {{"door32.sys", door32_sys({}, 11, "\n")}},
     door32_fields},
    {"Door32TwelfthEmptyLine", "DOOR32", {{"door32.sys", door32_sys() + "\r\n"}}, door32_fields},
    {"Door32LocalWithHandle0",
     "DOOR32",
     {{"DOOR32.SYS", door32_sys({{1, "0"}, {2, "0"}, {3, "0"}})}},
     with(door32_fields,
          [](DoorSession& s) {
              // All three connection lines are 0 here. The next row sets only the type to 0 and
              // expects the same result, which shows that the type decides and not the rate or the
              // handle.
              s.com_port = 0;
              s.baud = 0;
          })},
    {"Door32LocalIgnoresTheRate",
     "DOOR32",
     {{"DOOR32.SYS", door32_sys({{1, "0"}})}},
     with(door32_fields,
          [](DoorSession& s) {
              s.com_port = 0;
              s.baud = 0;
          })},
    {"Door32TelnetWithHandleMinus1",
     "DOOR32",
     {{"DOOR32.SYS", door32_sys({{2, "-1"}})}},
     door32_fields},
    {"Door32TelnetWithoutARateIsStillRemote",
     "DOOR32",
     {{"DOOR32.SYS", door32_sys({{3, "0"}})}},
     with(door32_fields, [](DoorSession& s) { s.baud = 38400; })},
    {"Door32SerialAsciiBlanksAroundNumbers",
     "DOOR32",
     {{"DOOR32.SYS", door32_sys({{1, " 1"}, {2, "1234 "}, {3, "19200"}, {10, "0"}})}},
     with(door32_fields,
          [](DoorSession& s) {
              // Type 1 is a serial line, and 1234 is its handle and not a port number, so the port
              // stays 1. Blanks around a number are accepted, while other text next to it is
              // refused in the failure cases.
              s.baud = 19200;
              s.ansi = 0;
          })},
    {"Door32AvatarAndRipSpeakAnsi",
     "DOOR32",
     {{"DOOR32.SYS", door32_sys({{10, "3"}})}},
     door32_fields},
    {"Door32LevelAndNodeAsLow16Bits",
     "DOOR32",
     {{"DOOR32.SYS", door32_sys({{8, "65546"}, {11, "-1"}})}},
     with(door32_fields,
          [](DoorSession& s) {
              // 65546 minus 65536 is 10, and -1 has all bits set, which reads as 65535 in the
              // unsigned node field. Both lines are valid numbers, so they are reduced and not
              // refused.
              s.security_level = 10;
              s.node = 65535;
          })},
    // A line of any length is one line, in every text format: the name cut
    // to 80 characters, no later line moved.
    {"TribbsSysLongLinesMoveNoLine",
     "TRIBBS",
     {{"TRIBBS.SYS", tribbs_sys({{1, kHugeIgnored}, {2, kHugeLine}, {3, kHugeIgnored}})}},
     with(tribbs_fields, huge_name)},
    {"DoorSysLongLinesMoveNoLine",
     "GAP",
     {{"DOOR.SYS", door_sys({{3, kHugeIgnored}, {10, kHugeLine}, {13, kHugeIgnored}})}},
     with(door_sys_fields, huge_name)},
    {"Dorinfo1DefLongLinesMoveNoLine",
     "RBBS",
     {{"DORINFO1.DEF", dorinfo({{1, kHugeIgnored}, {7, kHugeLine}, {8, kHugeLine}})}},
     with(dorinfo_fields, huge_name_and_alias)},
    {"CallinfoBbsLongLinesMoveNoLine",
     "WC",
     {{"CALLINFO.BBS", callinfo({{1, kHugeLine}, {7, kHugeIgnored}, {30, kHugeIgnored}})}},
     with(callinfo_fields, huge_name_and_alias)},
    {"SfdoorsDatLongLinesMoveNoLine",
     "SF",
     {{"SFDOORS.DAT", sfdoors({{1, kHugeIgnored}, {2, kHugeLine}, {3, kHugeIgnored}})}},
     with(sfdoors_fields, huge_name_and_alias)},
    {"ChainTxtLongLinesMoveNoLine",
     "WWIV",
     {{"CHAIN.TXT", chain_txt({{1, kHugeIgnored}, {3, kHugeLine}, {15, kHugeIgnored}})}},
     with(chain_fields, huge_name)},
    {"Door32SysLongLinesMoveNoLine",
     "DOOR32",
     {{"DOOR32.SYS", door32_sys({{4, kHugeIgnored}, {6, kHugeLine}})}},
     with(door32_fields, huge_name)},
    {"PcboardLongerFilesReadTheirFirstBlocks",
     "PCB",
     {{"PCBOARD.SYS", pcboard_sys() + std::string(300, 'x')},
      {"USERS", pcboard_users() + pcboard_users()}},
     pcboard_fields},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

// DoorFixture supplies the host directory and console for each test, and WithParamInterface adds
// GetParam without bringing in a second test base class.
class FormatTest : public DoorFixture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, FillsTheSessionFromTheDropFile) {
    const FormatCase& c = GetParam();
    // The directory is left at the fixture's default, which has to be C:\NODE1, since the drop
    // files are written to node1 and the expected directory is that path.
    write_config(c.bbs_type);
    for (const auto& [name, bytes] : c.files) write_host("node1/" + name, bytes);
    set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});

    // On a failure the console text is printed with the assertion. It has to be ASSERT, because
    // the comparisons below would only repeat one failed load as many wrong fields.
    ASSERT_EQ(door_load_config(), DoorLoadError::none) << host_.console_text();

    DoorSession expected;
    set_text(expected.bbs_name, "The Board");
    set_text(expected.sysop_name, "Sam Sysop");
    set_text(expected.dropfile_dir, "C:\\NODE1\\");
    // Called last on a fresh record, so a field that neither the configuration nor the case sets
    // is expected at its initial value. A reader that wrote to a field it has no line for would be
    // noticed here.
    c.expect(expected);
    expect_loaded(door_session, expected);
    // A successful load prints nothing and leaves no file open; the pointer must be cleared as
    // well as the file closed, so that a later call cannot use it.
    EXPECT_EQ(host_.console_text(), "");
    EXPECT_EQ(door_reader.file, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- configuration lines ---

class ConfigTest : public DoorFixture {
  protected:
    // Loads any BBS type and directory, not just TRIBBS; the caller writes the drop file first.
    // The ASSERT ends this helper alone and not the test that called it, so checks after a failed
    // load still run.
    void load_tribbs(const std::string& bbs_type, const std::string& directory) {
        write_config(bbs_type, directory);
        set_arguments({"DOORWARD.EXE", "c:\\door.cfg"});
        ASSERT_EQ(door_load_config(), DoorLoadError::none) << host_.console_text();
    }
};

TEST_F(ConfigTest, StoresTheFiveLines) {
    write_host("node1/TRIBBS.SYS", tribbs_sys());
    write_config("TRIBBS", "C:\\NODE1", "19200");
    set_arguments({"DOORWARD.EXE", "c:\\door.cfg"});
    ASSERT_EQ(door_load_config(), DoorLoadError::none);
    EXPECT_STREQ(door_session.bbs_name, "The Board");
    EXPECT_STREQ(door_session.sysop_name, "Sam Sysop");
    // The third argument of write_config ends up here, in its own field. It is separate from the
    // caller's rate, which comes from the drop file.
    EXPECT_EQ(door_session.locked_baud, 19200);
    EXPECT_STREQ(door_session.argv[1], "C:\\DOOR.CFG");  // upper-cased in place
}

TEST_F(ConfigTest, DirectoryGetsOneBackslashAndCapitals) {
    write_host("node1/TRIBBS.SYS", tribbs_sys());
    // The backslash is added only where the line has none at its end, and the capitals are put
    // into the stored directory itself, not just into the path that is opened. The full path in
    // door_reader is what later messages show.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\NODE1", "C:\\NODE1\\"},
        {"C:\\NODE1\\", "C:\\NODE1\\"},
        {"c:\\node1", "C:\\NODE1\\"},
        {"c:\\Node1\\", "C:\\NODE1\\"},
    };
    for (const auto& [line, directory] : cases) {
        // Gives each round fresh globals; otherwise a directory or path left by the round before
        // could make a load that stored nothing look right.
        door_reset();
        load_tribbs("TRIBBS", line);
        EXPECT_STREQ(door_session.dropfile_dir, directory) << line;
        EXPECT_EQ(std::string(door_reader.file_name), std::string(directory) + "TRIBBS.SYS")
            << line;
    }
}

TEST_F(ConfigTest, EmptyDirectoryIsTheRoot) {
    // An empty directory line becomes a single backslash, so the file has to lie at the top of the
    // host directory and not in node1.
    write_host("TRIBBS.SYS", tribbs_sys());
    load_tribbs("TRIBBS", "");
    EXPECT_STREQ(door_session.dropfile_dir, "\\");
    EXPECT_STREQ(door_reader.file_name, "\\TRIBBS.SYS");
    EXPECT_STREQ(door_session.user_name, "John Doe");
}

TEST_F(ConfigTest, OverlongDirectoryStillEndsInABackslash) {
    // The line has 123 characters and the field keeps 80. The backslash must be among them, as the
    // file name is appended directly, so 79 characters of the line are kept. The shortened path
    // leads nowhere and the load ends with not_found.
    const std::string directory = "C:\\" + std::string(120, 'D');
    write_host("node1/TRIBBS.SYS", tribbs_sys());
    write_config("TRIBBS", directory);
    set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
    EXPECT_EQ(door_load_config(), DoorLoadError::not_found);
    EXPECT_EQ(std::string(door_session.dropfile_dir), directory.substr(0, 79) + "\\");
}

// A level beyond a signed 16-bit level is kept as written beside its low
// 16 bits, so that the program can tell the sysop; one that fits is not.
TEST_F(ConfigTest, ALevelBeyond16BitsIsKeptAsWritten) {
    struct LevelCase {
        const char* bbs_type;
        const char* file;
        std::string bytes;
        int16_t level;
        int32_t unfit;
    };
    // 70000 minus 65536 is 4464, and -40000 plus 65536 is 25536. A number beyond 32 bits is first
    // limited to INT32_MAX, whose low 16 bits are all ones, hence -1. The exact limits 32767 and
    // -32768 fit and must leave unfit_level at 0.
    const LevelCase cases[] = {
        {"TRIBBS", "TRIBBS.SYS", tribbs_sys({{4, "70000"}}), 4464, 70000},
        {"TRIBBS", "TRIBBS.SYS", tribbs_sys({{4, "-40000"}}), 25536, -40000},
        {"TRIBBS", "TRIBBS.SYS", tribbs_sys({{4, "99999999999"}}), -1, INT32_MAX},
        {"TRIBBS", "TRIBBS.SYS", tribbs_sys({{4, "32767"}}), 32767, 0},
        {"TRIBBS", "TRIBBS.SYS", tribbs_sys({{4, "-32768"}}), -32768, 0},
        {"DOOR32", "DOOR32.SYS", door32_sys({{8, "65546"}}), 10, 65546},
        {"DOOR32", "DOOR32.SYS", door32_sys(), 30, 0},
    };
    for (const LevelCase& c : cases) {
        door_reset();
        write_host(std::string("node1/") + c.file, c.bytes);
        load_tribbs(c.bbs_type, "C:\\NODE1");
        EXPECT_EQ(door_session.security_level, c.level) << c.bytes;
        EXPECT_EQ(door_reader.unfit_level, c.unfit) << c.bytes;
    }
}

// A time limit beyond a signed 16-bit field is its nearest limit, in every
// format, and kept as written so that the program can tell the sysop; one
// that fits is taken as it is.
TEST_F(ConfigTest, ATimeLimitBeyond16BitsIsItsNearestLimit) {
    struct TimeCase {
        const char* bbs_type;
        std::vector<std::pair<std::string, std::string>> files;
        int16_t minutes;
        int32_t unfit;
    };
    // Wraps one changed line into the list of files a case needs, since most rows differ only in
    // the text of the minutes.
    const auto tribbs = [](const char* minutes) {
        return std::vector<std::pair<std::string, std::string>>{
            {"TRIBBS.SYS", tribbs_sys({{7, minutes}})}};
    };
    // Unlike a level, which wraps, a time limit stops at the nearest limit: 65535 would otherwise
    // become -1, a caller with no time left. Seconds are divided first and limited afterwards, so
    // 2400000 seconds are recorded as 40000 minutes. The PCB bytes 0x40 and 0x9C are 0x9C40 with
    // the low byte first, which must be read unsigned as 40000.
    const TimeCase cases[] = {
        {"TRIBBS", tribbs("32767"), 32767, 0},
        {"TRIBBS", tribbs("32768"), 32767, 32768},
        {"TRIBBS", tribbs("40000"), 32767, 40000},
        {"TRIBBS", tribbs("65535"), 32767, 65535},
        {"TRIBBS", tribbs("99999"), 32767, 99999},
        {"TRIBBS", tribbs("99999999999"), 32767, INT32_MAX},
        {"TRIBBS", tribbs("-32768"), -32768, 0},
        {"TRIBBS", tribbs("-40000"), -32768, -40000},
        {"DOOR32", {{"DOOR32.SYS", door32_sys({{9, "65535"}})}}, 32767, 65535},
        {"GAP", {{"DOOR.SYS", door_sys({{19, "40000"}})}}, 32767, 40000},
        {"RBBS", {{"DORINFO1.DEF", dorinfo({{12, "40000"}})}}, 32767, 40000},
        {"WC", {{"CALLINFO.BBS", callinfo({{5, "40000"}})}}, 32767, 40000},
        {"SF", {{"SFDOORS.DAT", sfdoors({{7, "40000"}})}}, 32767, 40000},
        // Seconds: 40000 of them are 666 minutes, which fit.
        {"WWIV", {{"CHAIN.TXT", chain_txt({{16, "40000"}})}}, 666, 0},
        {"WWIV", {{"CHAIN.TXT", chain_txt({{16, "2400000"}})}}, 32767, 40000},
        {"PCB",
         {{"PCBOARD.SYS", block(128, {{109, "\x40\x9C"s}, {125, "1"}})},
          {"USERS", pcboard_users()}},
         32767,
         40000},
        {"PCB",
         {{"PCBOARD.SYS", block(128, {{109, "\xFF\x7F"s}, {125, "1"}})},
          {"USERS", pcboard_users()}},
         32767,
         0},
    };
    for (const TimeCase& c : cases) {
        door_reset();
        // Rows of the same type write the same file name again, so each round replaces the file of
        // the one before. Files of other types stay behind without effect, because the keyword
        // selects which one is read.
        for (const auto& [name, bytes] : c.files) write_host("node1/" + name, bytes);
        load_tribbs(c.bbs_type, "C:\\NODE1");
        EXPECT_EQ(door_session.time_limit, c.minutes) << c.bbs_type << " " << c.files[0].second;
        EXPECT_EQ(door_reader.unfit_time_limit, c.unfit) << c.bbs_type << " " << c.files[0].second;
    }
}

TEST_F(ConfigTest, TypeKeywordIgnoresCase) {
    write_host("node1/TRIBBS.SYS", tribbs_sys());
    // The keyword is in lower case here, while the file name the reader looks for does not depend
    // on how the keyword was written.
    load_tribbs("tribbs", "C:\\NODE1");
    EXPECT_STREQ(door_session.user_name, "John Doe");
}

TEST_F(ConfigTest, SecondArgumentOtherThanLocalReadsTheDropFile) {
    write_host("node1/TRIBBS.SYS", tribbs_sys());
    write_config("TRIBBS");
    // The arguments count from the program name, so "5" is the second one after it. Any value
    // except LOCAL leaves the normal path in force, and no name is asked for.
    set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG", "5"});
    ASSERT_EQ(door_load_config(), DoorLoadError::none);
    EXPECT_STREQ(door_session.user_name, "John Doe");
    EXPECT_EQ(host_.console_text(), "");
}

TEST_F(ConfigTest, LocalModeAsksForTheNameUntilOneIsTyped) {
    // No drop file and an unknown BBS type: neither matters in local mode.
    write_config("MAXIMUS", "c:\\node9");
    set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG", "local"});
    // The empty entry must lead to a second prompt and not to a caller without a name, which is
    // why the prompt appears twice in the expected text.
    host_.push_console_line("");
    host_.push_console_line("Sam Sysop");
    ASSERT_EQ(door_load_config(), DoorLoadError::none);
    EXPECT_EQ(host_.console_text(),
              "\xFE Local Logon\n\xFE Please enter your name: \xFE Please enter your name: ");
    EXPECT_STREQ(door_session.argv[2], "LOCAL");

    // The record shows what local mode leaves alone: port, rate and the other caller fields keep
    // their initial values. The directory has neither capitals nor an added backslash, because
    // those steps belong to reading a drop file.
    DoorSession expected;
    set_text(expected.bbs_name, "The Board");
    set_text(expected.sysop_name, "Sam Sysop");
    set_text(expected.dropfile_dir, "c:\\node9");  // taken as read
    set_text(expected.user_name, "Sam Sysop");
    set_text(expected.alias, "Sam Sysop");
    expect_loaded(door_session, expected);
}

TEST_F(ConfigTest, LocalModeCutsALongName) {
    write_config("TRIBBS");
    set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG", "LOCAL"});
    // The typed name goes through the same cut to 80 characters as a name from a file, and the
    // alias is a copy of the result.
    host_.push_console_line(std::string(120, 'Z'));
    ASSERT_EQ(door_load_config(), DoorLoadError::none);
    EXPECT_EQ(std::string(door_session.user_name), std::string(80, 'Z'));
    EXPECT_EQ(std::string(door_session.alias), std::string(80, 'Z'));
}

TEST_F(ConfigTest, LocalModeReadsTheLocalKeyboardOnTheScreen) {
    host_.set_display(true);
    write_config("TRIBBS");
    set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG", "LOCAL"});
    // The keys arrive one at a time here and not as whole console lines. The first Enter is an
    // empty entry and is asked again; then "Al", a backspace and "nn" leave "Ann", so the editing
    // has to be applied before the name is stored.
    host_.push_ascii("\rAl\bnn\r");
    ASSERT_EQ(door_load_config(), DoorLoadError::none);
    EXPECT_STREQ(door_session.user_name, "Ann");
    EXPECT_STREQ(door_session.alias, "Ann");
}

// --- failures ---

struct FailureCase {
    // Owned strings and not pointers, since many rows are generated in a loop and their texts are
    // put together at run time.
    std::string name;
    // Runs inside the test on its own fixture and not while the table is built, so whatever it
    // needs has to be captured by value.
    std::function<void(DoorFixture&)> setup;  // files and arguments
    DoorLoadError error;
    // All that the sysop sees: the text already on the console when loading stopped, followed by
    // the message. For most cases the first part is empty; the local logon has its prompts there.
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// Two tests share this class, so every case runs both through the reporting call and through the
// call that ends the program.
class FailureTest : public DoorFixture, public ::testing::WithParamInterface<FailureCase> {};

struct DropFormat {
    const char* bbs_type;
    const char* file_name;
    std::string full;  // a complete file
    // Lacks just the last line the reader needs, so the read error shows that the reader insists
    // on its full number of lines.
    std::string one_line_short;
};

// The DOOR32 row keeps its first ten lines valid, because a line that is no number gives the same
// read error and would hide whether the missing eleventh line is noticed. PCB is not in this
// table: it is binary and has two files, so its failures are written out one by one.
const DropFormat kTextFormats[] = {
    {"TRIBBS", "TRIBBS.SYS", tribbs_sys(), tribbs_sys({}, 18)},
    {"GAP", "DOOR.SYS", door_sys(), text_lines(35, {})},
    {"RBBS", "DORINFO1.DEF", dorinfo(), text_lines(11, {})},
    {"WC", "CALLINFO.BBS", callinfo(), text_lines(34, {})},
    {"SF", "SFDOORS.DAT", sfdoors(), text_lines(23, {})},
    {"WWIV", "CHAIN.TXT", chain_txt(), text_lines(20, {})},
    {"DOOR32", "DOOR32.SYS", door32_sys(), door32_sys({}, 10)},
};

std::vector<FailureCase> failure_cases() {
    std::vector<FailureCase> cases = {
        {"NoConfigName", [](DoorFixture&) {}, DoorLoadError::no_config_name,
         "\xFE ERROR: Config file name not specified on command line!\a\a\n"},
        {"ConfigMissing",
         [](DoorFixture& f) {
             // The path is given in lower case and shown in capitals, since the message prints the
             // name stored in door_reader. A missing file has no host reason in its message,
             // unlike the FIFO case at the end.
             f.set_arguments({"DOORWARD.EXE", "c:\\nothere.cfg"});
         },
         DoorLoadError::config_open, "\xFE ERROR: Unable to open file: C:\\NOTHERE.CFG!\a\a\n"},
        {"ConfigOfFourLines",
         [](DoorFixture& f) {
             // One line fewer than the five that are needed. The first is a valid keyword, so the
             // type cannot be the cause of the failure. The read message has its line feed before
             // the two bells, while the others have it after them.
             f.write_host("door.cfg", text_lines(4, {{1, "TRIBBS"}}));
             f.set_arguments({"DOORWARD.EXE", "c:\\door.cfg"});
         },
         DoorLoadError::read, "\xFE Error reading file: C:\\DOOR.CFG!\n\a\a"},
        {"UnknownBbsType",
         [](DoorFixture& f) {
             f.write_config("maximus");
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
         },
         DoorLoadError::bad_bbs_type, "\xFE Invalid BBS type MAXIMUS!\a\a\n"},
        {"TypeWithTrailingBlank",
         [](DoorFixture& f) {
             // The keyword is compared as a whole after capitals are applied, and a trailing blank
             // is not trimmed. The blank is visible in the message before the exclamation mark.
             f.write_config("TRIBBS ");
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
         },
         DoorLoadError::bad_bbs_type, "\xFE Invalid BBS type TRIBBS !\a\a\n"},
        {"LocalKeyboardEnds",
         [](DoorFixture& f) {
             f.write_config("TRIBBS");
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG", "LOCAL"});
             // One empty line and then the end of the input: the first makes the prompt appear
             // again, the second ends the loop. Without that end condition the logon would ask
             // forever.
             f.host_.push_console_line("");
         },
         DoorLoadError::no_name,
         "\xFE Local Logon\n\xFE Please enter your name: \xFE Please enter your name: "
         "\n\xFE ERROR: No name entered for the local logon!\a\a\n"},
        // Nothing is asked of a console nothing can be typed at.
        {"LocalWithoutATerminal",
         [](DoorFixture& f) {
             f.write_config("TRIBBS");
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG", "LOCAL"});
             // A name is waiting, but the console counts as unreadable, so the check must come
             // before the first prompt and the name must not be used. That is why the expected
             // text has no logon lines.
             f.host_.push_console_line("Jane Doe");
             f.host_.set_console_unreadable();
         },
         DoorLoadError::no_terminal, "\xFE ERROR: No terminal for the local logon!\a\a\n"},
        {"PcboardSysMissing",
         [](DoorFixture& f) {
             f.write_config("PCB");
             // USERS is there so that the missing PCBOARD.SYS is the one possible cause.
             f.write_host("node1/USERS", pcboard_users());
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
         },
         DoorLoadError::not_found, "\xFE ERROR: C:\\NODE1\\PCBOARD.SYS not found!\a\a\n"},
        {"PcboardSysShort",
         [](DoorFixture& f) {
             f.write_config("PCB");
             // One byte short of the 128 the block needs. The file name in the message tells this
             // case from the same error in USERS.
             f.write_host("node1/PCBOARD.SYS", pcboard_sys().substr(0, 127));
             f.write_host("node1/USERS", pcboard_users());
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
         },
         DoorLoadError::read, "\xFE Error reading file: C:\\NODE1\\PCBOARD.SYS!\n\a\a"},
        {"PcboardUsersMissing",
         [](DoorFixture& f) {
             f.write_config("PCB");
             f.write_host("node1/PCBOARD.SYS", pcboard_sys());
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
         },
         DoorLoadError::not_found, "\xFE ERROR: C:\\NODE1\\USERS not found!\a\a\n"},
        {"PcboardUsersShort",
         [](DoorFixture& f) {
             f.write_config("PCB");
             f.write_host("node1/PCBOARD.SYS", pcboard_sys());
             f.write_host("node1/USERS", pcboard_users().substr(0, 399));
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
         },
         DoorLoadError::read, "\xFE Error reading file: C:\\NODE1\\USERS!\n\a\a"},
        {"PcboardUsersUnopenable",
         [](DoorFixture& f) {
             f.write_config("PCB");
             f.write_host("node1/PCBOARD.SYS", pcboard_sys());
             // Writing a file below USERS turns USERS into a directory. It exists, so this is not
             // not_found, yet it cannot be opened as a file; the message then carries the host's
             // reason.
             f.write_host("node1/USERS/record", "");
             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
         },
         DoorLoadError::open, "\xFE ERROR opening file: is a directory: C:\\NODE1\\USERS!\a\a\n"},
    };
    // DOOR32.SYS with a line that is not a number, or no connection it knows.
    const std::pair<const char*, std::map<int, std::string>> bad_door32[] = {
        {"Door32CommTypeNotANumber", {{1, "telnet"}}}, {"Door32CommType3", {{1, "3"}}},
        {"Door32CommTypeNegative", {{1, "-1"}}},       {"Door32HandleEmpty", {{2, ""}}},
        {"Door32HandleWithText", {{2, "5x"}}},         {"Door32RateNotANumber", {{3, "fast"}}},
        {"Door32LevelNotANumber", {{8, "high"}}},      {"Door32MinutesNotANumber", {{9, "--5"}}},
        {"Door32EmulationNotANumber", {{10, "ANSI"}}}, {"Door32NodeNotANumber", {{11, "+"}}},
    };
    // Two kinds of fault end in the same read error: text that is not one whole number, and the
    // types 3 and -1, which are numbers but lie outside the known 0 to 2.
    for (const auto& [name, changes] : bad_door32) {
        const std::string file = door32_sys(changes);
        // The lambda keeps its own copy of the file's bytes, because it runs long after this loop
        // and its variables are gone.
        cases.push_back({name,
                         [file](DoorFixture& f) {
                             f.write_config("DOOR32");
                             f.write_host("node1/door32.sys", file);
                             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
                         },
                         DoorLoadError::read,
                         "\xFE Error reading file: C:\\NODE1\\DOOR32.SYS!\n\a\a"});
    }
    // Each text format: missing, one line short, and a name that cannot be opened.
    for (const DropFormat& format : kTextFormats) {
        // The s suffix makes this a std::string from the start; two plain character pointers could
        // not be added.
        const std::string path = "C:\\NODE1\\"s + format.file_name;
        // These copies are what the lambdas below capture by value. Capturing the loop's reference
        // or a local by reference would leave them dangling once the function returns.
        const std::string type = format.bbs_type;
        const std::string file = format.file_name;
        const std::string short_file = format.one_line_short;
        // The configuration is written but no drop file, and each test starts with its own host
        // directory, so the file cannot be there from another case.
        cases.push_back({type + "Missing",
                         [type](DoorFixture& f) {
                             f.write_config(type);
                             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
                         },
                         DoorLoadError::not_found, "\xFE ERROR: " + path + " not found!\a\a\n"});
        cases.push_back({type + "Short",
                         [type, file, short_file](DoorFixture& f) {
                             f.write_config(type);
                             f.write_host("node1/" + file, short_file);
                             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
                         },
                         DoorLoadError::read, "\xFE Error reading file: " + path + "!\n\a\a"});
        cases.push_back({type + "Unopenable",
                         [type, file](DoorFixture& f) {
                             f.write_config(type);
                             f.write_host("node1/" + file + "/inside", "");
                             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
                         },
                         DoorLoadError::open,
                         "\xFE ERROR opening file: is a directory: " + path + "!\a\a\n"});
        // A FIFO would hold the door in open() for ever; it is refused at once.
        cases.push_back({type + "Fifo",
                         [type, file](DoorFixture& f) {
                             f.write_config(type);
                             // The FIFO exists, so it must be reported as an open error with its
                             // reason and not as a missing file.
                             f.make_fifo("node1/" + file);
                             f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
                         },
                         DoorLoadError::open,
                         "\xFE ERROR opening file: not a regular file: " + path + "!\a\a\n"});
    }
    cases.push_back({"ConfigFifo",
                     [](DoorFixture& f) {
                         // The configuration file itself is the FIFO here, so loading stops before
                         // any BBS type is known and the error is config_open and not open.
                         f.make_fifo("door.cfg");
                         f.set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
                     },
                     DoorLoadError::config_open,
                     "\xFE ERROR: Unable to open file: not a regular file: C:\\DOOR.CFG!\a\a\n"});
    return cases;
}

TEST_P(FailureTest, ReportsWhyLoadingStopped) {
    // Has to come before the load, since it writes the files and sets the arguments that
    // door_load_config reads.
    GetParam().setup(*this);
    const DoorLoadError error = door_load_config();
    EXPECT_EQ(error, GetParam().error);
    char message[400];
    const size_t length = door_load_message(error, message, sizeof message);
    // The message is taken with the returned length, so a wrong return value fails here even if
    // the text in the buffer is right.
    EXPECT_EQ(host_.console_text() + std::string(message, length), GetParam().message);
    EXPECT_EQ(door_reader.file, nullptr) << "the file is closed";
}

TEST_P(FailureTest, DoorEndsWithTheMessageAndExitCode1) {
    GetParam().setup(*this);
    // Without a terminal the machine has said why at start; the door adds nothing.
    const bool told_by_machine = GetParam().error == DoorLoadError::no_terminal;
    // The call runs in a child process, so ending the program does not end the test run. Eq asks
    // for the whole output, which means that anything printed besides the message fails the case.
    EXPECT_EXIT(door_read_config(), ::testing::ExitedWithCode(1),
                ::testing::Eq(told_by_machine ? "" : GetParam().message));
}

// The generator turns each case's name into the test's name, so the names built in the loops, such
// as "TRIBBSShort", have to be unique and contain nothing but letters and digits.
INSTANTIATE_TEST_SUITE_P(Failures, FailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(ConfigTest, FieldsOfTheLinesBeforeAShortEndAreKept) {
    write_config("TRIBBS");
    write_host("node1/TRIBBS.SYS", tribbs_sys({}, 18));
    set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
    EXPECT_EQ(door_load_config(), DoorLoadError::read);
    EXPECT_STREQ(door_session.user_name, "John Doe");
    EXPECT_EQ(door_session.baud, 38400);
    EXPECT_EQ(door_session.error_correcting, 1);
    EXPECT_STREQ(door_session.alias, "");
}

TEST_F(ConfigTest, MessagesAreCutToTheirBuffer) {
    // Set directly, because the message needs just the stored name and no load has to have
    // happened.
    std::strcpy(door_reader.file_name, "C:\\NODE1\\TRIBBS.SYS");
    char message[12];
    EXPECT_EQ(door_load_message(DoorLoadError::not_found, message, sizeof message), 11u);
    // A buffer of 12 holds 11 characters and the terminator, and the returned length is that of
    // the cut text, not of the full message.
    EXPECT_STREQ(message, "\xFE ERROR: C:");
    // With size 0 there is no room even for a terminator, so nothing may be written; computing
    // size - 1 without a check would wrap to a huge length.
    EXPECT_EQ(door_load_message(DoorLoadError::not_found, message, 0), 0u);
}

// --- each entry point that ends the door ---

struct ReaderEntry {
    // The name is the file the reader looks for first; for the PCB reader that is PCBOARD.SYS and
    // not USERS.
    const char* file_name;
    void (*read)();
};

TEST_F(ConfigTest, EachReaderEndsTheDoorWhenItsFileIsMissing) {
    const ReaderEntry entries[] = {
        {"TRIBBS.SYS", door_read_tribbs}, {"DOOR.SYS", door_read_gap},
        {"DORINFO1.DEF", door_read_rbbs}, {"CALLINFO.BBS", door_read_wc},
        {"SFDOORS.DAT", door_read_sf},    {"PCBOARD.SYS", door_read_pcb},
        {"CHAIN.TXT", door_read_wwiv},    {"DOOR32.SYS", door_read_door32},
    };
    // The readers are called without the configuration step, so the test has to supply the
    // directory in its final form, with the backslash at its end.
    set_text(door_session.dropfile_dir, "C:\\NODE7\\");
    for (const ReaderEntry& entry : entries) {
        EXPECT_EXIT(
            entry.read(), ::testing::ExitedWithCode(1),
            ::testing::Eq("\xFE ERROR: C:\\NODE7\\"s + entry.file_name + " not found!\a\a\n"));
    }
}

TEST_F(ConfigTest, EachReaderFillsTheSessionWhenItsFileIsThere) {
    write_host("node1/TRIBBS.SYS", tribbs_sys());
    set_text(door_session.dropfile_dir, "C:\\NODE1\\");
    // The counterpart to the exits above: when all goes well the entry point returns to its
    // caller, and the alias shows that it read up to the last line.
    door_read_tribbs();
    EXPECT_STREQ(door_session.alias, "Johnny");
}

// --- the caller's line a DOOR32.SYS hands over ---

// The machine's side of name_serial_line, played by the test: it answers
// `answer` and notes what it was asked.
struct LineNamerProbe {
    // Static because the callback handed to the machine side is a static function and has no
    // object to keep its answer or notes in. One probe at a time can therefore be in use.
    static inline pc::LineNaming answer = pc::LineNaming::taken;
    static inline std::vector<std::pair<int, std::string>> asked;
    static pc::LineNaming name(int port, std::string_view setting) {
        // The setting is copied into a string of its own, since a view would follow the reader's
        // buffer when the next load changes it.
        asked.emplace_back(port, std::string(setting));
        return answer;
    }
    // Clears the notes before it installs the callback, so that each probe counts its own
    // questions alone.
    explicit LineNamerProbe(pc::LineNaming given) {
        answer = given;
        asked.clear();
        pc::set_line_namer(name);
    }
    // Takes the callback out again at the end of the scope, so that no later test is answered by
    // this one.
    ~LineNamerProbe() { pc::set_line_namer(nullptr); }
    // A copy would remove the callback in its destructor while the original still relied on it.
    LineNamerProbe(const LineNamerProbe&) = delete;
    LineNamerProbe& operator=(const LineNamerProbe&) = delete;
};

using Asked = std::vector<std::pair<int, std::string>>;

class HandDownTest : public ConfigTest {
  protected:
    // Writes a file for both types and lets the keyword choose, so the same helper can show a
    // format that hands down nothing. The reader's state stays in door_reader for the call that
    // follows.
    void load(const std::string& door32, const std::string& type = "DOOR32") {
        write_config(type);
        write_host("node1/DOOR32.SYS", door32);
        write_host("node1/TRIBBS.SYS", tribbs_sys());
        set_arguments({"DOORWARD.EXE", "C:\\DOOR.CFG"});
        ASSERT_EQ(door_load_config(), DoorLoadError::none) << host_.console_text();
    }
};

TEST_F(HandDownTest, TelnetNamesTheSocketAsCom1sLine) {
    // The handle is passed on as written, even -1 and the largest 32-bit value: whether a
    // descriptor can be used is for the machine to decide. The longest setting has 20 characters
    // and fits the 32 of com1_line.
    const std::pair<const char*, const char*> cases[] = {
        {"5", "telnet:fd:5"}, {"-1", "telnet:fd:-1"}, {"2147483647", "telnet:fd:2147483647"}};
    for (const auto& [handle, setting] : cases) {
        door_reset();
        load(door32_sys({{2, handle}}));
        const LineNamerProbe machine(pc::LineNaming::taken);
        EXPECT_EQ(door_load_hand_down_line(), DoorLoadError::none);
        EXPECT_EQ(LineNamerProbe::asked, (Asked{{1, setting}})) << handle;
    }
}

// The machine's own COM1 setting holds: the handle then does not matter.
TEST_F(HandDownTest, TheMachinesOwnSettingHolds) {
    load(door32_sys({{2, "-1"}}));
    // This answer means that COM1 is already set up elsewhere. It counts as success, and the one
    // question noted shows that the door did ask and left the decision to the machine.
    const LineNamerProbe machine(pc::LineNaming::machine_setting);
    EXPECT_EQ(door_load_hand_down_line(), DoorLoadError::none);
    EXPECT_EQ(LineNamerProbe::asked.size(), 1u);
}

TEST_F(HandDownTest, OnlyATelnetCallerHandsALineDown) {
    // Local and serial callers have a handle line too, here still "5", but it is not a socket, so
    // the machine must not even be asked.
    for (const char* type : {"0", "1"}) {
        door_reset();
        load(door32_sys({{1, type}}));
        const LineNamerProbe machine(pc::LineNaming::taken);
        EXPECT_EQ(door_load_hand_down_line(), DoorLoadError::none);
        EXPECT_EQ(LineNamerProbe::asked, Asked{}) << type;
    }
    door_reset();
    // The content passed for DOOR32.SYS does not matter here: with this keyword the TRIBBS.SYS
    // that the helper writes is read, and that format has no line to hand over.
    load(tribbs_sys(), "TRIBBS");
    const LineNamerProbe machine(pc::LineNaming::taken);
    EXPECT_EQ(door_load_hand_down_line(), DoorLoadError::none);
    EXPECT_EQ(LineNamerProbe::asked, Asked{});
}

// A socket the machine cannot use (the BBS left no such descriptor open):
// the drop file's read error, exit code 1, before the port is opened.
TEST_F(HandDownTest, ALineTheMachineRefusesEndsWithTheReadError) {
    // Loading succeeds with descriptor 77, since the reader checks the form of the number only.
    // The refusal comes later, when the line is named to the machine.
    load(door32_sys({{2, "77"}}));
    const LineNamerProbe machine(pc::LineNaming::refused);
    EXPECT_EQ(door_load_hand_down_line(), DoorLoadError::read);
    // The drop file is long closed by now, but its path is still in door_reader.file_name, and the
    // message depends on it.
    EXPECT_EXIT(door_hand_down_line(), ::testing::ExitedWithCode(1),
                ::testing::Eq("\xFE Error reading file: C:\\NODE1\\DOOR32.SYS!\n\a\a"));
}

// A second DOOR32.SYS read in the same run starts without the first one's line.
TEST_F(HandDownTest, ALaterLocalCallerHandsNothingDown) {
    load(door32_sys());
    set_text(door_session.dropfile_dir, "C:\\NODE1\\");
    write_host("node1/DOOR32.SYS", door32_sys({{1, "0"}}));
    // There is deliberately no door_reset between the two reads: the second read itself has to
    // empty com1_line, or the local caller would be given the first caller's socket.
    ASSERT_EQ(door_load_dropfile(BbsType::door32), DoorLoadError::none);
    const LineNamerProbe machine(pc::LineNaming::taken);
    EXPECT_EQ(door_load_hand_down_line(), DoorLoadError::none);
    EXPECT_EQ(LineNamerProbe::asked, Asked{});
}

TEST(DoorIsNumber, OneDecimalNumberAndNothingElse) {
    // The test is about form and not range, so 2147483648 passes although it does not fit in 32
    // bits; door_decimal then limits the value.
    for (const char* text : {"0", "-1", "+7", " 42 ", "\t5", "2147483648"}) {
        EXPECT_TRUE(door_is_number(text)) << text;
    }
    // A sign needs a digit after it, and blanks may stand around the number but not inside it. The
    // empty text fails here, whereas door_decimal would turn it into 0, which is why DOOR32.SYS
    // lines need this stricter test.
    for (const char* text : {"", " ", "-", "+", "5x", "x5", "1 2", "--5", "3.5"}) {
        EXPECT_FALSE(door_is_number(text)) << text;
    }
}

TEST_F(ConfigTest, ReadLineEndsTheDoorAtTheEndOfTheFile) {
    write_host("two.txt", "one\r\ntwo\r\n");
    // door_read_line takes its file from door_reader and, on failure, the name for its message
    // from there as well, so both have to be set by hand when no load has done it.
    std::strcpy(door_reader.file_name, "C:\\TWO.TXT");
    door_reader.file = pc::dos_fopen(door_reader.file_name, "r");
    ASSERT_NE(door_reader.file, nullptr);
    EXPECT_STREQ(door_read_line(), "one");
    EXPECT_STREQ(door_read_line(), "two");
    // The line end after "two" does not count as a third line, so this read meets the end of the
    // file. The cast is there because the function is marked nodiscard.
    EXPECT_EXIT((void)door_read_line(), ::testing::ExitedWithCode(1),
                ::testing::Eq("\xFE Error reading file: C:\\TWO.TXT!\n\a\a"));
}

}  // namespace
