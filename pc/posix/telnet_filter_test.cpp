// The telnet filter as a scripted client sees it: the offers, the answers to
// its commands, the keys its data bytes make, and what the door's bytes look
// like on the wire.
#include "pc/posix/telnet_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

using namespace std::string_literals;

const std::string kOffers = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03"s;  // WILL ECHO, WILL SGA, DO SGA

std::string as_string(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class TelnetFilterTest : public ::testing::Test {
  protected:
    // The keys the door gets from one read.
    std::string keys_of(const std::string& read) {
        // As many keys as bytes read is the least room receive asks for; no sequence yields more
        // keys than it has bytes.
        std::vector<uint8_t> keys(read.size());
        const size_t n = filter_.receive(
            std::span(reinterpret_cast<const uint8_t*>(read.data()), read.size()), keys);
        return as_string(std::span(keys.data(), n));
    }
    // The keys of reads, one after another.
    std::string keys_of(const std::vector<std::string>& reads) {
        std::string keys;
        for (const std::string& read : reads) keys += keys_of(read);
        return keys;
    }
    void send(const std::string& bytes) {
        filter_.send(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    // What has gone on the wire since the last look.
    std::string wire() {
        // The copy is made before consume drops the bytes from the queue, and emptying it lets the
        // next check see only new output.
        const std::string sent = as_string(wire_.bytes());
        wire_.consume(wire_.bytes().size());
        return sent;
    }
    // The filter has made its offers, which the test takes off the wire.
    void SetUp() override { ASSERT_EQ(wire(), kOffers); }

    // Declared before the filter, which keeps a reference to it and writes the offers into it
    // while being constructed.
    WireQueue wire_;
    TelnetFilter filter_{wire_};
};

TEST_F(TelnetFilterTest, OptionsAreAnsweredOnceAndOthersRefused) {
    struct Case {
        const char* name;
        std::string from_client;
        std::string answer;
    };
    const Case cases[] = {
        {"client agrees to the offers", "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x03", ""},
        {"terminal type is refused", "\xFF\xFD\x18", "\xFF\xFC\x18"},
        {"window size is refused", "\xFF\xFB\x1F", "\xFF\xFE\x1F"},
        {"a second refusal is not answered", "\xFF\xFB\x1F", "\xFF\xFE\x1F"},
        {"binary is accepted both ways", "\xFF\xFD\x00\xFF\xFB\x00"s, "\xFF\xFB\x00\xFF\xFD\x00"s},
        {"the client offers to echo as well", "\xFF\xFB\x01", "\xFF\xFE\x01"},
        {"the client turns echo off", "\xFF\xFE\x01", "\xFF\xFC\x01"},
        {"and says it again", "\xFF\xFE\x01", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys_of(c.from_client), "") << c.name;
        EXPECT_EQ(wire(), c.answer) << c.name;
    }
    EXPECT_TRUE(filter_.sends_binary());
}

TEST_F(TelnetFilterTest, CommandsBetweenDigitsLeaveOnlyTheDigits) {
    const std::string naws = "\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0"s;
    // The doubled FFh is a data byte of the subnegotiation; parse has to return to skipping after
    // it and end only at FF F0.
    const std::string naws_with_ff = "\xFF\xFA\x1F\x00\xFF\xFF\x00\x18\xFF\xF0"s;
    const std::string read = "5" + naws + "5" + "\xFF\xF1" + "5" + "\xFF\xF6" + "1" + "\xFF\xF9" +
                             "2" + naws_with_ff + "3" + "\xFF\xFA\x18\x00VT100\xFF\xF0"s + "4";
    EXPECT_EQ(keys_of(read), "5551234");
    EXPECT_EQ(wire(), "") << "NOP, AYT, GA and subnegotiations get no answer";
}

TEST_F(TelnetFilterTest, DataBytesAndEditingKeys) {
    EXPECT_EQ(keys_of("\xFF\xFF"), "\xFF");
    // DEL stays a data byte here: the line above the filter makes every
    // line's DEL a Backspace.
    EXPECT_EQ(keys_of("12\xFF\xF7"
                      "3\x7F"),
              "12\b3\x7F");
    EXPECT_EQ(keys_of("\r\0\r\n"s), "\r\0\r\n"s);
}

TEST_F(TelnetFilterTest, EverySplitOfASequenceGivesTheSameKeys) {
    const std::string stream = "1\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0"s +
                               "2\xFF\xF1"
                               "3\xFF\xFF"
                               "4\xFF\xFD\x18"
                               "5\xFF\xF7"
                               "6";
    const std::string keys =
        "123\xFF"
        "45\b6";
    std::vector<std::string> one_at_a_time;
    // Reads of one byte put a boundary inside every sequence, so each guard state has to last from
    // one receive to the next.
    for (char c : stream) one_at_a_time.emplace_back(1, c);
    EXPECT_EQ(keys_of(one_at_a_time), keys);
    EXPECT_EQ(wire(), "\xFF\xFC\x18");
    // The first and last cuts make one of the reads empty, which must change nothing. Each cut
    // gets a new filter, so its wire still begins with the offers.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        WireQueue wire;
        TelnetFilter filter(wire);
        std::string got;
        for (const std::string& read : {stream.substr(0, cut), stream.substr(cut)}) {
            std::vector<uint8_t> out(read.size());
            const size_t n = filter.receive(
                std::span(reinterpret_cast<const uint8_t*>(read.data()), read.size()), out);
            got += as_string(std::span(out.data(), n));
        }
        EXPECT_EQ(got, keys) << "cut at " << cut;
        EXPECT_EQ(as_string(wire.bytes()), kOffers + "\xFF\xFC\x18") << "cut at " << cut;
    }
}

TEST_F(TelnetFilterTest, EndlessSubnegotiationIsSkippedWithoutAnAnswer) {
    EXPECT_EQ(keys_of("7\xFF\xFA\x18"), "7");
    const std::string flood(64 * 1024, 'x');
    for (int i = 0; i < 32; ++i) EXPECT_EQ(keys_of(flood), "");
    EXPECT_EQ(wire(), "");
    EXPECT_EQ(keys_of("\xFF\xF0"
                      "8"),
              "8");
    // A command ends a subnegotiation that never ended.
    EXPECT_EQ(keys_of("\xFF\xFA\x18xx\xFF\xFD\x18"
                      "9"),
              "9");
    // The DO that broke off the subnegotiation is itself carried out, hence the refusal.
    EXPECT_EQ(wire(), "\xFF\xFC\x18");
}

TEST_F(TelnetFilterTest, StreamFeaturesOfTheLibraryStayOff) {
    // Compression started by the client would inflate what follows.
    EXPECT_EQ(keys_of("\xFF\xFA\x56\xFF\xF0"
                      "hello"),
              "hello");
    EXPECT_EQ(keys_of("\xFF\xFA\x55\xFF\xF0"
                      "world"),
              "world");
}

TEST_F(TelnetFilterTest, IacFloodMakesNoKeyAndAnswersFit) {
    const std::string flood(4096, '\xFF');
    // Each pair of FFh is one data byte, so 4096 make 2048 keys and the even count leaves no IAC
    // pending.
    EXPECT_EQ(keys_of(flood), std::string(2048, '\xFF'));
    std::string negotiations;
    // Of each six bytes only the DO is answered, with three; the DONT names an option already off.
    // The 1000 rounds thus give 3000 bytes for 6000 read.
    for (int i = 0; i < 1000; ++i) negotiations += "\xFF\xFD\x18\xFF\xFE\x18";
    EXPECT_EQ(keys_of(negotiations), "");
    EXPECT_LE(wire().size(), negotiations.size());
}

// What receivable() allows never answers more than the wire has room for,
// also when a command's first two bytes came in the read before: its option
// byte alone makes a three-byte answer.
TEST(TelnetFilterBound, AnswersFitTheRoomWithACommandHeldFromTheReadBefore) {
    const std::string refusal = "\xFF\xFC\x18";  // WONT TERMINAL-TYPE, to each DO
    for (const size_t room : {size_t{4}, size_t{31}, size_t{301}}) {
        WireQueue wire;
        TelnetFilter filter(wire);
        wire.consume(wire.bytes().size());  // the offers
        std::vector<uint8_t> keys(4096);
        const std::string held = "\xFF\xFD";  // IAC DO
        EXPECT_EQ(filter.receive(std::span(reinterpret_cast<const uint8_t*>(held.data()), 2), keys),
                  0u);
        wire.append(std::vector<uint8_t>(WireQueue::kCapacity - room, 'x'));
        std::string read = "\x18";
        const size_t allowed = TelnetFilter::receivable(wire.room());
        while (read.size() < allowed) read += "\xFF\xFD\x18";
        read.resize(allowed);
        EXPECT_EQ(filter.receive(
                      std::span(reinterpret_cast<const uint8_t*>(read.data()), read.size()), keys),
                  0u);
        // Every whole command of the read is answered; a cut one is held.
        std::string answers;
        for (size_t i = 0; i < 1 + (read.size() - 1) / 3; ++i) answers += refusal;
        EXPECT_EQ(as_string(wire.bytes()).substr(WireQueue::kCapacity - room), answers) << room;
    }
}

TEST_F(TelnetFilterTest, StrayIacAtTheEndOfAReadIsHeld) {
    EXPECT_EQ(keys_of("12\xFF"), "12");
    EXPECT_EQ(keys_of("\xFF"
                      "3"),
              "\xFF"
              "3");
    // Here the command is spread over three reads: IAC, DO, then the option, and the answer comes
    // only after the third.
    EXPECT_EQ(keys_of("4\xFF"), "4");
    EXPECT_EQ(keys_of("\xFD"), "");
    EXPECT_EQ(keys_of("\x18"
                      "5"),
              "5");
    EXPECT_EQ(wire(), "\xFF\xFC\x18");
}

TEST_F(TelnetFilterTest, DoorBytesOnTheWire) {
    struct Case {
        const char* name;
        std::vector<std::string> sends;  // one batch
        std::string wire;
    };
    const Case cases[] = {
        {"FFh doubled",
         {"a\xFF"
          "b"},
         "a\xFF\xFF"
         "b"},
        {"newline as the door sends it", {"A\n\rB"}, "A\n\r\0B"s},
        {"CR LF kept", {"A\r\nB"}, "A\r\nB"},
        {"CR and LF in two sends", {"A\r", "\nB"}, "A\r\nB"},
        {"CR and a letter in two sends", {"A\r", "B"}, "A\r\0B"s},
        {"CR at the end of the batch", {"A\r"}, "A\r\0"s},
        {"CR CR", {"\r\r\n"}, "\r\0\r\n"s},
    };
    for (const Case& c : cases) {
        for (const std::string& s : c.sends) send(s);
        // Also keeps the cases apart: a CR left held would otherwise go out with the next case's
        // first byte.
        filter_.end_batch();
        EXPECT_EQ(wire(), c.wire) << c.name;
    }
}

TEST_F(TelnetFilterTest, BinaryModeSendsCrAlone) {
    (void)keys_of("\xFF\xFD\x00"s);
    EXPECT_EQ(wire(), "\xFF\xFB\x00"s);
    // Neither CR gets a NUL or is held, so end_batch adds nothing, while FFh is still doubled.
    send("A\rB\xFF\r");
    filter_.end_batch();
    EXPECT_EQ(wire(), "A\rB\xFF\xFF\r");
}

}  // namespace
}  // namespace pc
