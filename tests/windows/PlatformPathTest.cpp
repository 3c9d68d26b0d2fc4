// Names that reach the system: a long one in the form without length limit.
#include "sequence_file/PlatformPath.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using sequence_file::detail::PlatformPath;

namespace {

std::wstring wide(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

TEST(PlatformPathWindows, LongNamesTakeTheFormWithoutLengthLimit) {
    const std::string a(120, 'a');
    const std::string b(150, 'b');
    const std::wstring here = std::filesystem::current_path().wstring();
    // The name given, and the name the system gets.
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {"show.fseq", L"show.fseq"},
        {"C:/shows/show.fseq", L"C:/shows/show.fseq"},
        {"NUL", L"NUL"},
        {"C:/" + a + "/x/../" + b + "/show.fseq",
         LR"(\\?\C:\)" + wide(a) + L"\\" + wide(b) + L"\\show.fseq"},
        {a + "/" + b, LR"(\\?\)" + here + L"\\" + wide(a) + L"\\" + wide(b)},
        {"//server/share/" + a + "/" + b, LR"(\\?\UNC\server\share\)" + wide(a) + L"\\" + wide(b)},
        {R"(\\?\C:\)" + a + "/" + b, LR"(\\?\C:\)" + wide(a) + L"/" + wide(b)},
        {"C:/" + a + "/\u65e5\u672c/" + b, LR"(\\?\C:\)" + wide(a) + L"\\\u65e5\u672c\\" + wide(b)},
    };
    for (const auto& [name, system] : cases) {
        EXPECT_EQ(PlatformPath::toPath(name).native(), system) << name;
    }
}

} // namespace
