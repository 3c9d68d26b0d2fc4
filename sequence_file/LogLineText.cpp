#include "sequence_file/LogLineText.h"

#include <cstdio>

namespace sequence_file::detail {

namespace {

void appendHex(std::string& shown, const char* form, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, form, value);
    shown += escape;
}

bool continuation(std::string_view text, size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// Bytes of the well-formed UTF-8 character at i, or 0 where none begins.
size_t characterLength(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        // Neither an overlong form nor a surrogate.
        length = (lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ? 0 : 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F) ? 0 : 4;
    }
    for (size_t k = 1; k < length; ++k) {
        if (!continuation(text, i + k)) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string LogLineText::of(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            appendHex(shown, "\\x%02x", byte);
        } else if (byte < 0x80) {
            shown += static_cast<char>(byte);
        } else if (const size_t length = characterLength(text, i); length > 0) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (byte == 0xC2 && second <= 0x9F) {
                // U+0080 to U+009F in UTF-8: terminals take some for escapes.
                appendHex(shown, "\\u%04x", second);
            } else {
                shown.append(text.substr(i, length));
            }
            i += length - 1;
        } else if (byte <= 0x9F) {
            // A byte of no character, which an 8-bit terminal takes for a
            // control (0x9B begins an escape there).
            appendHex(shown, "\\x%02x", byte);
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

} // namespace sequence_file::detail
