// An independent computation of the codes an authenticator app shows
// (RFC 6238 over RFC 4226: HMAC-SHA1 of the 30-second step, dynamically
// truncated to 6 digits), for tests to check the door's codes against
// something other than the library the door uses.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace verify_testing {

// SHA-1 (FIPS 180-4) of `message`.
inline std::array<uint8_t, 20> sha1(const std::vector<uint8_t>& message) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::vector<uint8_t> data = message;
    // Taken from the unpadded message, since the trailer must hold the original length in bits.
    const uint64_t bits = uint64_t{message.size()} * 8;
    // The marker byte and zeros stop 8 bytes short of a block end, leaving room for the length: 55
    // bytes still fit one block, while 56 bytes pad out to 128.
    data.push_back(0x80);
    while (data.size() % 64 != 56) data.push_back(0);
    for (int i = 7; i >= 0; --i) data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    // `n` must stay within 1 to 31, as a shift by 32 would be undefined; the rounds use 1, 5 and
    // 30.
    const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (size_t block = 0; block < data.size(); block += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t) {
            // Big-endian load; each byte is widened first so that the shift by 24 cannot reach the
            // sign bit of an int.
            w[t] = uint32_t{data[block + 4 * t]} << 24 | uint32_t{data[block + 4 * t + 1]} << 16 |
                   uint32_t{data[block + 4 * t + 2]} << 8 | uint32_t{data[block + 4 * t + 3]};
        }
        for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f = 0, k = 0;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // Computed before the variables move down, because it needs the old `a` and `e`; the
            // sums wrap modulo 2^32 as SHA-1 requires.
            const uint32_t next = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<uint8_t, 20> digest{};
    // Most significant byte first: i = 5 takes h[1] >> 16, its second byte.
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// `key` is taken by value because it is reshaped here to exactly one 64-byte block.
inline std::array<uint8_t, 20> hmac_sha1(std::vector<uint8_t> key,
                                         const std::vector<uint8_t>& message) {
    // Only a key longer than a block is replaced by its 20-byte hash; one of exactly 64 bytes is
    // used as it is.
    if (key.size() > 64) {
        const auto hashed = sha1(key);
        key.assign(hashed.begin(), hashed.end());
    }
    key.resize(64, 0);
    std::vector<uint8_t> inner, outer;
    for (const uint8_t byte : key) {
        inner.push_back(byte ^ 0x36);
        outer.push_back(byte ^ 0x5C);
    }
    inner.insert(inner.end(), message.begin(), message.end());
    const auto inner_hash = sha1(inner);
    outer.insert(outer.end(), inner_hash.begin(), inner_hash.end());
    return sha1(outer);
}

// The 6-digit code of `secret` at `unix_seconds`.
inline std::string totp_code(const std::vector<uint8_t>& secret, int64_t unix_seconds) {
    // Whole steps since the epoch: 59 gives 1, 60 gives 2.
    const uint64_t step = static_cast<uint64_t>(unix_seconds / 30);
    std::vector<uint8_t> counter;
    for (int i = 7; i >= 0; --i) counter.push_back(static_cast<uint8_t>(step >> (8 * i)));
    const auto mac = hmac_sha1(secret, counter);
    // The low four bits give 0 to 15, so the four bytes read end at index 18 at most, inside the
    // 20-byte digest.
    const int offset = mac[19] & 0x0F;
    const uint32_t binary = (uint32_t{mac[offset]} & 0x7F) << 24 | uint32_t{mac[offset + 1]} << 16 |
                            uint32_t{mac[offset + 2]} << 8 | uint32_t{mac[offset + 3]};
    char code[8];
    // Leading zeros are kept: 1234 becomes "001234".
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(binary % 1000000));
    return code;
}

inline std::string hex_of(const std::vector<uint8_t>& bytes) {
    std::string hex;
    // Two digits and the terminating null.
    char pair[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

}  // namespace verify_testing
