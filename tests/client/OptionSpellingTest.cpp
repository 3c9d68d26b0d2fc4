#include "automation_client/OptionSpelling.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/cmdline.h>

namespace {

const wxCmdLineEntryDesc kTable[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, "v", "verbose", "", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "B", "TessalyB", "", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "c", "Command", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_NEEDS_SEPARATOR},
    {wxCMD_LINE_OPTION, "p1", "Parameter1", "", wxCMD_LINE_VAL_STRING, wxCMD_LINE_NEEDS_SEPARATOR},
    wxCMD_LINE_DESC_END,
};

TEST(OptionSpelling, LongNamesAfterASlashAreReadAfterDashesAndValuesStayAsGiven) {
    // The words after the program's name, and as the parser gets them.
    const std::vector<std::pair<std::vector<std::wstring>, std::vector<std::wstring>>> cases = {
        {{L"/verbose", L"/TessalyB"}, {L"--verbose", L"--TessalyB"}},
        {{L"/?"}, {L"--help"}},
        {{L"/help"}, {L"--help"}},
        {{L"/Command", L"x"}, {L"--Command", L"x"}},
        {{L"/Command=/verbose", L"/verbose"}, {L"--Command=/verbose", L"--verbose"}},
        {{L"/Command:x"}, {L"--Command:x"}},
        // A value that looks like an option, after each spelling of one.
        {{L"/Command", L"/verbose"}, {L"--Command", L"/verbose"}},
        {{L"--Command", L"/verbose"}, {L"--Command", L"/verbose"}},
        {{L"-c", L"/verbose"}, {L"-c", L"/verbose"}},
        {{L"/c", L"/?"}, {L"/c", L"/?"}},
        {{L"/p1", L"/Parameter1", L"/verbose"}, {L"/p1", L"/Parameter1", L"--verbose"}},
        {{L"-vBc", L"/verbose"}, {L"-vBc", L"/verbose"}},
        {{L"-c=x", L"/verbose"}, {L"-c=x", L"--verbose"}},
        {{L"/v", L"/verbose"}, {L"/v", L"--verbose"}},
        // Not long names: as given, for the parser to report.
        {{L"/Verbose", L"/bogus", L"/", L"verbose"}, {L"/Verbose", L"/bogus", L"/", L"verbose"}},
        {{L"--", L"/verbose"}, {L"--", L"/verbose"}},
    };
    for (const auto& [given, read] : cases) {
        std::vector<std::wstring> arguments{L"cuer"};
        arguments.insert(arguments.end(), given.begin(), given.end());
        std::vector<std::wstring> expected{L"cuer"};
        expected.insert(expected.end(), read.begin(), read.end());
        EXPECT_EQ(OptionSpelling::withLongNamesAfterDashes(arguments, kTable), expected)
            << wxString(given.front());
    }
}

} // namespace
