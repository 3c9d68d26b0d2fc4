/*
 * Turns a program's raw output into text that tests can compare. The constructor splits it into
 * lines and cuts a leading time stamp from each, and the queries then search that stored list by
 * whole line or by substring. The normalised form skips the list and keeps one string, with colour
 * codes removed before the stamps are looked for, since a code ahead of a stamp would hide it.
 */
#include "LogText.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>
#include <string_view>

namespace {

// The "[2026-12-20 23:01:05.123] " that begins every log line; d is a digit.
constexpr std::string_view kTimeStampShape = "[dddd-dd-dd dd:dd:dd.ddd] ";

// Cuts the stamp only if all 26 characters fit the shape; a line that is shorter or differs in one
// place comes back whole.
std::string withoutTimeStamp(const std::string& line) {
    if (line.size() < kTimeStampShape.size()) {
        return line;
    }
    for (size_t i = 0; i < kTimeStampShape.size(); ++i) {
        const char want = kTimeStampShape[i];
        // isdigit is undefined for negative values, which a plain char can hold for bytes above
        // 127.
        const auto got = static_cast<unsigned char>(line[i]);
        if (want == 'd' ? !std::isdigit(got) : line[i] != want) {
            return line;
        }
    }
    return line.substr(kTimeStampShape.size());
}

// Drops the terminal colour codes: ESC [ digits and semicolons m.
std::string withoutColours(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) {
                ++end;
            }
            // Only a complete sequence is skipped, with i left on its m; in an unfinished or
            // different one the ESC is copied and the scan goes on behind it.
            if (end < text.size() && text[end] == 'm') {
                i = end;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

} // namespace

LogText::LogText(const std::string& output) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
#ifdef _WIN32
        // The programs' standard output ends its lines in CR LF there.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
#endif
        m_lines.push_back(withoutTimeStamp(line));
    }
}

bool LogText::containsInOrder(const std::vector<std::string>& expected) const {
    auto it = m_lines.begin();
    for (const auto& want : expected) {
        it = std::find(it, m_lines.end(), want);
        if (it == m_lines.end()) {
            return false;
        }
        // Steps past the match, so a line expected twice must also occur twice.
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

// The first match counts; a missing line gives lines().size(), which is no valid index.
size_t LogText::indexOf(const std::string& line) const {
    return static_cast<size_t>(std::find(m_lines.begin(), m_lines.end(), line) - m_lines.begin());
}

std::string LogText::normalised(const std::string& output) {
    const std::string plain = withoutColours(output);
    std::string result;
    std::size_t start = 0;
    while (start < plain.size()) {
        std::size_t end = plain.find('\n', start);
        // The newline stays with its piece, so the result keeps its line ends; a last line without
        // one runs to the end of the text.
        end = end == std::string::npos ? plain.size() : end + 1;
        result += withoutTimeStamp(plain.substr(start, end - start));
        start = end;
    }
    return result;
}
