// The TriBBS data files on the host: the cost of one user look-up in a board
// of 10 users and in one of 60,000 (the index 92% full, so linear probing
// walks long chains), also one of 60,000 whose names cluster ("Scale User
// 00001" and on, which the hash keeps together: the last of them lies at the
// end of a chain of tens of thousands of slots), and posts per second from
// one node and from 8 nodes posting into the same conference at once.
//
// With DOORWARD_BENCH_TRACE=1 the program instead makes one look-up of each
// kind between two marker calls (access of /DOORWARD-LOOKUP-BEGIN and
// -END), so that `strace -f` shows the system calls of exactly one look-up;
// bench/bbsdata_syscalls.sh counts them.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/system.h"
#include "bbsdata/users.h"
#include "bench/benchmark_main.h"
#include "pc/dos_files.h"
#include "pc/posix/host_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPostsPerNode = 50;

// Names of 4-8 and 5-10 letters from a fixed pseudo-random sequence, one per
// user number, spread over the hash as real names are.
std::string user_name(int n) {
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(n);
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    };
    std::string name;
    for (const auto& [shortest, longest] : {std::pair{4u, 8u}, std::pair{5u, 10u}}) {
        if (!name.empty()) name += ' ';
        const uint32_t length = shortest + next() % (longest - shortest + 1);
        for (uint32_t i = 0; i < length; ++i) {
            name += static_cast<char>((i == 0 ? 'A' : 'a') + next() % 26);
        }
    }
    return name + std::to_string(n);  // unique whatever the letters
}

template <typename T>
void append(std::string& bytes, const T& record) {
    bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string clustered_name(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "Scale User %05d", n);
    return name;
}

// A board of `users` users on drive C, built straight on the host files, its
// index filled with the door's own hash and linear probing.
class Board {
  public:
    explicit Board(int users, std::string (*name_of)(int) = user_name) {
        root_ = fs::temp_directory_path() / ("doorward-bbsdata-bench-" + std::to_string(getpid()) +
                                             "-" + std::to_string(users));
        fs::remove_all(root_);
        fs::create_directories(root_ / "MWORK");
        std::string bytes;
        SYSDAT1DATA system;
        set_default_system_record(system);
        append(bytes, system);
        write_file(root_ / "SYSDAT1.DAT", bytes);
        bytes.clear();
        append(bytes, MCONFDATA{});
        write_file(root_ / "MWORK" / "MCONF.DAT", bytes);
        for (const char* empty : {"FAREA.DAT", "USERS.SPF", "M0001.TXT", "M0001.HDR"}) {
            write_file(root_ / "MWORK" / empty, "");
        }
        std::vector<USERSINDEX> index(kIndexSlots);
        std::string users_bytes;
        std::string spm_bytes;
        for (int n = 1; n <= users; ++n) {
            const std::string name = name_of(n);
            USERSDATA user;
            std::snprintf(user.name, sizeof user.name, "%s", name.c_str());
            append(users_bytes, user);
            append(spm_bytes, USERSSUPMESSAGES{});
            int32_t slot = home_slot(name.c_str());
            while (index[static_cast<size_t>(slot - 1)].index_name[0] != '\0')
                slot = next_slot(slot);
            std::snprintf(index[static_cast<size_t>(slot - 1)].index_name, 61, "%s", name.c_str());
            last_slot_ = slot;
            index[static_cast<size_t>(slot - 1)].user_number = static_cast<uint32_t>(n);
        }
        write_file(root_ / "MWORK" / "USERS.DAT", users_bytes);
        write_file(root_ / "MWORK" / "USERS.SPM", spm_bytes);
        std::string index_bytes;
        for (const USERSINDEX& entry : index) append(index_bytes, entry);
        write_file(root_ / "MWORK" / "USERS.IDX", index_bytes);
        write_file(root_ / "MWORK" / "ALIAS.IDX", std::string(index_bytes.size(), '\0'));
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board() {
        data_reset();
        fs::remove_all(root_);
    }
    // The door's start-up on this board.
    void open() const {
        data_reset();
        pc::mutable_machine_config().host.set_drive('C', root_.string());
        std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\");
        post_conference_hook = [] { return int16_t{1}; };
        open_bbs_files();
    }

    // Where the last user's name went in the index.
    [[nodiscard]] int32_t last_slot() const { return last_slot_; }

  private:
    fs::path root_;
    int32_t last_slot_ = 0;
};

void post_once(int node, int post) {
    char text[96];
    const int length = std::snprintf(text, sizeof text,
                                     "Login failure reported by node %d, post %d\r\n", node, post);
    post_message(text, static_cast<uint16_t>(length + 1), "Joe Sysop", user_name(node).c_str(),
                 "Login Validation Failure!");
}

void BM_FindUser(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    const Board board(users);
    board.open();
    std::vector<std::string> names;
    for (int n = 1; n <= users; n += (users / 10 > 0 ? users / 10 : 1))
        names.push_back(user_name(n));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_user(names[next].c_str()));
        next = (next + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindUser)->Arg(10)->Arg(60000);

// A name in neither index: the probe runs to the end of its chain, twice.
void BM_FindAbsentUser(benchmark::State& state) {
    const Board board(static_cast<int>(state.range(0)));
    board.open();
    for (auto _ : state) benchmark::DoNotOptimize(find_user("Nobody At All"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindAbsentUser)->Arg(10)->Arg(60000);

// The last of 60,000 names that cluster: the probe walks its whole chain
// (the counter `probes`), as the logon of a caller entered last does.
void BM_FindClusteredUser(benchmark::State& state) {
    constexpr int kUsers = 60000;
    const Board board(kUsers, clustered_name);
    board.open();
    const std::string name = clustered_name(kUsers);
    const int32_t home = home_slot(name.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(find_user(name.c_str()));
    state.counters["probes"] = (board.last_slot() - home + kIndexSlots) % kIndexSlots + 1;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindClusteredUser)->Unit(benchmark::kMicrosecond);

void BM_PostOneNode(benchmark::State& state) {
    const Board board(10);
    board.open();
    int post = 0;
    for (auto _ : state) post_once(1, ++post);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostOneNode)->UseRealTime();

// Each iteration: 8 node processes each post 50 messages into conference 1 at once.
void BM_PostEightNodes(benchmark::State& state) {
    constexpr int kNodes = 8;
    const Board board(kNodes);
    for (auto _ : state) {
        std::vector<pid_t> nodes;
        for (int node = 1; node <= kNodes; ++node) {
            const pid_t pid = fork();
            if (pid == 0) {
                board.open();
                for (int post = 1; post <= kPostsPerNode; ++post) post_once(node, post);
                close_bbs_files();
                _exit(0);
            }
            nodes.push_back(pid);
        }
        for (const pid_t pid : nodes) waitpid(pid, nullptr, 0);
    }
    state.SetItemsProcessed(state.iterations() * kNodes * kPostsPerNode);
}
BENCHMARK(BM_PostEightNodes)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One look-up of each kind between markers, for strace.
void trace_lookups() {
    for (const int users : {10, 60000}) {
        const Board board(users);
        board.open();
        for (const std::string& name : {user_name(users / 2), std::string("Nobody At All")}) {
            std::printf("look-up of '%s' among %d users\n", name.c_str(), users);
            std::fflush(stdout);
            (void)pc::dos_access("C:\\DOORWARD-LOOKUP-BEGIN", 0);
            const int32_t user = find_user(name.c_str());
            (void)pc::dos_access("C:\\DOORWARD-LOOKUP-END", 0);
            std::printf("  found record %d\n", user);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    pc::boot_host_machine(pc::HostConsole::none);
    return run_benchmarks_or_trace(argc, argv, trace_lookups);
}
