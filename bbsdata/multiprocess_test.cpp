// The data layer against other processes (the BBS's other nodes) holding
// real locks and posting at the same time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/bbs_tree_fixture.h"
#include "bbsdata/data_layer.h"
#include "pc/interrupts.h"
#include "pc/testing/other_process.h"

namespace {

using bbs_testing::BbsTree;
using bbs_testing::SleepingHost;
using pc::testing::OtherProcess;

// Another node holding the bytes of record `n` of a file locked.
template <typename Record>
bool lock_record(const char* path, int32_t n) {
    // The stream stays open on success, because the lock has to outlast this function. The
    // deny-none mode lets the process under test have the same file open meanwhile.
    pc::DosFile* file = pc::dos_fsopen(path, "r+b", pc::kShareDenyNone);
    if (file == nullptr) return false;
    // Records count from 1: record 2 of USERS.DAT, at 1024 bytes each, covers bytes 1024 to 2047.
    const uint32_t offset = static_cast<uint32_t>(n - 1) * sizeof(Record);
    // Asks DOS directly and just once, not through lock_range, so a refusal comes back as false
    // instead of being waited out.
    pc::Regs regs = pc::dos_lock_request(file, pc::kDosLockRange, offset, sizeof(Record));
    pc::intr(0x21, regs);
    return !regs.carry;
}

bool lock_user_record(int32_t n) {
    return lock_record<USERSDATA>("C:\\TRIBBS\\MWORK\\USERS.DAT", n);
}

// Slots count from 1 as well: at 65 bytes each, slot 3 starts at byte 130.
bool lock_index_slot(int32_t slot) {
    return lock_record<USERSINDEX>("C:\\TRIBBS\\MWORK\\USERS.IDX", slot);
}

class OtherNodes : public BbsTree {
  protected:
    // User 2 is the one whose record gets locked; user 1 shows that a neighbouring record stays
    // readable.
    void SetUp() override {
        BbsTree::SetUp();
        make_board(1);
        put_user(1, "Joe Sysop", 1);
        put_user(2, "Locked User", 1);
    }
};

// Waits that take real seconds: the other node lets go after three of them.
class OtherNodesRealClock : public OtherNodes {
  protected:
    // The host is a member so that a test can set the machine's clock, now_ms(), against the real
    // one.
    void boot_machine() override { pc::boot(sleeping_host_, machine_config_); }
    SleepingHost sleeping_host_;
};

TEST_F(OtherNodesRealClock, ARecordLockedForThreeSecondsIsReadOnceTheLockIsGone) {
    open_bbs_files();
    OtherProcess other([] { return lock_user_record(2); }, 3000);
    // The clocks may start only once the other node has its lock; otherwise the read could come
    // first and meet no lock.
    ASSERT_TRUE(other.ready());
    const auto start = std::chrono::steady_clock::now();
    const uint64_t machine_start_ms = sleeping_host_.now_ms();
    users_dat.read_record(2);
    const auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    EXPECT_STREQ(users_dat.record.name, "Locked User");
    // The bounds leave room on both sides: part of the three seconds may be gone before the clock
    // is read, and a lock that comes free just after a failed try costs up to one more second's
    // pause.
    const uint64_t waited_ms = sleeping_host_.now_ms() - machine_start_ms;
    EXPECT_GE(waited_ms, 2000u);  // tries, at most a second apart, until it is free
    EXPECT_LE(waited_ms, 5000u);
    EXPECT_GE(real_ms, 2000);
}

// A look-up reads its first block of index slots under one lock: a slot that
// another node holds inside the block delays it, one just past it does not.
TEST_F(OtherNodesRealClock, ALookUpWaitsForASlotLockedInsideItsBlockOnly) {
    open_bbs_files();
    const int32_t home = home_slot("Locked User");
    // The block runs from home to home + kFirstIndexBlockSlots - 1, so this is the nearest slot
    // after it.
    OtherProcess past_the_block([home] { return lock_index_slot(home + kFirstIndexBlockSlots); });
    ASSERT_TRUE(past_the_block.ready());
    uint64_t machine_start_ms = sleeping_host_.now_ms();
    EXPECT_EQ(find_user("Locked User"), 2);
    // A single refused try would pause for at least 1 ms, so an unchanged clock means that no lock
    // was refused.
    EXPECT_EQ(sleeping_host_.now_ms(), machine_start_ms);  // no wait

    // The first process still holds its slot during this second look-up, so the delay comes from
    // slot home + 5 alone.
    OtherProcess inside_the_block([home] { return lock_index_slot(home + 5); }, 1000);
    ASSERT_TRUE(inside_the_block.ready());
    const auto start = std::chrono::steady_clock::now();
    machine_start_ms = sleeping_host_.now_ms();
    EXPECT_EQ(find_user("Locked User"), 2);
    const auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    // Half of the one-second hold, since some of it may pass before the clocks are read.
    EXPECT_GE(sleeping_host_.now_ms() - machine_start_ms, 500u);
    EXPECT_GE(real_ms, 500);
}

using OtherNodesDeath = OtherNodes;

// Runs without the sleeping host: the budget of a transfer's lock is 59 seconds, which would
// otherwise pass in real time.
TEST_F(OtherNodesDeath, ALockNeverReleasedEndsTheRunCleanly) {
    open_bbs_files();
    OtherProcess other([] { return lock_user_record(2); });
    ASSERT_TRUE(other.ready());
    // EXPECT_EXIT runs the read in a child process, so the exit with code 1 ends only that child
    // and the test can go on to record 1. The anchored pattern leaves no room for other text on
    // stderr.
    EXPECT_EXIT(
        users_dat.read_record(2), ::testing::ExitedWithCode(1),
        "^Data file busy: C:\\\\TRIBBS\\\\MWORK\\\\USERS\\.DAT is locked by another node\\.$");
    users_dat.read_record(1);  // other records are not held
    EXPECT_STREQ(users_dat.record.name, "Joe Sysop");
}

// Several nodes posting at once, into one conference or each into its own.
class ConcurrentPosting : public BbsTree {
  protected:
    // Also the number of conferences, so each node can have its own. 8 nodes with 50 posts each
    // make 400 posts.
    static constexpr int kNodes = 8;
    static constexpr int kPostsPerNode = 50;
    static constexpr const char* kRoamingCaller = "Roaming Caller";

    void SetUp() override {
        BbsTree::SetUp();
        make_board(kNodes);
        put_user(1, "Joe Sysop", kNodes);
        // The sysop takes record 1, so node n posts as user n + 1 and the roaming caller is user
        // 10. The checks on messages_posted rely on this numbering.
        for (int node = 1; node <= kNodes; ++node) put_user(node + 1, sender(node).c_str(), kNodes);
        put_user(kNodes + 2, kRoamingCaller, kNodes);
    }
    static std::string sender(int node) {
        return "Caller " + std::string(1, static_cast<char>('A' + node - 1));
    }
    // Texts of different lengths, each naming its node and post.
    static std::string text_of(int node, int post) {
        // The start can be parsed back into node and post, and the filler makes a misplaced offset
        // or length show: node 1, post 1 gets (7 + 13) % 97 = 20 letters "b", node 8, post 50 gets
        // 706 % 97 = 27 letters "i".
        return "node " + std::to_string(node) + " post " + std::to_string(post) + " " +
               std::string(static_cast<size_t>((node * 7 + post * 13) % 97),
                           static_cast<char>('a' + node));
    }
    // A node of its own: its machine on the tree's drive, its data layer, its
    // posts into `conference` from `from`; exits 0 when all were made.
    static void run_node(const pc::MachineConfig& config, int node, int16_t conference,
                         const std::string& from) {
        // Runs in a forked child, which inherits the parent's machine and data layer; booting on a
        // new host and resetting the data come first, so that the node starts with its own.
        SleepingHost host;
        host.set_display(false);
        pc::boot(host, config);
        data_reset();
        std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\TRIBBS");
        // Static, so that the hook's lambda can read it without a capture. After the fork each
        // node process has its own copy.
        static int16_t configured = 0;
        configured = conference;
        post_conference_hook = [] { return configured; };
        open_bbs_files();
        for (int post = 1; post <= kPostsPerNode; ++post) {
            const std::string text = text_of(node, post);
            post_message(text.data(), static_cast<uint16_t>(text.size()), "Joe Sysop", from.c_str(),
                         "Login Validation Failure!");
        }
        close_bbs_files();
        // _exit keeps the child from returning into the test code it was forked from. Text on the
        // node's console, such as a "Message base busy" report, counts as a failure and gives code
        // 3.
        _exit(host.console_text().empty() ? 0 : 3);
    }
    // Runs every node at once; `conference_of(node)` and `sender_of(node)` say where and as whom.
    template <typename ConferenceOf, typename SenderOf>
    void run_nodes(ConferenceOf conference_of, SenderOf sender_of) {
        std::vector<pid_t> nodes;
        for (int node = 1; node <= kNodes; ++node) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            // Does not return in the child, so only the parent records pids and goes on forking.
            if (pid == 0) run_node(machine_config_, node, conference_of(node), sender_of(node));
            nodes.push_back(pid);
        }
        // Waiting starts only after the last fork; a wait inside the loop above would make the
        // nodes post one after another.
        for (pid_t pid : nodes) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "node process status " << status;
        }
    }
    static std::string conference_file(int c, const char* extension) {
        char name[32];
        std::snprintf(name, sizeof name, "mwork/M%04d.%s", c, extension);
        return name;
    }
};

TEST_F(ConcurrentPosting, NodesPostingIntoDifferentConferencesCountEveryPost) {
    // Each conference has a single writer here, so the contention is on what the nodes share: the
    // system's message count and the record of the one caller they all post as.
    run_nodes([](int node) { return static_cast<int16_t>(node); },
              [](int) { return std::string(kRoamingCaller); });

    EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages, kNodes * kPostsPerNode);
    EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", kNodes + 2).messages_posted,
              uint32_t{kNodes * kPostsPerNode});
    for (int c = 1; c <= kNodes; ++c) {
        // 50 posts per conference, and as many headers of 1024 bytes: 51200 bytes in each HDR
        // file.
        EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", c).high_message, uint32_t{kPostsPerNode})
            << c;
        EXPECT_EQ(host_size(conference_file(c, "HDR")), size_t{kPostsPerNode} * sizeof(MHDRDATA))
            << c;
        // The sysop is user 1: record c of USERS.SPM.
        EXPECT_EQ(get_record<USERSSUPMESSAGES>("mwork/users.spm", c).to_user_count, kPostsPerNode)
            << c;
    }
}

TEST_F(ConcurrentPosting, EightNodesPostingFiftyEachLoseNothing) {
    // The reverse case: all nodes append to the same header and text files, while each caller's
    // own record has a single writer.
    run_nodes([](int) { return int16_t{1}; }, [](int node) { return sender(node); });

    constexpr int kTotal = kNodes * kPostsPerNode;
    const std::string texts = read_bytes("mwork/M0001.TXT");
    // Fatal on a mismatch, because the loop below reads exactly 400 headers.
    ASSERT_EQ(host_size("mwork/M0001.HDR"), size_t{kTotal} * sizeof(MHDRDATA));
    std::set<uint32_t> numbers;
    std::set<std::string> seen_texts;
    uint64_t text_bytes = 0;
    for (int32_t n = 1; n <= kTotal; ++n) {
        const MHDRDATA header = get_record<MHDRDATA>("mwork/M0001.HDR", n);
        numbers.insert(header.message_number);
        // Added in 64 bits so that a bad offset cannot wrap round to a small sum; past this check
        // substr stays within the text.
        ASSERT_LE(uint64_t{header.text_offset} + header.text_length, texts.size())
            << "header " << n;
        const std::string text = texts.substr(header.text_offset, header.text_length);
        int node = 0, post = 0;
        // The order of the headers depends on which node got in first, so the text itself tells
        // whose post it is, and is then compared with the whole text rebuilt from those two
        // numbers.
        ASSERT_EQ(std::sscanf(text.c_str(), "node %d post %d", &node, &post), 2) << "header " << n;
        EXPECT_EQ(text, text_of(node, post)) << "header " << n;
        EXPECT_STREQ(header.from_name, sender(node).c_str());
        seen_texts.insert(text);
        text_bytes += header.text_length;
    }
    // 400 different numbers with 1 as the lowest and 400 as the highest leave no gap and no
    // duplicate.
    EXPECT_EQ(numbers.size(), size_t{kTotal});
    EXPECT_EQ(*numbers.begin(), 1u);
    EXPECT_EQ(*numbers.rbegin(), uint32_t{kTotal});
    EXPECT_EQ(seen_texts.size(), size_t{kTotal});
    EXPECT_EQ(text_bytes, texts.size());  // every byte belongs to exactly one message

    // These counters are shared by all the nodes; two nodes adding to the same old value would
    // leave a total below 400.
    EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 1).high_message, uint32_t{kTotal});
    EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages, kTotal);
    EXPECT_EQ(get_record<USERSSUPMESSAGES>("mwork/users.spm", 1).to_user_count, kTotal);
    for (int node = 1; node <= kNodes; ++node) {
        EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", node + 1).messages_posted,
                  uint32_t{kPostsPerNode});
    }
}

}  // namespace
