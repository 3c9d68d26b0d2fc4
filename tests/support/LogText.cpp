#include "LogText.h"

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>

namespace {

const std::regex& timeStamp() {
    static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    return stamp;
}

} // namespace

LogText::LogText(const std::string& output) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        m_lines.push_back(std::regex_replace(line, timeStamp(), ""));
    }
}

bool LogText::containsInOrder(const std::vector<std::string>& expected) const {
    auto it = m_lines.begin();
    for (const auto& want : expected) {
        it = std::find(it, m_lines.end(), want);
        if (it == m_lines.end()) {
            return false;
        }
        ++it;
    }
    return true;
}

bool LogText::contains(const std::string& line) const {
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

std::vector<std::string> LogText::linesWith(const std::string& text) const {
    std::vector<std::string> found;
    std::copy_if(m_lines.begin(), m_lines.end(), std::back_inserter(found),
                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
    return found;
}

size_t LogText::indexOf(const std::string& line) const {
    return static_cast<size_t>(std::find(m_lines.begin(), m_lines.end(), line) - m_lines.begin());
}

std::string LogText::normalised(const std::string& output) {
    static const std::regex colour("\x1b\\[[0-9;]*m");
    const std::string plain = std::regex_replace(output, colour, "");
    std::string result;
    std::size_t start = 0;
    while (start < plain.size()) {
        std::size_t end = plain.find('\n', start);
        end = end == std::string::npos ? plain.size() : end + 1;
        result += std::regex_replace(plain.substr(start, end - start), timeStamp(), "",
                                     std::regex_constants::format_first_only);
        start = end;
    }
    return result;
}
