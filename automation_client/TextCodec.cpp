#include "automation_client/TextCodec.h"

#include <wx/strconv.h>

std::string TextCodec::toUtf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

wxString TextCodec::fromUtf8(const std::string& bytes) {
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

#ifdef _WIN32

std::string TextCodec::toBytes(const wxString& text) {
    const wxScopedCharBuffer buffer = text.mb_str(wxConvLibc);
    return std::string(buffer.data(), buffer.length());
}

wxString TextCodec::fromBytes(const std::string& bytes) {
    return wxString(bytes.data(), wxConvLibc, bytes.size());
}

std::string TextCodec::bytesToUtf8(const std::string& bytes) {
    return toUtf8(fromBytes(bytes));
}

wxString TextCodec::fromArgument(const char* argument) {
    return wxString(argument, wxConvLibc);
}

#else

std::string TextCodec::toBytes(const wxString& text) {
    return toUtf8(text);
}

wxString TextCodec::fromBytes(const std::string& bytes) {
    return fromUtf8(bytes);
}

std::string TextCodec::bytesToUtf8(const std::string& bytes) {
    return bytes;
}

wxString TextCodec::fromArgument(const char* argument) {
    const wxString decoded = wxString::FromUTF8(argument);
    if (decoded.empty() && argument[0] != '\0') {
        // Not UTF-8: leave it to the toolkit's own guess.
        return wxString(argument);
    }
    return decoded;
}

#endif
