// Lines of a text file as fields between blanks or tabs (a users file of
// one-time codes, as the tests read it back).
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace door_testing {

// The fields of the first line of `text` whose second field is `second`
// and that has at least `at_least` fields; empty when there is none.
inline std::vector<std::string> line_with_field(const std::string& text, const std::string& second,
                                                size_t at_least = 4) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string word;
        while (words >> word) fields.push_back(word);
        if (fields.size() >= at_least && fields[1] == second) return fields;
    }
    return {};
}

}  // namespace door_testing
