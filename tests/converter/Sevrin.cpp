/*
 * Builds the command lines that start the sevrin program found at SEVRIN_PATH. run() and start()
 * both go through command(), which puts the prefix first, then the program, then its arguments;
 * the prefix functions supply words for that first place.
 */
#include "Sevrin.h"

#ifndef _WIN32
#include <unistd.h>
#endif

std::string Sevrin::path() {
    return SEVRIN_PATH;
}

ChildProcess::Result Sevrin::run(const std::filesystem::path& folder,
                                 const std::vector<std::string>& args) {
    return ChildProcess::run(command(args), folder);
}

std::unique_ptr<ChildProcess> Sevrin::start(const std::filesystem::path& folder,
                                            const std::vector<std::string>& args) {
    return std::make_unique<ChildProcess>(command(args), folder);
}

std::vector<std::string> Sevrin::command(const std::vector<std::string>& args,
                                         const std::vector<std::string>& prefix) {
    std::vector<std::string> argv = prefix;
    argv.push_back(path());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> Sevrin::unprivilegedPrefix() {
#ifdef _WIN32
    return {};
#else
    // Only root may switch to another user, and any other user is already bound by permission
    // bits.
    if (::geteuid() != 0) {
        return {};
    }
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
#endif
}

// An ignored signal stays ignored across exec, so the trap set in bash still holds in sevrin.
std::vector<std::string> Sevrin::fileSizeLimitPrefix(unsigned kib) {
    // bash's ulimit -f counts KiB; "$0" "$@" are the program and its arguments.
    return {"bash", "-c",
            "trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec \"$0\" \"$@\""};
}
