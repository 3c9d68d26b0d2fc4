#pragma once

#include <optional>
#include <string>
#include <vector>

// Runs a program to its end with the given standard input and collects its
// standard output, standard error and exit status.
class ProgramRun {
  public:
    struct Settings {
        std::string standardInput;
        // Replaces PATH for the program when set.
        std::optional<std::string> path;
        // Further "NAME=value" entries, put after the inherited ones.
        std::vector<std::string> environment;
        // The program is killed after this long.
        int limitSeconds = 120;
    };

    struct Outcome {
        // -1 when the program could not be run or was killed.
        int exitStatus = -1;
        std::string standardOutput;
        std::string standardError;
        double seconds = 0;
    };

    static Outcome run(const std::string& program, const std::vector<std::string>& arguments,
                       const Settings& settings);
};
