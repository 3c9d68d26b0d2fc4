#include "ProcessStarter.h"
#include "ProgramSearch.h"

#include <system_error>
#include <wx/msw/wrapwin.h>
#include <wx/string.h>
#include <wx/utils.h>

namespace fs = std::filesystem;

namespace {

// The folder of cuer.exe itself, however long its path.
std::optional<fs::path> ownFolder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

std::wstring environmentVariable(const wchar_t* variable) {
    std::wstring value;
    DWORD size = GetEnvironmentVariableW(variable, nullptr, 0);
    while (size > 0) {
        value.resize(size);
        const DWORD length = GetEnvironmentVariableW(variable, value.data(), size);
        if (length < size) {
            value.resize(length);
            return value;
        }
        size = length; // the variable grew in between
    }
    return {};
}

bool isFile(const fs::path& candidate) {
    std::error_code ec;
    return fs::is_regular_file(candidate, ec);
}

// One word of a command line as the C runtime's argument splitting reads it
// back: quoted when it holds blanks or quotes (or always), a quote escaped
// with a backslash, and the backslashes before a quote doubled.
std::wstring commandLineWord(const std::wstring& word, bool quoteAlways) {
    if (!quoteAlways && !word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) {
        return word;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

} // namespace

std::string ProcessStarter::programName(const std::string& stem) {
    return stem + ".exe";
}

// The process-creation search of Windows would look in the current folder
// and the system folders before PATH; this one never does.
std::optional<fs::path> ProcessStarter::find(const std::string& name) {
    std::vector<fs::path> folders;
    if (const auto own = ownFolder()) {
        folders.push_back(*own);
    }
    const auto path = ProgramSearch::folders(environmentVariable(L"PATH"), L';', true);
    folders.insert(folders.end(), path.begin(), path.end());
    return ProgramSearch::find(fs::path(wxString::FromUTF8(name).ToStdWstring()), folders, isFile);
}

// The toolkit starts the program without handing it our handles (nothing is
// redirected); a group of its own keeps a Ctrl+C in our console from it. The
// full path, quoted, is the first word, so that no search takes place.
long ProcessStarter::start(const fs::path& program, const std::vector<std::string>& arguments) {
    std::wstring commandLine = commandLineWord(program.wstring(), true);
    for (const auto& argument : arguments) {
        commandLine += L" " + commandLineWord(wxString::FromUTF8(argument).ToStdWstring(), false);
    }
    return wxExecute(wxString(commandLine), wxEXEC_ASYNC | wxEXEC_MAKE_GROUP_LEADER);
}

std::optional<int> ProcessStarter::exitStatus(long processId) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) {
        return std::nullopt;
    }
    DWORD code = STILL_ACTIVE;
    const bool known = GetExitCodeProcess(process, &code) != 0;
    CloseHandle(process);
    if (!known || code == STILL_ACTIVE) {
        return std::nullopt;
    }
    return static_cast<int>(code);
}
