#include "TextCodec.h"

#include <cstddef>

std::string TextCodec::toBytes(const wxString& text) {
    return toUtf8(text);
}

std::optional<std::string> TextCodec::toCodePage(const wxString& text) {
    for (const wxUniChar character : text) {
        const auto code = character.GetValue();
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return std::nullopt;
        }
    }
    return toUtf8(text);
}

bool TextCodec::codePageIsUtf8() {
    return true;
}

wxString TextCodec::fromBytes(const std::string& bytes) {
    return fromUtf8(bytes);
}

wxString TextCodec::fromArgument(const char* argument) {
    const std::string bytes(argument);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    wxString text;
    std::size_t position = 0;
    while (position < bytes.size()) {
        std::size_t length = 0;
        while (position + length < bytes.size()) {
            const std::size_t sequence =
                sequenceLength(data + position + length, bytes.size() - position - length);
            if (sequence == 0) {
                break;
            }
            length += sequence;
        }
        text += wxString::FromUTF8(bytes.data() + position, length);
        position += length;
        if (position < bytes.size()) {
            text += wxUniChar(kKeptByteBase + data[position++]);
        }
    }
    return text;
}
