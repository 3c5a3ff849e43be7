// doorward-data messages: every message header of a conference with its
// text. It only reads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/shared_access.h"
#include "pc/dos_files.h"
#include "pc/shown_text.h"
#include "tools/data_tool/commands.h"
#include "tools/data_tool/tree.h"
#include "tools/data_tool/values.h"

namespace data_tool {
namespace {

// A message text, one output line per text line, indented.
void print_text(const std::string& text) {
    // Each line starts as its two-space indent, which is why the check after the loop compares the
    // size with 2.
    std::string line = "  ";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The CR of a CR LF pair is dropped so that the LF alone ends the line: "a\r\nb" gives two
        // lines with no blank one between them. A CR on its own ends a line too.
        if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (byte == '\n' || byte == '\r') {
            std::printf("%s\n", line.c_str());
            line = "  ";
        } else if (byte == 0 && i + 1 == text.size()) {
            break;  // the terminator stored with the text
        } else {
            pc::append_shown(line, byte);
        }
    }
    // A last line without a line end still has to be printed. A size of 2 means nothing followed
    // the indent, so a text that ends in a line end gets no extra blank line.
    if (line.size() > 2) std::printf("%s\n", line.c_str());
}

// Returns the text's bytes, or an empty string when there is no text file, the range passes its
// end or a read comes up short. The sum is made in 64 bits because offset 0xFFFFFFFF plus length 2
// would wrap to 1 in 32 bits and pass the check.
std::string read_text(pc::DosFile* texts, int32_t texts_length, uint32_t offset, uint32_t length) {
    if (texts == nullptr || uint64_t{offset} + length > static_cast<uint64_t>(texts_length))
        return {};
    std::string text(length, '\0');
    pc::dos_fseek(texts, static_cast<int32_t>(offset), SEEK_SET);
    size_t done = 0;
    while (done < length) {
        // The count of a single read is 16 bits wide, so a longer text is read in pieces: 70000
        // bytes come as 65535 and then 4465.
        const auto chunk = static_cast<uint16_t>(std::min<size_t>(length - done, 0xFFFF));
        if (locked_fread(text.data() + done, 1, chunk, texts) != chunk) return {};
        done += chunk;
    }
    return text;
}
}  // namespace

int command_messages(const Options& options) {
    open_tree_for_reading(options.dir);
    // Refused before the number is parsed, because the range would otherwise be 1 to 0 and the
    // message would blame the user's number.
    if (conference_count == 0)
        refuse("%s holds no conference", pc::shown_text(tree_file("MWORK\\MCONF.DAT")).c_str());
    const long conference = parse_number(options.operand, "CONF", 1, conference_count);
    char header_file[32];
    char text_file[32];
    std::snprintf(header_file, sizeof header_file, "MWORK\\M%04ld.HDR", conference);
    std::snprintf(text_file, sizeof text_file, "MWORK\\M%04ld.TXT", conference);
    // No header file means that nothing is posted, which is a normal answer with exit code 0 and
    // not a refusal.
    if (!tree_file_exists(header_file)) {
        std::printf("conference %ld has no messages\n", conference);
        return kExitOk;
    }
    pc::DosFile* texts = nullptr;
    if (tree_file_exists(text_file)) {
        texts = shared_fopen(dos_tree_path(text_file).c_str(), "rb", pc::kShareDenyNone, 1);
        if (texts == nullptr) report_open_failure(dos_tree_path(text_file).c_str());
    }
    // Without a text file the length counts as 0, so a header whose offset and length are not both
    // 0 is reported below as missing its text.
    const int32_t texts_length = texts != nullptr ? file_length(texts) : 0;
    mnnnn_hdr.open_file(static_cast<int>(conference));
    const int32_t headers = mnnnn_hdr.record_count();
    for (int32_t n = 1; n <= headers; ++n) {
        mnnnn_hdr.read_record(n);
        // The reference is to the record buffer of mnnnn_hdr, which the next read_record fills
        // again, so nothing may be kept from it between rounds.
        const MHDRDATA& header = mnnnn_hdr.record;
        std::printf("%sheader: %d\n", n == 1 ? "" : "\n", n);
        std::printf("message_number: %u\n", static_cast<unsigned>(header.message_number));
        std::printf("from_name: %s\n", pc::shown_field(header.from_name).c_str());
        std::printf("to_name: %s\n", pc::shown_field(header.to_name).c_str());
        std::printf("subject: %s\n", pc::shown_field(header.subject).c_str());
        std::printf("posted_at: %s\n", pc::shown_field(header.posted_at).c_str());
        std::printf("text_offset: %u\n", static_cast<unsigned>(header.text_offset));
        std::printf("text_length: %u\n", static_cast<unsigned>(header.text_length));
        std::printf("from_hash: %u\n", static_cast<unsigned>(header.from_hash));
        std::printf("to_hash: %u\n", static_cast<unsigned>(header.to_hash));
        std::printf("msg_flags: %s\n",
                    shown_flags(header.msg_flags, sizeof header.msg_flags).c_str());
        // The same bound as in read_text, tested here first so that a text out of range is named
        // as missing instead of looking empty. The loop goes on, and later headers are still
        // shown.
        if (uint64_t{header.text_offset} + header.text_length >
            static_cast<uint64_t>(texts_length)) {
            std::printf("text: missing (%s holds %d bytes)\n", text_file, texts_length);
            continue;
        }
        std::printf("text:\n");
        print_text(read_text(texts, texts_length, header.text_offset, header.text_length));
    }
    mnnnn_hdr.close();
    if (texts != nullptr) pc::dos_fclose(texts);
    return kExitOk;
}

}  // namespace data_tool
