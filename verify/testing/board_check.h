// Reads back what the door left in a DemoBoard's message base and checks
// that it holds together: every header points at a whole alert in its text
// file, message numbers are distinct, and every counter a post changes
// (high_message, the sysop's to_user_count, the sender's messages_posted,
// system_messages) equals the headers that are there, or lags them by as
// many posts as the caller allows, never ahead. For boards whose counters
// started at 0, as doorward-data makes them.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "verify/testing/demo_board.h"

namespace verify_testing {

// One header joined with its text, as alerts() builds it; `text` is empty when the header points
// beyond the end of the text file.
struct PostedAlert {
    std::string from;
    uint32_t number = 0;
    std::string text;  // the bytes the header points at
};

class MessageBase {
  public:
    MessageBase(const DemoBoard& board, int conferences) : conferences_(conferences) {
        users_ = board.read("tribbs/MWORK/USERS.DAT");
        spm_ = board.read("tribbs/MWORK/USERS.SPM");
        mconf_ = board.read("tribbs/MWORK/MCONF.DAT");
        system_ = board.read("tribbs/SYSDAT1.DAT");
        // Conferences count from 1, so conference 1 has M0001.HDR and M0001.TXT. A file that does
        // not exist is taken as empty, which makes it a conference without alerts.
        for (int c = 1; c <= conferences; ++c) {
            const std::string stem = "tribbs/MWORK/M000" + std::to_string(c);
            headers_[c] = board.exists(stem + ".HDR") ? board.read(stem + ".HDR") : "";
            texts_[c] = board.exists(stem + ".TXT") ? board.read(stem + ".TXT") : "";
        }
    }

    // The alerts of conference `c`, in the order of their headers.
    [[nodiscard]] std::vector<PostedAlert> alerts(int c) const {
        std::vector<PostedAlert> all;
        const std::string& bytes = headers_.at(c);
        // Stops before a header cut short at the end; problems() reports that remainder by itself.
        for (size_t at = 0; at + sizeof(MHDRDATA) <= bytes.size(); at += sizeof(MHDRDATA)) {
            const MHDRDATA header = record<MHDRDATA>(bytes, at);
            const std::string& text = texts_.at(c);
            const uint32_t offset = header.text_offset, length = header.text_length;
            // substr throws when the offset lies beyond the end, hence the test. A length that
            // runs past the end is merely cut, and the lost terminator then shows up in
            // problems().
            all.push_back({field(header.from_name), header.message_number,
                           offset <= text.size() ? text.substr(offset, length) : ""});
        }
        return all;
    }
    [[nodiscard]] uint32_t high_message(int c) const {
        return record<MCONFDATA>(mconf_, (c - 1) * sizeof(MCONFDATA)).high_message;
    }
    [[nodiscard]] uint16_t system_messages() const {
        return record<SYSDAT1DATA>(system_, 0).system_messages;
    }
    // USERS.SPM's count of the messages to `user` in conference `c`.
    [[nodiscard]] uint16_t to_user_count(int user, int c) const {
        const size_t n = static_cast<size_t>(user - 1) * conferences_ + (c - 1);
        return record<USERSSUPMESSAGES>(spm_, n * sizeof(USERSSUPMESSAGES)).to_user_count;
    }
    // `user` is the record number counted from 1. A record beyond the end of the file reads as
    // level 0.
    [[nodiscard]] uint16_t security(int user) const {
        return record<USERSDATA>(users_, (user - 1) * sizeof(USERSDATA)).security;
    }

    // What does not hold together, one line each; empty when all is well.
    // The counters of users and system may be behind the headers by up to
    // `uncounted` posts (ones whose counts were skipped), never ahead.
    [[nodiscard]] std::vector<std::string> problems(uint32_t uncounted = 0) const {
        const auto off = [uncounted](uint32_t count, uint32_t headers) {
            return count > headers || count + uncounted < headers;
        };
        std::vector<std::string> found;
        std::map<std::string, uint32_t> posted_by;
        uint32_t total = 0;
        for (int c = 1; c <= conferences_; ++c) {
            const std::string where = "conference " + std::to_string(c) + ": ";
            if (headers_.at(c).size() % sizeof(MHDRDATA) != 0)
                found.push_back(where + "a header cut short");
            std::set<uint32_t> numbers;
            for (const PostedAlert& alert : alerts(c)) {
                if (!numbers.insert(alert.number).second)
                    found.push_back(where + "number " + std::to_string(alert.number) + " twice");
                if (alert.text.rfind("Doorward Alert\r", 0) != 0 || alert.text.back() != '\0')
                    found.push_back(where + "header " + std::to_string(alert.number) +
                                    " points at no whole alert");
                ++posted_by[alert.from];
            }
            const auto count = static_cast<uint32_t>(numbers.size());
            total += count;
            if (high_message(c) != count)
                found.push_back(where + "high_message " + std::to_string(high_message(c)) +
                                " for " + std::to_string(count) + " headers");
            if (!numbers.empty() && *numbers.rbegin() != count)
                found.push_back(where + "numbers do not run 1.." + std::to_string(count));
            const uint16_t to_sysop = record<USERSSUPMESSAGES>(spm_, static_cast<size_t>(c - 1) *
                                                                         sizeof(USERSSUPMESSAGES))
                                          .to_user_count;
            if (off(to_sysop, count))
                found.push_back(where + "the sysop's to_user_count " + std::to_string(to_sysop) +
                                " for " + std::to_string(count) + " headers");
        }
        if (off(system_messages(), total))
            found.push_back("system_messages " + std::to_string(system_messages()) + " for " +
                            std::to_string(total) + " headers");
        for (size_t at = 0; at + sizeof(USERSDATA) <= users_.size(); at += sizeof(USERSDATA)) {
            const USERSDATA user = record<USERSDATA>(users_, at);
            const uint32_t posted = user.messages_posted;
            const std::string name = field(user.name);
            const uint32_t expected = posted_by.count(name) ? posted_by.at(name) : 0;
            if (off(posted, expected))
                found.push_back(name + ": messages_posted " + std::to_string(posted) + " for " +
                                std::to_string(expected) + " headers");
        }
        return found;
    }

  private:
    // Bounded by N, so a name that fills its field without a terminator is still read correctly.
    template <size_t N>
    static std::string field(const char (&text)[N]) {
        return {text, strnlen(text, N)};
    }
    // Copies the bytes out, as a position inside the string need not be aligned for T. A record
    // that does not fit in whole comes back zeroed, so its counters read as 0.
    template <typename T>
    static T record(const std::string& bytes, size_t at) {
        T value{};
        if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
        return value;
    }

    int conferences_;
    std::string users_, spm_, mconf_, system_;
    std::map<int, std::string> headers_, texts_;
};

}  // namespace verify_testing
