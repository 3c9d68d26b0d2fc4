/*
 * Starts a child with CreateProcessW and reads its output file back after it has ended. The
 * constructor quotes the arguments into one command line and enters the process handle under its
 * id in two global arrays, from which the other methods fetch it through handleOf(). wait() takes
 * and removes the output and sets m_waited; after that running() is false and the destructor
 * terminates nothing.
 */
#include "ChildProcess.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <windows.h>

// The Windows form of ChildProcess: a process made from one command line,
// its output in an inherited file handle, Ctrl+Break for an interrupt.
namespace {

// The processes started here, by process id, so that the class keeps the
// layout it has on POSIX (a process id only).
HANDLE g_handles[256];
// Entry n belongs to g_handles[n]. Windows does not reuse a process id while a handle to the
// process is open, so the ids kept here stay distinct.
DWORD g_ids[256];
std::atomic<unsigned> g_used{0};

// Gives null for an id that is not in the table; the callers check for it.
HANDLE handleOf(pid_t pid) {
    for (unsigned n = 0; n < g_used; ++n) {
        if (g_ids[n] == static_cast<DWORD>(pid)) {
            return g_handles[n];
        }
    }
    return nullptr;
}

std::wstring wide(const std::string& utf8) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) {
        return {};
    }
    // The first call only measures, the second converts. With an explicit length no closing null
    // is counted or written.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                        length);
    return text;
}

// One argument as the C runtime's argument splitting reads it back.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument needs the quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring text = L"\"";
    // Backslashes are held back until the next character shows whether they stand before a quote,
    // the only place where they have a special meaning.
    size_t backslashes = 0;
    for (const wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the backslashes are doubled and one more escapes the quote: one backslash
        // and a quote become three backslashes and a quote. Before other characters they stay as
        // they are.
        text.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += character;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

std::filesystem::path outputFileFor(const std::filesystem::path& folder) {
    static std::atomic<unsigned> counter{0};
    return folder / (".child-output-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(counter++));
}

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& folder)
    : m_outputPath(outputFileFor(folder)) {
    std::wstring commandLine;
    for (const auto& argument : argv) {
        // commandLine is empty only before the first argument, as quoted() gives at least a pair
        // of quotes.
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(argument));
    }
    // TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileW(m_outputPath.wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create the output file of a child");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. With no
    // application name, the program is taken from the first word. The new process group has the
    // child's id as its own, which sendSignal() relies on.
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NEW_PROCESS_GROUP, nullptr, folder.wstring().c_str(),
                                        &startup, &process);
    // The child holds its own copy, so ours goes whether or not the start succeeded.
    CloseHandle(output);
    if (!started) {
        throw std::runtime_error("cannot start a child");
    }
    CloseHandle(process.hThread);
    // Slots are handed out once and not reused: the 257th start in one test process is refused.
    const unsigned slot = g_used++;
    if (slot >= std::size(g_handles)) {
        throw std::runtime_error("too many children");
    }
    g_handles[slot] = process.hProcess;
    g_ids[slot] = process.dwProcessId;
    m_pid = static_cast<pid_t>(process.dwProcessId);
}

ChildProcess::~ChildProcess() {
    if (!m_waited && m_pid > 0) {
        if (HANDLE process = handleOf(m_pid)) {
            TerminateProcess(process, 1);
            // TerminateProcess returns before the process is gone; the wait makes sure it has
            // ended before its output file is removed.
            WaitForSingleObject(process, INFINITE);
        }
    }
    std::error_code ec;
    std::filesystem::remove(m_outputPath, ec);
}

bool ChildProcess::running() {
    HANDLE process = handleOf(m_pid);
    // A wait of 0 only asks: WAIT_TIMEOUT means the process has not ended.
    return !m_waited && process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// SIGINT is delivered as the Ctrl+Break of the child's own process group
// (a new group takes no Ctrl+C from others); anything else ends it at once.
void ChildProcess::sendSignal(int signal) {
    if (signal == SIGINT) {
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(m_pid));
    } else if (HANDLE process = handleOf(m_pid)) {
        TerminateProcess(process, 1);
    }
}

ChildProcess::Result ChildProcess::wait() {
    Result result;
    HANDLE process = handleOf(m_pid);
    DWORD code = 0;
    // If the handle is not found or a call fails, exitStatus stays -1. A child ended by
    // TerminateProcess above gives 1, and signal stays 0 in either case.
    if (process && WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process, &code)) {
        result.exitStatus = static_cast<int>(code);
    }
    m_waited = true;
    result.output = readWhole(m_outputPath);
    std::error_code ec;
    std::filesystem::remove(m_outputPath, ec);
    return result;
}

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv,
                                       const std::filesystem::path& folder) {
    return ChildProcess(argv, folder).wait();
}
