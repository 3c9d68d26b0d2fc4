#include "Utf8Arguments.h"

#include <cwchar>
#include <windows.h>

Utf8Arguments::Utf8Arguments(int argc, wchar_t** argv) {
    m_arguments.reserve(static_cast<size_t>(argc));
    for (int n = 0; n < argc; ++n) {
        m_arguments.push_back(toUtf8(argv[n]));
    }
    // Pointers are taken once all strings are stored; a string that moved later could leave its
    // pointer dangling.
    for (auto& argument : m_arguments) {
        m_pointers.push_back(argument.data());
    }
    m_pointers.push_back(nullptr);
}

std::string Utf8Arguments::toUtf8(const wchar_t* text) {
    const int wideLength = static_cast<int>(std::wcslen(text));
    if (wideLength == 0) {
        return {};
    }
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, wideLength, bytes.data(), length, nullptr, nullptr);
    }
    return bytes;
}
