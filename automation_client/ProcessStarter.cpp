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

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Owners of the spawn settings, destroyed on every path.
class SpawnActions {
  public:
    SpawnActions() { m_ready = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions() {
        if (m_ready) {
            posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // Standard streams on the null device, every other descriptor closed.
    bool detach() {
        if (!m_ready) {
            return false;
        }
        bool done =
            posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&m_actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_adddup2(&m_actions, 1, 2) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        done = done && posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
#endif
        return done;
    }
    const posix_spawn_file_actions_t* get() const {
        return &m_actions;
    }

  private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ready = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { m_ready = posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes() {
        if (m_ready) {
            posix_spawnattr_destroy(&m_attributes);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // A session of its own: no signal from our terminal reaches it.
    bool ownSession() {
        return m_ready && posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSID) == 0;
    }
    const posix_spawnattr_t* get() const { return &m_attributes; }

  private:
    posix_spawnattr_t m_attributes{};
    bool m_ready = false;
};

} // namespace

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

    SpawnActions actions;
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
