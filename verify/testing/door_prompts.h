// The door's two questions: the prompt texts as a screen shows them, and as
// a caller's line receives them, followed by the colour set for the answer.
#pragma once

#include <string>

namespace verify_testing {

inline const std::string kPhonePrompt = "Enter your phone number ___-___-____: ";
inline const std::string kBirthdatePrompt = "Enter your birthdate __/__/__: ";
inline const std::string kAnswerColour = "\x1b[0;1;37;40m";
inline const std::string kAtPhone = kPhonePrompt + kAnswerColour;
inline const std::string kAtBirthdate = kBirthdatePrompt + kAnswerColour;

}  // namespace verify_testing
