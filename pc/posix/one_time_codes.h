// One-time codes of authenticator apps (TOTP, RFC 6238: HMAC-SHA1 of the
// count of 30-second steps since 1970, 6 digits) through the OATH Toolkit's
// liboath, the secrets they come from, and the otpauth:// key URI an app
// takes a secret from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

inline constexpr int kOtpStepSeconds = 30;
inline constexpr int kOtpDigits = 6;
inline constexpr size_t kOtpNewSecretBytes = 20;  // what HMAC-SHA1 is made for
inline constexpr size_t kOtpMaxSecretBytes = 64;

// A secret's bytes. Never logged, never shown but at enrolment.
struct OtpSecret {
    uint8_t bytes[kOtpMaxSecretBytes] = {};
    size_t size = 0;
};

// The step, counted from the one that holds `utc_seconds`, whose code is
// `code`: -window ... window; none when no step of the window has it.
[[nodiscard]] std::optional<int> otp_code_step(const OtpSecret& secret, int64_t utc_seconds,
                                               int window, const char* code);

// The secret written in hexadecimal (as the users file keeps it); false for
// an odd count of digits, a character that is not one, or more than
// kOtpMaxSecretBytes bytes.
[[nodiscard]] bool otp_secret_from_hex(std::string_view hex, OtpSecret& secret);
[[nodiscard]] std::string otp_secret_hex(const OtpSecret& secret);
// In base32 without padding (as an app takes it by hand).
[[nodiscard]] std::string otp_secret_base32(const OtpSecret& secret);
// kOtpNewSecretBytes from the system's random source; false when it gave none.
[[nodiscard]] bool otp_new_secret(OtpSecret& secret);

// otpauth://totp/ISSUER:ACCOUNT?secret=BASE32, then &issuer=ISSUER when
// `issuer_parameter`; the names are in code page 437, percent-encoded as UTF-8.
[[nodiscard]] std::string otp_key_uri(std::string_view issuer, std::string_view account,
                                      const OtpSecret& secret, bool issuer_parameter);

}  // namespace pc
