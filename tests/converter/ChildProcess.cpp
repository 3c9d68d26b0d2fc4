/*
 * Forks a child that writes its output to a file in the given folder, and reads the file back once
 * the child has ended. running() and sendSignal() belong between the constructor and wait(), which
 * reaps the child, takes the output and sets m_waited. From then on the process id may belong to
 * another process, so the destructor no longer kills or waits.
 */
#include "ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::filesystem::path outputFileFor(const std::filesystem::path& folder) {
    // The process id keeps test processes sharing a folder apart, the counter the children of one
    // process.
    static std::atomic<unsigned> counter{0};
    return folder /
           (".child-output-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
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
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char*> args;
    for (const auto& a : argv) {
        // execvp wants non-const pointers but does not change the strings.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const std::string folderText = folder.string();
    const std::string outputText = m_outputPath.string();
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child can report a failure only by its exit status: 126 for the output file or the
    // folder, 127 when the program could not be executed.
    if (m_pid == 0) {
        // Opened before chdir, so that a relative folder still resolves from the parent's
        // directory. O_CLOEXEC drops this descriptor at exec, while the dup2 copies stay open.
        int out = ::open(outputText.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || ::chdir(folderText.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (!m_waited && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove(m_outputPath, ec);
}

bool ChildProcess::running() {
    if (m_waited) {
        return false;
    }
    // WNOWAIT leaves an ended child to wait(), which collects its status.
    siginfo_t info{};
    // While the child runs, waitid succeeds and leaves si_pid at 0.
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void ChildProcess::sendSignal(int signal) {
    ::kill(m_pid, signal);
}

ChildProcess::Result ChildProcess::wait() {
    Result result;
    int status = 0;
    // A signal handled here can interrupt the wait, which is then taken up again.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_waited = true;
    // A child that exits with 3 gives exitStatus 3 and signal 0; one ended by SIGKILL gives -1 and
    // 9.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.output = readWhole(m_outputPath);
    std::error_code ec;
    std::filesystem::remove(m_outputPath, ec);
    return result;
}

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv,
                                       const std::filesystem::path& folder) {
    return ChildProcess(argv, folder).wait();
}
