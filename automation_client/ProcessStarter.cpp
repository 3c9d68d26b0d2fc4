#include "automation_client/ProcessStarter.h"

#ifdef _WIN32

#include "automation_client/TextCodec.h"

#include <wx/msw/wrapwin.h>
#include <wx/utils.h>

// The toolkit starts the program without handing it our handles (nothing is
// redirected); a group of its own keeps a Ctrl+C in our console from it.
long ProcessStarter::start(const std::string& program, const std::vector<std::string>& arguments) {
    std::string commandLine = program;
    for (const auto& argument : arguments) {
        commandLine += " " + argument;
    }
    return wxExecute(TextCodec::fromBytes(commandLine), wxEXEC_ASYNC | wxEXEC_MAKE_GROUP_LEADER);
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

#else

#include "automation_client/SpawnAttributes.h"
#include "automation_client/SpawnFileActions.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

// posix_spawnp reports a failed exec to the caller; a fork followed by an exec
// only notices it in the child, after a process id has been handed out.
long ProcessStarter::start(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.detach() || !attributes.ownSession()) {
        return 0;
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                     environ) != 0) {
        return 0;
    }
    return static_cast<long>(pid);
}

std::optional<int> ProcessStarter::exitStatus(long processId) {
    int status = 0;
    if (waitpid(static_cast<pid_t>(processId), &status, WNOHANG) != processId) {
        return std::nullopt;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

#endif
