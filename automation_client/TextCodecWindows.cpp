#include "TextCodec.h"

#include <wx/msw/wrapwin.h>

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

// The wide entry hands the arguments on as UTF-8 (ClientArguments).
wxString TextCodec::fromArgument(const char* argument) {
    return fromUtf8(argument);
}
