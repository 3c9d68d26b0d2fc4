#include "ProcessStarter.h"
#include "ProgramSearch.h"
#include "SpawnAttributes.h"
#include "SpawnFileActions.h"

#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// What the C library's own search takes when PATH is not set at all.
std::string searchPath() {
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    const size_t length = confstr(_CS_PATH, nullptr, 0);
    std::string path(length, '\0');
    if (length == 0 || confstr(_CS_PATH, path.data(), length) == 0) {
        return {};
    }
    path.resize(length - 1);
    return path;
}

// As the C library's search: a file this process may execute; a folder or
// a file without execute permission is passed over.
bool isExecutableFile(const fs::path& candidate) {
    struct stat status {};
    return ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
}

} // namespace

std::string ProcessStarter::programName(const std::string& stem) {
    return stem;
}

std::optional<fs::path> ProcessStarter::find(const std::string& name) {
    return ProgramSearch::find(name, ProgramSearch::folders(searchPath(), ':', false),
                               isExecutableFile);
}

// posix_spawn reports a failed exec to the caller; a fork followed by an exec
// only notices it in the child, after a process id has been handed out. The
// path is a full one: posix_spawnp would search again, taking an empty PATH
// entry for the current folder.
long ProcessStarter::start(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program.string()};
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
    if (posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ) !=
        0) {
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
