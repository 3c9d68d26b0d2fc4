#include "ProgramSearch.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

std::vector<fs::path> ProgramSearch::folders(const Text& variable, Text::value_type separator,
                                             bool quoted) {
    std::vector<fs::path> found;
    Text::size_type begin = 0;
    while (begin <= variable.size()) {
        Text::size_type end = variable.find(separator, begin);
        if (end == Text::npos) {
            end = variable.size();
        }
        Text entry = variable.substr(begin, end - begin);
        if (quoted) {
            entry.erase(std::remove(entry.begin(), entry.end(), Text::value_type('"')),
                        entry.end());
        }
        if (!entry.empty()) {
            found.emplace_back(entry);
        }
        begin = end + 1;
    }
    return found;
}

std::optional<fs::path> ProgramSearch::find(const fs::path& name,
                                            const std::vector<fs::path>& folders,
                                            const IsProgram& isProgram) {
    for (const auto& folder : folders) {
        const fs::path candidate = folder / name;
        if (!isProgram(candidate)) {
            continue;
        }
        // A relative entry is read against the current folder now, so that
        // the program is started by a name no later search can change.
        std::error_code ec;
        const fs::path full = fs::absolute(candidate, ec);
        if (!ec) {
            return full.lexically_normal();
        }
    }
    return std::nullopt;
}
