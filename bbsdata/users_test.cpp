#include "bbsdata/users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bbsdata/bbs_tree_fixture.h"
#include "bbsdata/data_layer.h"
#include "pc/text.h"

namespace {

using bbs_testing::BbsTree;

TEST(NameHash, KnownValues) {
    struct Case {
        const char* name;
        int32_t hash;
    };
    const Case cases[] = {
        {"John Smith", 59487},
        {"JOHN SMITH", 59487},
        {"john smith", 59487},
        {"abc", 17938},
        {"ABC", 17938},
        {"", 0},
        {"A", 65},
        {"\xFF", -1},
        {"\xFF\xFF", -257},
        {"A\xFF", 65 * 256 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(name_hash(c.name), c.hash) << c.name;
    EXPECT_EQ(name_hash("\xE9t\xE9"), (0xE9 * 65536 + 'T' * 256 + 0xE9) % 65521)
        << "only a-z change";
}

TEST(NameHash, HomeSlotsStayInsideTheTable) {
    EXPECT_EQ(home_slot("John Smith"), 59488);
    EXPECT_EQ(home_slot("abc"), 17939);
    EXPECT_EQ(home_slot("\xFF"), 65521);
    EXPECT_EQ(home_slot("\xFF\xFF"), 65521 - 257 + 1);
    EXPECT_EQ(next_slot(65520), 65521);
    EXPECT_EQ(next_slot(65521), 1);
}

TEST(Names, CapitalizeWords) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"jOHN mcDONALD-smith", "John Mcdonald-smith"},
        {"", ""},
        {"   ", "   "},
        {"JOHN  SMITH", "John  Smith"},
        {"1st pLACE", "1st Place"},
        {"\xE9MILE", "\xE9mile"},  // a non-letter starts the word and stays as it is
    };
    for (const Case& c : cases) {
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.before);
        EXPECT_EQ(capitalize_words(text), text);
        EXPECT_STREQ(text, c.after) << c.before;
    }
}

// A four-letter name with the given hash: the first in alphabetical order,
// or the one after `skip` others.
std::string name_with_hash(int32_t hash, int skip = 0) {
    std::string name = "AAAA";
    for (char& a = name[0]; a <= 'Z'; ++a) {
        for (char& b = name[1] = 'A'; b <= 'Z'; ++b) {
            for (char& c = name[2] = 'A'; c <= 'Z'; ++c) {
                for (char& d = name[3] = 'A'; d <= 'Z'; ++d) {
                    if (name_hash(name.c_str()) == hash && skip-- == 0) return name;
                }
            }
        }
    }
    return {};
}

class FindUser : public BbsTree {
  protected:
    void SetUp() override {
        BbsTree::SetUp();
        make_board(1);
        open_bbs_files();
    }
};

TEST_F(FindUser, FindsAUserAtItsHomeSlotWithoutRegardToCase) {
    put_index("mwork/users.idx", 59488, "John Smith", 7);
    for (const char* name : {"John Smith", "JOHN SMITH", "john smith"}) {
        EXPECT_EQ(find_user(name), 7) << name;
        EXPECT_STREQ(users_idx.record.index_name, "John Smith");
    }
    EXPECT_EQ(find_name(users_idx, "John Smith"), 59488);
    EXPECT_EQ(find_user(" John Smith"), -1);  // callers trim first
    EXPECT_EQ(find_user("John Smit"), -1);
    EXPECT_EQ(find_user("John Smithe"), -1);
}

TEST_F(FindUser, ProbesPastOtherNamesAndWrapsFromTheLastSlotToTheFirst) {
    const std::string name = name_with_hash(65520);
    ASSERT_FALSE(name.empty());
    put_index("mwork/users.idx", 65521, "Someone Else", 1);
    put_index("mwork/users.idx", 1, "Another One", 2);
    put_index("mwork/users.idx", 2, name.c_str(), 3);
    EXPECT_EQ(find_name(users_idx, name.c_str()), 2);
    EXPECT_EQ(find_user(name.c_str()), 3);
    // The probe stops at the first empty slot (3).
    put_index("mwork/users.idx", 4, "Beyond The Gap", 4);
    EXPECT_EQ(find_name(users_idx, "Beyond The Gap"), 0);
}

TEST_F(FindUser, AliasIndexOnlyWhenTheNameIndexLacksTheName) {
    put_index("mwork/users.idx", home_slot("Both Names"), "Both Names", 10);
    put_index("mwork/alias.idx", home_slot("Both Names"), "Both Names", 20);
    put_index("mwork/alias.idx", home_slot("Night Owl"), "Night Owl", 30);
    EXPECT_EQ(find_user("Both Names"), 10);
    EXPECT_EQ(find_user("night owl"), 30);
    EXPECT_EQ(find_user("Nobody"), -1);
}

TEST_F(FindUser, UsesTheLowSixteenBitsOfTheUserNumber) {
    put_index("mwork/users.idx", home_slot("Big Number"), "Big Number", 65537);
    put_index("mwork/users.idx", home_slot("All Ones"), "All Ones", 0xFFFF);
    EXPECT_EQ(find_user("Big Number"), 1);
    EXPECT_EQ(find_user("All Ones"), 65535);  // not confused with "absent"
}

TEST_F(FindUser, ANameWithByteFFIsLookedForInsideTheTable) {
    put_index("mwork/users.idx", 65521, "\xFF", 5);
    put_index("mwork/users.idx", home_slot("\xFF\xFF"), "\xFF\xFF", 6);
    EXPECT_EQ(find_user("\xFF"), 5);
    EXPECT_EQ(find_user("\xFF\xFF"), 6);
}

TEST_F(FindUser, AnIndexEntryWithoutItsTerminatorMatchesNothing) {
    USERSINDEX entry;
    std::memset(entry.index_name, 'A', sizeof entry.index_name);
    const std::string sixty_one(61, 'A');
    put_record("mwork/users.idx", home_slot(sixty_one.c_str()), entry);
    EXPECT_EQ(find_user(sixty_one.c_str()), -1);
}

// A probe compares each entry with the name a word at a time up to their
// first differing byte, then as index_name_matches does: the same answer
// wherever the two differ (within a word, in the field's last bytes, only
// in case, or only in the entry's bytes past a terminator).
struct KeyCase {
    const char* name;
    std::string entry;  // the field's 61 bytes, NUL-padded
    std::string looked_for;
};

class ProbeComparison : public FindUser, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ProbeComparison, AgreesWithIndexNameMatches) {
    const KeyCase& c = GetParam();
    USERSINDEX entry;
    std::memcpy(entry.index_name, c.entry.data(),
                std::min(c.entry.size(), sizeof entry.index_name));
    entry.user_number = 42;
    const int32_t home = home_slot(c.looked_for.c_str());
    put_record("mwork/users.idx", home, entry);
    const bool expected = index_name_matches(entry, c.looked_for.c_str());
    EXPECT_EQ(find_name(users_idx, c.looked_for.c_str()), expected ? home : 0);
}

std::string padded(std::string text) {
    text.resize(61, '\0');
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProbeComparison,
    ::testing::Values(
        KeyCase{"Same", padded("Scale User 01234"), "Scale User 01234"},
        KeyCase{"DiffersAfterACommonBeginning", padded("Scale User 01234"), "Scale User 01235"},
        KeyCase{"DiffersOnlyInCase", padded("Scale User Jones"), "SCALE user jONES"},
        KeyCase{"CaseDiffersInTheFirstWord", padded("sCALE User"), "Scale User"},
        KeyCase{"NameIsABeginningOfTheEntry", padded("Scale User 0123"), "Scale User 012"},
        KeyCase{"EntryIsABeginningOfTheName", padded("Scale User 012"), "Scale User 0123"},
        KeyCase{"BytesPastTheTerminatorDiffer", "Short\0garbage" + std::string(47, 'x'), "Short"},
        KeyCase{"SixtyLettersSame", padded(std::string(60, 'q')), std::string(60, 'q')},
        KeyCase{"SixtyLettersLastDiffers", padded(std::string(59, 'q') + "r"),
                std::string(60, 'q')},
        KeyCase{"SixtyLettersLastInCase", padded(std::string(59, 'q') + "R"),
                std::string(59, 'q') + "r"},
        KeyCase{"NameLongerThanTheField", padded(std::string(60, 'q')), std::string(70, 'q')}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

TEST_F(FindUser, ASlotBeyondTheEndOfAShortIndexCountsAsEmpty) {
    close_bbs_files();
    write_bytes("mwork/users.idx", "");
    put_index("mwork/users.idx", 100, "Short File", 9);  // the file holds 100 slots
    write_bytes("mwork/alias.idx", "");
    open_bbs_files();
    EXPECT_EQ(find_user("John Smith"), -1);
    EXPECT_EQ(users_idx.record.index_name[0], '\0');
    const std::string name = name_with_hash(98);  // home slot 99, then 100
    put_index("mwork/users.idx", 99, "Occupied", 1);
    put_index("mwork/users.idx", 100, name.c_str(), 12);
    EXPECT_EQ(find_user(name.c_str()), 12);
    put_index("mwork/users.idx", 100, "Occupied Too", 2);
    EXPECT_EQ(find_user(name.c_str()), -1);  // probe reaches slot 101: past the end
}

TEST_F(FindUser, AFullTableWithoutTheNameEndsAfterOnePass) {
    close_bbs_files();
    USERSINDEX entry;
    std::snprintf(entry.index_name, sizeof entry.index_name, "%s", "Filler");
    std::string table;
    table.reserve(size_t{kIndexSlots} * sizeof entry);
    for (int32_t slot = 0; slot < kIndexSlots; ++slot) table += bytes_of(entry);
    write_bytes("mwork/users.idx", table);
    write_bytes("mwork/alias.idx", table);
    open_bbs_files();
    EXPECT_EQ(find_user("John Smith"), -1);
}

// A name at `step` slots along its probe chain from `home`: the slots before
// it hold other names, the one after it is empty. The index is read in
// blocks (a short first one, then long ones), so where the chain ends
// decides which block, and which read, holds the name.
struct ChainCase {
    int32_t home;
    int32_t step;
};

class FindUserAlongAChain : public FindUser, public ::testing::WithParamInterface<ChainCase> {
  protected:
    [[nodiscard]] static int32_t slot_at(int32_t step) {
        return (GetParam().home - 1 + step) % kIndexSlots + 1;
    }
    // Other names in the first `steps` slots of the chain, in both indexes.
    void fill_chain(int32_t steps) {
        for (int32_t step = 0; step < steps; ++step) {
            const std::string other = "Other Name " + std::to_string(step);
            for (const char* index : {"mwork/users.idx", "mwork/alias.idx"})
                put_index(index, slot_at(step), other.c_str(), 100);
        }
    }
};

TEST_P(FindUserAlongAChain, FindsTheNameWhereverTheChainEnds) {
    const int32_t step = GetParam().step;
    const std::string name = name_with_hash(GetParam().home - 1);
    const std::string alias = name_with_hash(GetParam().home - 1, 1);
    const std::string absent = name_with_hash(GetParam().home - 1, 2);
    ASSERT_FALSE(absent.empty());
    fill_chain(step);
    put_index("mwork/users.idx", slot_at(step), name.c_str(), 65537);
    put_index("mwork/alias.idx", slot_at(step), alias.c_str(), 30);

    std::string lower = name;
    for (char& c : lower) c = pc::ascii_lower(c);
    for (const std::string& spelling : {name, lower}) {
        EXPECT_EQ(find_user(spelling.c_str()), 1) << spelling;  // the low 16 bits
        EXPECT_STREQ(users_idx.record.index_name, name.c_str());
    }
    EXPECT_EQ(find_name(users_idx, name.c_str()), slot_at(step));
    EXPECT_EQ(find_user((" " + name).c_str()), -1);
    EXPECT_EQ(find_user(alias.c_str()), 30);  // not in USERS.IDX: through ALIAS.IDX
    EXPECT_EQ(find_name(alias_idx, alias.c_str()), slot_at(step));

    // A name of the same chain that neither index holds: the probe stops at
    // the empty slot after it, the place a new entry would go.
    EXPECT_EQ(find_user(absent.c_str()), -1);
    EXPECT_EQ(users_idx.record.index_name[0], '\0');
    int32_t free_slot = 0;
    EXPECT_EQ(probe_index(users_idx, absent.c_str(), &free_slot), 0);
    EXPECT_EQ(free_slot, slot_at(step + 1));
}

constexpr int32_t kSmithHome = 59488;
constexpr int32_t kNearTheEnd = kIndexSlots - 5;  // the chain wraps after 6 slots
INSTANTIATE_TEST_SUITE_P(
    Blocks, FindUserAlongAChain,
    ::testing::Values(
        ChainCase{kSmithHome, 0},                          // at the home slot
        ChainCase{kSmithHome, kFirstIndexBlockSlots - 1},  // the first block's last slot
        ChainCase{kSmithHome, kFirstIndexBlockSlots},      // the second block's first
        ChainCase{kSmithHome, kFirstIndexBlockSlots + kIndexBlockSlots - 1},
        ChainCase{kSmithHome, kFirstIndexBlockSlots + kIndexBlockSlots},  // the third's first
        // A later block's last slot and the next one's first.
        ChainCase{kSmithHome, kFirstIndexBlockSlots + 3 * kIndexBlockSlots - 1},
        ChainCase{kSmithHome, kFirstIndexBlockSlots + 3 * kIndexBlockSlots},
        // A long chain past the wrap (the second block is cut at slot 65521).
        ChainCase{kIndexSlots - kFirstIndexBlockSlots - 10, 3100},
        ChainCase{kNearTheEnd, 5},                     // slot 65521
        ChainCase{kNearTheEnd, 6},                     // slot 1: the first block ended at 65521
        ChainCase{kNearTheEnd, 6 + kIndexBlockSlots},  // slot 1009, a block from slot 1 on
        ChainCase{kIndexSlots - kFirstIndexBlockSlots - 10, kFirstIndexBlockSlots + 12}));

TEST_F(FindUser, WithoutOpenIndexesNothingIsFound) {
    close_bbs_files();
    put_index("mwork/users.idx", 59488, "John Smith", 7);
    EXPECT_EQ(find_user("John Smith"), -1);
}

}  // namespace
