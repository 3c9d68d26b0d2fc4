#include "TextCodec.h"

#include <cstddef>
#include <wx/strconv.h>

#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#endif

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of the bytes, or
// 0. Overlong forms, surrogates and code points above U+10FFFF are not
// well-formed.
std::size_t sequenceLength(const unsigned char* bytes, std::size_t available) {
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

// The marks fromArgument gives the bytes that are not valid UTF-8.
constexpr wxUniChar::value_type kKeptByteBase = 0xDC00;

bool isKeptByte(wxUniChar::value_type code) {
    return code >= kKeptByteBase + 0x80 && code <= kKeptByteBase + 0xFF;
}

} // namespace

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

#ifdef _WIN32

namespace {

// The text in the ANSI code page; exact: none when a character would be lost,
// replaced by the default character or by a similar one.
std::optional<std::string> ansiBytes(const wxString& text, bool exact) {
    const std::wstring wide = text.ToStdWstring();
    if (wide.empty()) {
        return std::string();
    }
    const UINT page = GetACP();
    // UTF-8 has no default character; an unpaired surrogate is what it
    // cannot encode.
    const bool utf8 = page == CP_UTF8;
    const DWORD flags = !exact ? 0 : utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const used = exact && !utf8 ? &usedDefault : nullptr;
    const int length = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(page, flags, wide.data(), length, nullptr, 0, nullptr, used);
    if (size <= 0) {
        return exact ? std::nullopt : std::optional<std::string>(std::string());
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(page, flags, wide.data(), length, bytes.data(), size, nullptr, used);
    if (usedDefault) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::string TextCodec::toBytes(const wxString& text) {
    return ansiBytes(text, false).value_or(std::string());
}

std::optional<std::string> TextCodec::toCodePage(const wxString& text) {
    return ansiBytes(text, true);
}

bool TextCodec::codePageIsUtf8() {
    return GetACP() == CP_UTF8;
}

wxString TextCodec::fromBytes(const std::string& bytes) {
    if (codePageIsUtf8()) {
        return fromUtf8(bytes);
    }
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0) {
        return wxString();
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, wide.data(), size);
    return wxString(wide);
}

// Answers are JSON, which is UTF-8 whatever the code page: read in the ANSI
// code page, every non-ASCII value would reach the script encoded twice.
std::string TextCodec::bytesToUtf8(const std::string& bytes) {
    return bytes;
}

// The wide entry hands the arguments on as UTF-8 (ClientArguments).
wxString TextCodec::fromArgument(const char* argument) {
    return fromUtf8(argument);
}

#else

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

std::string TextCodec::bytesToUtf8(const std::string& bytes) {
    return bytes;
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

#endif
