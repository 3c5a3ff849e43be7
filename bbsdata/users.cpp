#include "bbsdata/users.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "pc/text.h"

namespace {

constexpr int kFirstReservedUserFlag = 10;
constexpr int kFirstReservedSpmFlag = 2;

// The slots a probe has read, from its home slot on; filled a block at a time.
USERSINDEX probe_block[kIndexBlockSlots];

}  // namespace

int32_t name_hash(const char* name) {
    int32_t hash = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(pc::ascii_upper(*c));
        const int32_t value = byte == 0xFF ? -1 : byte;
        hash = (hash * 256 + value) % kIndexSlots;
    }
    return hash;
}

int32_t home_slot(const char* name) {
    int32_t hash = name_hash(name);
    if (hash < 0) hash += kIndexSlots;
    return hash + 1;
}

int32_t next_slot(int32_t slot) {
    return slot >= kIndexSlots ? 1 : slot + 1;
}

namespace {

// index_name_matches from byte `from` on: the bytes before it are the same
// on both sides, and none of them ends the name.
bool matches_from(const USERSINDEX& entry, const char* name, size_t from) {
    for (size_t i = from; i < sizeof entry.index_name; ++i) {
        if (pc::ascii_upper(entry.index_name[i]) != pc::ascii_upper(name[i])) return false;
        if (name[i] == '\0') return true;
    }
    return false;  // a name longer than the field, or a field without its terminator
}

// The name a probe looks for, as long as the index field and padded with
// NULs, so an entry can be compared with it a word at a time: names that
// cluster share long beginnings, and most entries of a chain differ from
// the name only after them.
class ProbeKey {
  public:
    explicit ProbeKey(const char* name) : name_(name) {
        while (length_ < sizeof bytes_ && name[length_] != '\0') ++length_;
        std::memcpy(bytes_, name, length_);
    }

    [[nodiscard]] bool matches(const USERSINDEX& entry) const {
        const size_t same = same_bytes(entry.index_name);
        // The two are the same up to the name's end, its terminator included.
        if (same > length_) return true;
        return matches_from(entry, name_, same);
    }

  private:
    // How many bytes from the start are the same in `field` and the key.
    [[nodiscard]] size_t same_bytes(const char* field) const {
        size_t at = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; at + sizeof(uint64_t) <= sizeof bytes_; at += sizeof(uint64_t)) {
                uint64_t a = 0;
                uint64_t b = 0;
                std::memcpy(&a, field + at, sizeof a);
                std::memcpy(&b, bytes_ + at, sizeof b);
                if (a != b) return at + static_cast<size_t>(std::countr_zero(a ^ b)) / 8;
            }
        }
        while (at < sizeof bytes_ && field[at] == bytes_[at]) ++at;
        return at;
    }

    const char* name_;
    char bytes_[sizeof(USERSINDEX::index_name)] = {};
    size_t length_ = 0;
};

}  // namespace

bool index_name_matches(const USERSINDEX& entry, const char* name) {
    return matches_from(entry, name, 0);
}

int32_t probe_index(USERS_IDX& index, const char* name, int32_t* free_slot) {
    if (free_slot != nullptr) *free_slot = 0;
    const int32_t slots_in_file = index.record_count();
    int32_t slot = home_slot(name);
    const ProbeKey key(name);
    // probe_block holds slots block_first ... block_first + block_slots - 1.
    int32_t block_first = 0;
    int32_t block_slots = 0;
    for (int32_t probe = 0; probe < kIndexSlots; ++probe) {
        const bool past_the_end = slot > slots_in_file;  // an empty slot
        if (!past_the_end && (slot < block_first || slot >= block_first + block_slots)) {
            // The next block runs from this slot to the end of the file or
            // of the table at most; the first is short, as most probes end
            // in their first few slots.
            const int32_t wanted = probe == 0 ? kFirstIndexBlockSlots : kIndexBlockSlots;
            block_first = slot;
            block_slots = std::min({wanted, slots_in_file - slot + 1, kIndexSlots - slot + 1});
            index.read_records(block_first, probe_block, static_cast<uint16_t>(block_slots));
        }
        const USERSINDEX* entry = past_the_end ? nullptr : &probe_block[slot - block_first];
        if (entry == nullptr || entry->index_name[0] == '\0') {
            if (free_slot != nullptr) *free_slot = slot;
            index.record = USERSINDEX{};
            return 0;
        }
        if (key.matches(*entry)) {
            index.record = *entry;
            return slot;
        }
        slot = next_slot(slot);
    }
    index.record = USERSINDEX{};
    return 0;
}

int32_t find_name(USERS_IDX& index, const char* name) {
    return probe_index(index, name, nullptr);
}

int32_t find_user(const char* name) {
    for (USERS_IDX* index : {&users_idx, &alias_idx}) {
        if (find_name(*index, name) != 0)
            return static_cast<int32_t>(index->record.user_number & 0xFFFF);
    }
    return -1;
}

char* capitalize_words(char* text) {
    bool in_word = false;
    for (char* c = text; *c != '\0'; ++c) {
        if (*c == ' ') {
            in_word = false;
        } else if (!in_word) {
            *c = pc::ascii_upper(*c);
            in_word = true;
        } else {
            *c = pc::ascii_lower(*c);
        }
    }
    return text;
}

void clear_user_reserved(USERSDATA& record) {
    clear_bits_from(record.user_flags, kFirstReservedUserFlag, kFlagSetSize);
    std::memset(record.reserved, 0, sizeof record.reserved);
}

void clear_spm_reserved(USERSSUPMESSAGES& record) {
    clear_bits_from(&record.spm_flags, kFirstReservedSpmFlag, 1);
}
