// Fuzzes the telnet filter with any bytes a client may send, cut into reads
// of any sizes (the first two bytes seed the cuts). The keys out must be
// exactly the data bytes in, as a plain reading of the protocol gives them:
// commands, negotiations and subnegotiations removed, IAC IAC one FFh,
// IAC EC a Backspace (DEL stays a data byte: the line above the filter makes
// it a Backspace on every line). The answers never outgrow what was read, nor
// the room the filter asks for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/posix/telnet_filter.h"

namespace {

constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kSb = 0xFA;
constexpr uint8_t kSe = 0xF0;
constexpr uint8_t kEc = 0xF7;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "telnet_fuzz: %s\n", what);
    std::abort();
}

// The data bytes of a client's stream, read plainly.
std::string data_bytes(const uint8_t* bytes, size_t size) {
    enum { data, iac, option, sb, sb_iac } state = data;
    std::string keys;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        switch (state) {
            case data:
                if (b == kIac) {
                    state = iac;
                } else {
                    keys.push_back(static_cast<char>(b));
                }
                break;
            case sb_iac:
                if (b == kSe) {
                    state = data;
                    break;
                }
                if (b == kIac) {
                    state = sb;
                    break;
                }
                [[fallthrough]];  // a command ends the subnegotiation
            case iac:
                state = data;
                if (b == kIac) keys.push_back(static_cast<char>(kIac));
                if (b == kEc) keys.push_back(0x08);
                if (b == kSb) state = sb;
                if (b >= 0xFB && b <= 0xFE) state = option;
                break;
            case option:
                state = data;
                break;
            case sb:
                if (b == kIac) state = sb_iac;
                break;
        }
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t cuts = static_cast<uint32_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;

    pc::WireQueue wire;
    pc::TelnetFilter filter(wire);
    wire.consume(wire.bytes().size());  // the offers
    std::string keys;
    std::vector<uint8_t> out;
    size_t answered = 0;
    for (size_t at = 0; at < size;) {
        cuts = cuts * 1103515245u + 12345u;
        const size_t read = std::min<size_t>(size - at, 1 + (cuts >> 16) % 64);
        if (pc::TelnetFilter::receivable(wire.room()) < read) {
            wire.consume(wire.bytes().size());  // the client read the answers
        }
        const size_t answers_before = wire.bytes().size();
        out.assign(read, 0);
        const size_t n = filter.receive(std::span(data + at, read), out);
        if (n > read) fail("more keys than bytes read");
        answered += wire.bytes().size() - answers_before;
        if (answered > at + read) fail("answers longer than what was read");
        keys.append(reinterpret_cast<const char*>(out.data()), n);
        at += read;
    }
    if (keys != data_bytes(data, size)) fail("keys differ from the data bytes sent");
    return 0;
}
