#include "bbsdata/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bbsdata/files.h"
#include "bbsdata/system.h"
#include "bbsdata/users.h"
#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/text.h"

int16_t (*post_conference_hook)() = nullptr;
ConfigProblemHook config_problem_hook = nullptr;

namespace {

constexpr int kFirstReservedConferenceFlag = 8;
constexpr int kFirstReservedHeaderFlag = 8;
constexpr uint8_t kHeaderFlagBit2 = 0x04;
constexpr size_t kNameCopySize = 256;  // names and subject are copied up to 255 characters

// "MWORK\Mcccc.<extension>" joined to bbs_dir; false when it does not fit.
bool message_file_path(int conference, const char* extension, char* path, char* relative,
                       size_t relative_size) {
    std::snprintf(relative, relative_size, "MWORK\\M%04d.%s", conference, extension);
    return make_path(path, bbs_dir, relative) != nullptr;
}

// The text file's path, for the post lock; empty (reported, the run ended)
// when it does not fit.
void message_text_path(int conference, char* path) {
    char relative[64];
    if (!message_file_path(conference, "TXT", path, relative, sizeof relative)) {
        report_unopenable(bbs_dir, relative, false);
    }
}

// A name as posting stores it: copied, trimmed, capitalised, cut to the field.
template <size_t N>
void store_name(char (&field)[N], const char* name) {
    char copy[kNameCopySize];
    pc::copy_text(copy, name);
    capitalize_words(pc::trim_spaces(copy));
    pc::copy_text(field, copy);
}

void report_invalid_conference(int conference) {
    if (config_problem_hook != nullptr) {
        config_problem_hook("Message conference %d is invalid.\n", conference);
    } else {
        pc::con_printf("Message conference %d is invalid.\n", conference);
    }
}

// Appends the text; its offset and length go into the header buffer. False,
// reported on the console and the file as it was, when the text is not in it.
bool store_text(int conference, const char* text, uint16_t length, MHDRDATA& header) {
    pc::DosFile* stream = open_message_text(conference, "TXT");
    if (stream == nullptr) return false;
    pc::dos_fseek(stream, 0, SEEK_END);
    const int32_t offset = pc::dos_ftell(stream);
    header.text_offset = static_cast<uint32_t>(offset);
    header.text_length = length;
    const bool stored = offset >= 0 && (length == 0 || locked_fwrite(text, length, 1, stream) == 1);
    const bool busy = !stored && transfer_lock_refused;
    const int reason = stored ? 0 : pc::dos_ferrno(stream);
    if (!stored && offset >= 0 && !busy)
        (void)pc::dos_chsize(stream, offset);  // no text without its header
    const bool closed = pc::dos_fclose(stream) == 0;
    if (stored && closed) return true;
    char path[kPathSize];
    char relative[64];
    (void)message_file_path(conference, "TXT", path, relative, sizeof relative);
    if (busy) {
        pc::con_printf("Unable to store the message text in %s\n", path);
    } else {
        char failure[kPathSize + 80];
        describe_transfer_failure(failure, sizeof failure, path, reason);
        pc::con_printf("%s; the message was not posted.\n", failure);
    }
    return false;
}

// The header could not be stored: its text goes too, cut back to the
// file's length before it, so no text is left that no header points at.
void withdraw_text(int conference, const MHDRDATA& header) {
    pc::DosFile* stream = open_message_text(conference, "TXT");
    if (stream != nullptr) {
        (void)pc::dos_chsize(stream, static_cast<int32_t>(header.text_offset));
        pc::dos_fclose(stream);
    }
}

// MCONF.DAT's high_message of the conference, read before the post writes
// anything, so a record another node keeps ends the run with nothing
// written. MCONF.DAT stays open for count_conference_message.
uint32_t conference_high_message(int conference) {
    mconf_dat.open_file();
    mconf_dat.read_record(conference);
    return mconf_dat.record.high_message;
}

// The conference's next message number: one above `high_message` or the
// number of the last header, whichever is higher. They differ only after a
// post stopped between its header and the conference record (a node killed
// there): its header keeps its number, and this post's record catches up.
// The header file stays open for append_header. False, unreported, when the
// last header cannot be read.
bool next_message_number(int conference, uint32_t high_message, uint32_t& number) {
    uint32_t highest = high_message;
    mnnnn_hdr.open_file(conference);
    const int32_t headers = mnnnn_hdr.record_count();
    if (headers >= 1) {
        MHDRDATA last;  // the record buffer holds the new header, its text placed
        if (!mnnnn_hdr.try_read_records(headers, &last, 1)) return false;
        highest = std::max<uint32_t>(highest, last.message_number);
    }
    number = highest + 1;
    return true;
}

// high_message becomes the number of the header just stored (the post lock
// keeps every other post of the conference out meanwhile). A record the disk
// refuses is told and left: the next post numbers past the header anyway.
void count_conference_message(int conference, uint32_t number) {
    MCONFDATA& record = mconf_dat.record;
    record.high_message = number;
    clear_conference_reserved(record);
    if (!mconf_dat.try_write_record(conference))
        report_transfer_skipped(mconf_dat.file_name, "the conference record was not updated");
    mconf_dat.close();
}

void fill_header(MHDRDATA& header, uint32_t number, const char* recipient, const char* sender,
                 const char* subject) {
    const pc::DosDate date = pc::dos_getdate();
    const pc::DosTime time = pc::dos_gettime();
    std::snprintf(header.posted_at, sizeof header.posted_at, "%02u/%02u/%02u %02u:%02u",
                  unsigned{date.month} % 100, unsigned{date.day} % 100, unsigned{date.year} % 100,
                  unsigned{time.hour} % 100, unsigned{time.minute} % 100);
    store_name(header.from_name, sender);
    store_name(header.to_name, recipient);
    char subject_copy[kNameCopySize];
    pc::copy_text(subject_copy, subject);
    pc::copy_text(header.subject, subject_copy);
    header.message_number = number;
    header.from_hash = static_cast<uint32_t>(name_hash(header.from_name));
    header.to_hash = static_cast<uint32_t>(name_hash(header.to_name));
    header.msg_flags[0] = static_cast<uint8_t>(header.msg_flags[0] | kHeaderFlagBit2);
}

// False, unreported, when the disk refused the header.
bool append_header() {
    const int32_t n = mnnnn_hdr.record_count() + 1;
    clear_header_reserved(mnnnn_hdr.record);
    const bool stored = mnnnn_hdr.try_write_record(n);
    mnnnn_hdr.close();
    return stored;
}

}  // namespace

void clear_conference_reserved(MCONFDATA& record) {
    clear_bits_from(record.conf_flags, kFirstReservedConferenceFlag, kFlagSetSize);
    std::memset(record.reserved, 0, sizeof record.reserved);
}

void clear_header_reserved(MHDRDATA& record) {
    clear_bits_from(record.msg_flags, kFirstReservedHeaderFlag, kFlagSetSize);
    std::memset(record.reserved, 0, sizeof record.reserved);
}

pc::DosFile* open_message_text(int conference, const char* extension) {
    char path[kPathSize];
    char relative[64];
    if (!message_file_path(conference, extension, path, relative, sizeof relative)) {
        report_unopenable(bbs_dir, relative, false);
        return nullptr;
    }
    pc::DosFile* stream = shared_fopen(path, "r+b", pc::kShareDenyNone);
    if (stream == nullptr && open_found_nothing())
        stream = shared_fopen(path, "w+b", pc::kShareDenyNone);
    if (stream == nullptr) report_open_failure(path);
    return stream;
}

int32_t post_message(const char* text, uint16_t length, const char* recipient, const char* sender,
                     const char* subject) {
    const int conference = post_conference_hook != nullptr ? post_conference_hook() : 0;
    if (conference < 1 || conference > conference_count) {
        report_invalid_conference(conference);
        return 0;
    }
    char text_path[kPathSize];
    message_text_path(conference, text_path);
    if (text_path[0] == '\0') return 0;
    // Opened without truncating, so the texts' own open (which creates with
    // "w+b") only ever finds the file already there.
    const UpdateLock lock(text_path);
    if (!lock.held()) {
        lock.report_busy("the message was not posted");
        return 0;
    }

    // The counters' locks too, before the first write: a node stopped while
    // it waits for one (killed, say) has written nothing. Counting takes
    // them again at once; one not granted within its minute skips its count.
    std::optional<UpdateLock> sender_lock;
    if (users_dat.is_open != 0) sender_lock.emplace(users_dat.file_name);
    sysdat1_dat.open_file();
    const UpdateLock system_lock(sysdat1_dat.file_name);

    const uint32_t high_message = conference_high_message(conference);
    MHDRDATA& header = mnnnn_hdr.record;
    header = MHDRDATA{};
    if (!store_text(conference, text, length, header)) {
        mconf_dat.close();
        return 0;
    }
    // The writes go text, header, conference record, counters: a node killed
    // between any two leaves no header without its text and no count ahead
    // of the headers (a count behind by this post at most), and the next post
    // numbers past the last header. A header file that cannot be read or
    // written takes the text back and counts nothing.
    uint32_t number = 0;
    const bool numbered = next_message_number(conference, high_message, number);
    if (numbered) fill_header(header, number, recipient, sender, subject);
    if (!numbered || !append_header()) {
        mnnnn_hdr.close();
        mconf_dat.close();
        withdraw_text(conference, header);
        report_transfer_failure(mnnnn_hdr.file_name);
        return 0;
    }
    count_conference_message(conference, number);
    count_message(header.from_name, header.to_name, conference);
    count_system_message();
    return static_cast<int32_t>(number);
}

void count_message(const char* sender, const char* recipient, int conference) {
    const int32_t u = find_user(sender);
    if (u >= 1 && u <= users_dat.record_count()) {
        const UpdateLock lock(users_dat.file_name);
        if (lock.held()) {
            USERSDATA& user = users_dat.record;
            const bool read = users_dat.try_read_record(u);
            if (read) {
                user.messages_posted = user.messages_posted + 1;
                clear_user_reserved(user);
            }
            if (!read || !users_dat.try_write_record(u))
                report_transfer_skipped(users_dat.file_name,
                                        "the message was not counted for its sender");
        } else {
            lock.report_busy("the message was not counted for its sender");
        }
    }
    const int32_t v = find_user(recipient);
    if (v >= 1) {
        const int64_t r = int64_t{v - 1} * conference_count + conference;
        if (r >= 1 && r <= users_spm.record_count()) {
            const auto record_number = static_cast<int32_t>(r);
            USERSSUPMESSAGES& counts = users_spm.record;
            const bool read = users_spm.try_read_record(record_number);
            if (read) {
                counts.to_user_count = static_cast<uint16_t>(counts.to_user_count + 1);
                clear_spm_reserved(counts);
            }
            if (!read || !users_spm.try_write_record(record_number))
                report_transfer_skipped(users_spm.file_name,
                                        "the message was not counted for its recipient");
        }
    }
}
