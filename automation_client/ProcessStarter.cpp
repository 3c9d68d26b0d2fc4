#include "automation_client/ProcessStarter.h"

#ifdef _WIN32

#include "automation_client/TextCodec.h"

#include <wx/utils.h>

long ProcessStarter::start(const std::string& program, const std::vector<std::string>& arguments) {
    std::string commandLine = program;
    for (const auto& argument : arguments) {
        commandLine += " " + argument;
    }
    return wxExecute(TextCodec::fromBytes(commandLine), wxEXEC_ASYNC);
}

#else

#include <spawn.h>
#include <sys/types.h>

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

    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return 0;
    }
    return static_cast<long>(pid);
}

#endif
