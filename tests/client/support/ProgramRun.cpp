/*
 * Spawns a program with pipes on its three standard streams, serves them from one poll loop, then
 * reaps it and reports status and time. run() closes the child's ends right after the spawn,
 * exchange() works on the parent's ends until both outputs are closed or the time limit passes,
 * and waitpid comes last. A pipe end of -1 means closed; closeEnd() keeps that true, so closing an
 * end twice does no harm.
 */
#include "ProgramRun.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makePipe() {
    int ends[2];
    // O_CLOEXEC keeps the original descriptors out of the program; only the copies made by dup2
    // survive there. Otherwise the program would hold the write end of its own input and never see
    // its end.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    return {ends[0], ends[1]};
}

void closeEnd(int& end) {
    if (end >= 0) {
        close(end);
        end = -1;
    }
}

std::vector<std::string> environmentFor(const ProgramRun::Settings& settings) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The inherited entry has to go, since a lookup that takes the first match would still
        // find the old value.
        if (settings.path && std::strncmp(*entry, "PATH=", 5) == 0) {
            continue;
        }
        environment.emplace_back(*entry);
    }
    if (settings.path) {
        environment.push_back("PATH=" + *settings.path);
    }
    environment.insert(environment.end(), settings.environment.begin(), settings.environment.end());
    return environment;
}

// The pointers lead into the strings themselves, so words must outlive them and stay unchanged
// until the spawn. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Feeds the input and drains both outputs until the program closes them.
void exchange(Pipe& input, Pipe& output, Pipe& error, const std::string& standardInput,
              ProgramRun::Outcome& outcome, pid_t pid, int limitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    std::size_t written = 0;
    // With nothing to feed, closing at once lets the program see the end of its input.
    if (standardInput.empty()) {
        closeEnd(input.write);
    }
    char buffer[65536];
    while (output.read >= 0 || error.read >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // poll ignores entries with a negative descriptor and sets their revents to 0, so closed
        // ends need no special case.
        pollfd fds[3] = {
            {output.read, POLLIN, 0}, {error.read, POLLIN, 0}, {input.write, POLLOUT, 0}};
        // The 200 ms limit brings the loop back to the deadline check even while the program is
        // silent.
        if (poll(fds, 3, 200) < 0 && errno != EINTR) {
            break;
        }
        if (fds[2].revents != 0) {
            const ssize_t count = ::write(input.write, standardInput.data() + written,
                                          standardInput.size() - written);
            written += count > 0 ? static_cast<std::size_t>(count) : 0;
            // As SIGPIPE is ignored, a program that no longer reads shows up as a failed write.
            // That ends the feeding, while its outputs are still drained.
            if (count < 0 || written == standardInput.size()) {
                closeEnd(input.write);
            }
        }
        for (int n = 0; n < 2; ++n) {
            // A hang-up sets revents too, so a closed output still reaches the read, which returns
            // 0 and closes our end.
            if (fds[n].revents == 0) {
                continue;
            }
            int& end = n == 0 ? output.read : error.read;
            std::string& target = n == 0 ? outcome.standardOutput : outcome.standardError;
            const ssize_t count = ::read(end, buffer, sizeof buffer);
            if (count > 0) {
                target.append(buffer, static_cast<std::size_t>(count));
            } else {
                closeEnd(end);
            }
        }
    }
    closeEnd(input.write);
    closeEnd(output.read);
    closeEnd(error.read);
}

} // namespace

ProgramRun::Outcome ProgramRun::run(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const Settings& settings) {
    // A program that ends without reading its input must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    Outcome outcome;
    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe error = makePipe();

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = environmentFor(settings);
    std::vector<char*> argv = pointersTo(words);
    std::vector<char*> envp = pointersTo(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, 1);
    posix_spawn_file_actions_adddup2(&actions, error.write, 2);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the child's ends must go, or the outputs would never report their end and
    // exchange() would run until the time limit.
    closeEnd(input.read);
    closeEnd(output.write);
    closeEnd(error.write);
    // There is no child to wait for; the untouched outcome carries exit status -1.
    if (failed != 0) {
        closeEnd(input.write);
        closeEnd(output.read);
        closeEnd(error.read);
        return outcome;
    }

    exchange(input, output, error, settings.standardInput, outcome, pid, settings.limitSeconds);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}
