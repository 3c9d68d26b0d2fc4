#pragma once

#include "ChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The built sevrin program, run end to end from a test folder.
class Sevrin {
  public:
    static std::string path();
    static ChildProcess::Result run(const std::filesystem::path& folder,
                                    const std::vector<std::string>& args);
    static std::unique_ptr<ChildProcess> start(const std::filesystem::path& folder,
                                               const std::vector<std::string>& args);
    // The command line that runs sevrin with args, behind a prefix such as
    // a privilege change.
    static std::vector<std::string> command(const std::vector<std::string>& args,
                                            const std::vector<std::string>& prefix = {});
    // A prefix that runs the command as an unprivileged user when the tests
    // run as root (root ignores permission bits); empty otherwise.
    static std::vector<std::string> unprivilegedPrefix();
    // A prefix that limits the size of files the command writes to kib KiB,
    // with the signal of that limit ignored so that writes fail instead.
    static std::vector<std::string> fileSizeLimitPrefix(unsigned kib);
};
