/*
 * Cleans captured output in two passes. Colour codes go from the whole text first, because a code
 * ahead of a stamp would keep the stamp from matching at the start; then each line loses one
 * leading stamp.
 */
#include "LogText.h"

#include <regex>

std::string LogText::normalised(const std::string& output) {
    static const std::regex colour("\x1b\\[[0-9;]*m");
    static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    const std::string plain = std::regex_replace(output, colour, "");
    std::string result;
    std::size_t start = 0;
    while (start < plain.size()) {
        std::size_t end = plain.find('\n', start);
        // The newline stays with its line; a last line without one runs to the end of the text.
        end = end == std::string::npos ? plain.size() : end + 1;
        result += std::regex_replace(plain.substr(start, end - start), stamp, "",
                                     std::regex_constants::format_first_only);
        start = end;
    }
    return result;
}
