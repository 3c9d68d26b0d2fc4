#include "sequence_file/LogLineText.h"

#include <gtest/gtest.h>

using sequence_file::detail::LogLineText;

namespace {

TEST(LogLineText, ControlCharactersAreShownEscapedTheRestAsItIs) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"show.fseq", "show.fseq"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {std::string("\x00\x1b\x1f\x7f", 4), "\\x00\\x1b\\x1f\\x7f"},
        // C1 controls in UTF-8; other letters outside ASCII stay.
        {"\xc2\x9b"
         "31m \xc2\x80",
         "\\u009b31m \\u0080"},
        {"日本 \xc2\xa0 é", "日本 \xc2\xa0 é"},
        // Backslashes stay, as in Windows paths; a lone lead byte too.
        {"C:\\shows\\a.fseq \xc2", "C:\\shows\\a.fseq \xc2"},
        // Bytes of no character in the C1 range are shown, others of no
        // character (Latin-1 letters) stay; continuations of a character
        // stay whatever their value.
        {"a\x9b"
         "31m \xe9 \xc4\x81 \xe0\x80\x9b",
         "a\\x9b31m \xe9 \xc4\x81 \xe0\\x80\\x9b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogLineText::of(c.text), c.shown) << c.shown;
    }
}

} // namespace
