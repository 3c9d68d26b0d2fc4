#include "automation_client/ProgramSearch.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(ProgramSearch, SearchPathGivesItsNamedFoldersInOrder) {
    struct Case {
        std::string variable;
        char separator;
        bool quoted;
        std::vector<fs::path> folders;
    };
    const std::vector<Case> cases = {
        {"/a::/b:", ':', false, {"/a", "/b"}},
        {":", ':', false, {}},
        {"", ':', false, {}},
        {"/odd\"name:x", ':', false, {"/odd\"name", "x"}},
        {R"("C:\Program Files\T";;D:\bin;"")", ';', true, {R"(C:\Program Files\T)", R"(D:\bin)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgramSearch::folders(c.variable, c.separator, c.quoted), c.folders)
            << c.variable;
    }
}

TEST(ProgramSearch, FirstFolderThatHoldsTheProgramWinsByItsFullPath) {
    std::vector<fs::path> asked;
    const auto holds = [&asked](const fs::path& candidate) {
        asked.push_back(candidate);
        return candidate.parent_path().filename() != "a";
    };
    const auto found = ProgramSearch::find("T", {"/x/a", "b/./c", "/y"}, holds);
    EXPECT_EQ(found, (fs::current_path() / "b/c/T"));
    EXPECT_EQ(asked, (std::vector<fs::path>{"/x/a/T", "b/./c/T"}));
    EXPECT_EQ(ProgramSearch::find("T", {"/x/a"}, holds), std::nullopt);
    EXPECT_EQ(ProgramSearch::find("T", {}, holds), std::nullopt);
}

} // namespace
