/*
 * Wraps liboath and the system's random source around OtpSecret: a secret is made or read from
 * hexadecimal, written out again as text or a key URI, and checked against a typed code. Functions
 * that fill a secret set its size last, after the bytes have been obtained, and the others read
 * only that many bytes.
 */
#include "pc/posix/one_time_codes.h"

#include <liboath/oath.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/cp437.h"

namespace pc {
namespace {

void start_liboath() {
    // A static's initialiser runs once, even when several threads arrive together, so callers may
    // repeat this freely; a failed start is not retried.
    static const bool started = oath_init() == OATH_OK;
    (void)started;  // its functions below work without it but for the version checks
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A CP437 name as UTF-8 with everything but the URI's unreserved characters
// percent-encoded (the colon between issuer and account among them).
std::string uri_encoded(std::string_view cp437) {
    // Each UTF-8 byte is escaped by itself: CP437 0x82 (é) becomes the bytes C3 A9 and is written
    // %C3%A9.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : cp437) {
        char utf8[4];
        const size_t length = cp437_to_utf8(static_cast<uint8_t>(ch), utf8);
        for (size_t i = 0; i < length; ++i) {
            // Unsigned, so that the shift below gives an index from 0 to 15 also for bytes above
            // 0x7F.
            const auto byte = static_cast<unsigned char>(utf8[i]);
            if (is_unreserved(byte)) {
                out += static_cast<char>(byte);
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
        }
    }
    return out;
}

}  // namespace

std::optional<int> otp_code_step(const OtpSecret& secret, int64_t utc_seconds, int window,
                                 const char* code) {
    start_liboath();
    // liboath takes the number of digits from the code's length, so the length is fixed here. A
    // negative window would turn into a huge size_t.
    if (std::strlen(code) != kOtpDigits || window < 0) return std::nullopt;
    int position = 0;
    // The signed distance arrives in position; the result itself only tells success from failure.
    // With a window of 1 at second 59 (step 1), steps 0 to 2 are tried, and a code of step 0 gives
    // -1.
    const int result = oath_totp_validate2(reinterpret_cast<const char*>(secret.bytes), secret.size,
                                           static_cast<time_t>(utc_seconds), kOtpStepSeconds,
                                           OATH_TOTP_DEFAULT_START_TIME,
                                           static_cast<size_t>(window), &position, code);
    if (result < 0) return std::nullopt;
    return position;
}

bool otp_secret_from_hex(std::string_view hex, OtpSecret& secret) {
    start_liboath();
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kOtpMaxSecretBytes) return false;
    // A string_view need not end in a zero, which oath_hex2bin relies on.
    const std::string text(hex);
    // Goes in as the room available and comes back as the count of bytes written.
    size_t size = sizeof secret.bytes;
    if (oath_hex2bin(text.c_str(), reinterpret_cast<char*>(secret.bytes), &size) != OATH_OK) {
        return false;
    }
    secret.size = size;
    return true;
}

std::string otp_secret_hex(const OtpSecret& secret) {
    // Two digits a byte and the terminating zero: 129 characters for the longest secret.
    char hex[kOtpMaxSecretBytes * 2 + 1];
    oath_bin2hex(reinterpret_cast<const char*>(secret.bytes), secret.size, hex);
    return hex;
}

std::string otp_secret_base32(const OtpSecret& secret) {
    start_liboath();
    char* encoded = nullptr;
    size_t length = 0;
    if (oath_base32_encode(reinterpret_cast<const char*>(secret.bytes), secret.size, &encoded,
                           &length) != OATH_OK) {
        return {};
    }
    std::string text(encoded, length);
    // liboath allocated the text, so it is released here once copied. Padding depends on the size:
    // 20 bytes fill 32 characters exactly, while 16 bytes give 26 and six equals signs.
    std::free(encoded);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

bool otp_new_secret(OtpSecret& secret) {
    size_t got = 0;
    while (got < kOtpNewSecretBytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues behind what it already has.
        const ssize_t n = getrandom(secret.bytes + got, kOtpNewSecretBytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    secret.size = kOtpNewSecretBytes;
    return true;
}

std::string otp_key_uri(std::string_view issuer, std::string_view account, const OtpSecret& secret,
                        bool issuer_parameter) {
    const std::string encoded_issuer = uri_encoded(issuer);
    // The separating colon is added unencoded, so a colon inside either name, written %3A, cannot
    // be mistaken for it.
    std::string uri = "otpauth://totp/" + encoded_issuer + ":" + uri_encoded(account) +
                      "?secret=" + otp_secret_base32(secret);
    if (issuer_parameter) uri += "&issuer=" + encoded_issuer;
    return uri;
}

}  // namespace pc
