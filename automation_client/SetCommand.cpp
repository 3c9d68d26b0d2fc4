#include "SetCommand.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <string_view>

namespace {

constexpr std::string_view kSet = "@set ";

bool isHighByte(char character) {
    return static_cast<unsigned char>(character) > 127;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char character) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    });
    return text;
}

} // namespace

std::string SetCommand::lines(const std::string& name, const std::string& value,
                              const std::string& partPrefix) {
    const std::string assignment = name + "=" + value;
    // Name and value are escaped as one text: a double quote in the name
    // opens a quoted stretch that goes on into the value.
    const auto pieces = parts(escaped(assignment, false));
    if (pieces.size() == 1) {
        return line(escaped(assignment));
    }
    // Each part is the once-escaped text; the line that joins them expands
    // them, and the interpreter then reads the escapes as if they stood there.
    std::string text;
    std::string joined;
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        const std::string part = fmt::format("{}{}", partPrefix, n + 1);
        text += line(part + "=" + escaped(pieces[n]));
        joined += "%" + part + "%";
    }
    text += line(joined);
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        text += line(fmt::format("{}{}=", partPrefix, n + 1));
    }
    return text;
}

std::string SetCommand::escaped(const std::string& text, bool doublePercent) {
    std::string escaped;
    escaped.reserve(text.size());
    // cmd.exe reads a caret literally between double quotes, where the other
    // special characters are literal already; each quote toggles that state.
    bool quoted = false;
    for (const char character : text) {
        switch (character) {
        case '%':
            // Percent expansion comes before quotes are looked at.
            escaped += doublePercent ? "%%" : "%";
            break;
        case '"':
            quoted = !quoted;
            escaped += character;
            break;
        case '&':
        case '|':
        case '<':
        case '>':
        case '^':
            if (!quoted) {
                escaped += '^';
            }
            escaped += character;
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

bool SetCommand::isSettableName(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) {
        return false;
    }
    // "/p" and "/a" would make the line wait for input or do arithmetic; the
    // interpreter skips blanks and separators before a name, and a leading
    // double quote makes it read the rest as a quoted assignment.
    static constexpr std::string_view kNoFirst = "/ \t\v\f,;\"";
    return kNoFirst.find(name.front()) == std::string_view::npos;
}

std::string SetCommand::partPrefixFor(const std::vector<std::string>& names) {
    std::string prefix = "cuer_part";
    const auto begins = [&prefix](const std::string& name) {
        return lowered(name).compare(0, prefix.size(), prefix) == 0;
    };
    while (std::any_of(names.begin(), names.end(), begins)) {
        prefix += "_";
    }
    return prefix;
}

std::vector<std::string> SetCommand::parts(const std::string& text) {
    std::vector<std::string> pieces(1);
    for (std::size_t n = 0; n < text.size(); ++n) {
        pieces.back() += text[n];
        if (isHighByte(text[n]) && n + 1 < text.size() && !isHighByte(text[n + 1])) {
            pieces.emplace_back();
        }
    }
    return pieces;
}

std::string SetCommand::line(const std::string& body) {
    std::string text = std::string(kSet) + body + "\n";
    if (!body.empty() && isHighByte(body.back())) {
        text += "\n";
    }
    return text;
}
