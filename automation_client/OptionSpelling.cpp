#include "OptionSpelling.h"

#include <cwctype>
#include <wx/cmdline.h>

namespace {

// Where the name of a long option ends: at the value that follows it.
std::wstring longName(const std::wstring& word) {
    return word.substr(0, word.find_first_of(L"=:"));
}

const wxCmdLineEntryDesc* byLongName(const std::wstring& name, const wxCmdLineEntryDesc* table) {
    for (const auto* entry = table; entry->kind != wxCMD_LINE_NONE; ++entry) {
        if (entry->longName != nullptr && name == wxString(entry->longName).ToStdWstring()) {
            return entry;
        }
    }
    return nullptr;
}

// The entry whose short name is the longest start of names, as the parser
// picks it; its length in length.
const wxCmdLineEntryDesc* byShortName(const std::wstring& names, const wxCmdLineEntryDesc* table,
                                      size_t& length) {
    const wxCmdLineEntryDesc* found = nullptr;
    length = 0;
    for (const auto* entry = table; entry->kind != wxCMD_LINE_NONE; ++entry) {
        if (entry->shortName == nullptr) {
            continue;
        }
        const std::wstring name = wxString(entry->shortName).ToStdWstring();
        if (name.size() > length && names.compare(0, name.size(), name) == 0) {
            found = entry;
            length = name.size();
        }
    }
    return found;
}

bool isNameCharacter(wchar_t c) {
    return std::iswalnum(static_cast<wint_t>(c)) || c == L'_' || c == L'?';
}

} // namespace

std::vector<std::wstring>
OptionSpelling::withLongNamesAfterDashes(std::vector<std::wstring> arguments,
                                         const wxCmdLineEntryDesc* table) {
    for (size_t n = 1; n < arguments.size(); ++n) {
        std::wstring& word = arguments[n];
        if (word == L"--") {
            break; // the rest are parameters
        }
        word = dashed(word, table);
        if (needsNextWord(word, table)) {
            ++n;
        }
    }
    return arguments;
}

std::wstring OptionSpelling::dashed(const std::wstring& word, const wxCmdLineEntryDesc* table) {
    if (word.size() < 2 || word[0] != L'/') {
        return word;
    }
    if (word == L"/?") {
        for (const auto* entry = table; entry->kind != wxCMD_LINE_NONE; ++entry) {
            if ((entry->flags & wxCMD_LINE_OPTION_HELP) != 0 && entry->longName != nullptr) {
                return L"--" + wxString(entry->longName).ToStdWstring();
            }
        }
        return word;
    }
    return byLongName(longName(word.substr(1)), table) != nullptr ? L"--" + word.substr(1) : word;
}

bool OptionSpelling::needsNextWord(const std::wstring& word, const wxCmdLineEntryDesc* table) {
    if (word.size() < 2 || (word[0] != L'-' && word[0] != L'/')) {
        return false; // a parameter
    }
    if (word.size() >= 3 && word.compare(0, 2, L"--") == 0) {
        const std::wstring name = longName(word.substr(2));
        const auto* entry = byLongName(name, table);
        return entry != nullptr && entry->kind == wxCMD_LINE_OPTION &&
               name.size() + 2 == word.size();
    }
    return shortNamesNeedNextWord(word.substr(1), table);
}

// Switches may be run together ("-vB"); an option among them takes the rest
// of the word as its value, or the next word when nothing follows its name.
bool OptionSpelling::shortNamesNeedNextWord(std::wstring names, const wxCmdLineEntryDesc* table) {
    for (;;) {
        size_t length = 0;
        const auto* entry = byShortName(names, table, length);
        if (entry == nullptr) {
            return false;
        }
        if (entry->kind == wxCMD_LINE_OPTION) {
            return length == names.size();
        }
        names.erase(0, length);
        if (names.empty() || !isNameCharacter(names[0])) {
            return false;
        }
    }
}
