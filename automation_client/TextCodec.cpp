#include "TextCodec.h"

#include <cstddef>
#include <wx/strconv.h>

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

bool TextCodec::isKeptByte(wxUniChar::value_type code) {
    return code >= kKeptByteBase + 0x80 && code <= kKeptByteBase + 0xFF;
}

std::size_t TextCodec::sequenceLength(const unsigned char* bytes, std::size_t available) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (available < length || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (std::size_t n = 2; n < length; ++n) {
        if (!isContinuation(bytes[n])) {
            return 0;
        }
    }
    return length;
}

wxString TextCodec::latin1Read(const wxString& argument) {
    wxString text;
    text.reserve(argument.length());
    for (const wxUniChar character : argument) {
        const auto code = character.GetValue();
        text += isKeptByte(code) ? wxUniChar(code - kKeptByteBase) : character;
    }
    return text;
}

std::string TextCodec::pathBytes(const wxString& path) {
    std::string bytes;
    wxString run;
    const auto flush = [&bytes, &run]() {
        bytes += toUtf8(run);
        run.clear();
    };
    for (const wxUniChar character : path) {
        const auto code = character.GetValue();
        if (isKeptByte(code)) {
            flush();
            bytes += static_cast<char>(code - kKeptByteBase);
        } else {
            run += character;
        }
    }
    flush();
    return bytes;
}

std::string TextCodec::shownPath(const wxString& path) {
    return toBytes(latin1Read(path));
}

std::string TextCodec::toUtf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

wxString TextCodec::fromUtf8(const std::string& bytes) {
    const std::string valid = repairedUtf8(bytes);
    return wxString::FromUTF8(valid.data(), valid.size());
}

std::string TextCodec::repairedUtf8(const std::string& bytes, bool* repaired) {
    std::string valid;
    valid.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t length = sequenceLength(data + position, bytes.size() - position);
        if (length > 0) {
            valid.append(bytes, position, length);
            position += length;
            continue;
        }
        // The byte as the code point of the same value, U+0080 to U+00FF.
        const unsigned char byte = data[position++];
        valid += static_cast<char>(0xC0 | (byte >> 6));
        valid += static_cast<char>(0x80 | (byte & 0x3F));
        if (repaired != nullptr) {
            *repaired = true;
        }
    }
    return valid;
}

bool TextCodec::isValidUtf8(const std::string& bytes) {
    bool repaired = false;
    repairedUtf8(bytes, &repaired);
    return !repaired;
}

// Answers are JSON, which is UTF-8 whatever the code page: read in the ANSI
// code page, every non-ASCII value would reach the script encoded twice.
std::string TextCodec::bytesToUtf8(const std::string& bytes) {
    return bytes;
}
