#include "automation_client/ScriptWriter.h"

#include "ClientLogCapture.h"
#include "TempDir.h"
#include "automation_client/SetCommand.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

TEST(ScriptWriterLine, StringsAndIntegersGiveSetLines) {
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"msg", "done", "@set msg=done\n"},
        {"res", 200, "@set res=200\n"},
        {"n", -5, "@set n=-5\n"},
        // Whole 64-bit values, not their low 32 bits.
        {"big", 4294967295u, "@set big=4294967295\n"},
        {"wide", 4294967496, "@set wide=4294967496\n"},
        {"max", std::numeric_limits<std::uint64_t>::max(), "@set max=18446744073709551615\n"},
        {"min", std::numeric_limits<std::int64_t>::min(), "@set min=-9223372036854775808\n"},
        {"v", "50% & more", "@set v=50%% ^& more\n"},
        {"v", "a|b<c>d^e", "@set v=a^|b^<c^>d^^e\n"},
        {"a&b%", 1, "@set a^&b%%=1\n"},
        {"path", R"(C:\shows "x")", "@set path=C:\\shows \"x\"\n"},
        // Between double quotes cmd.exe takes a caret literally and needs none.
        {"v", R"(say "a & b")", "@set v=say \"a & b\"\n"},
        {"v", R"("a|b" & "c>d" ^)", "@set v=\"a|b\" ^& \"c>d\" ^^\n"},
        {"v", R"(open "a & b)", "@set v=open \"a & b\n"},
        {"q\"n", "a&b", "@set q\"n=a&b\n"},
        {"v", R"("50%" & 5%)", "@set v=\"50%%\" ^& 5%%\n"},
        {"v", "Hey!", "@set v=Hey!\n"},
        // Bytes above 127 at the end of a line: an empty line follows, all
        // that a double-byte code page can take with them.
        {"v", "caf\u00e9", "@set v=caf\u00e9\n\n"},
        {"\u65e5", "1",
         "@set cuer_part1=\u65e5\n\n"
         "@set cuer_part2==1\n"
         "@set %cuer_part1%%cuer_part2%\n"
         "@set cuer_part1=\n"
         "@set cuer_part2=\n"},
        // Such bytes never stand before anything else on a line: the text is
        // set in parts, joined on a line of ASCII alone.
        {"v", "\u65e5\u672c & co",
         "@set cuer_part1=v=\u65e5\u672c\n\n"
         "@set cuer_part2= ^^^& co\n"
         "@set %cuer_part1%%cuer_part2%\n"
         "@set cuer_part1=\n"
         "@set cuer_part2=\n"},
        {"v", "\u00c1\"a&b\"\u00e9%x",
         "@set cuer_part1=v=\u00c1\n\n"
         "@set cuer_part2=\"a&b\"\u00e9\n\n"
         "@set cuer_part3=%%x\n"
         "@set %cuer_part1%%cuer_part2%%cuer_part3%\n"
         "@set cuer_part1=\n"
         "@set cuer_part2=\n"
         "@set cuer_part3=\n"},
        {"\u00e9|", "x",
         "@set cuer_part1=\u00e9\n\n"
         "@set cuer_part2=^^^|=x\n"
         "@set %cuer_part1%%cuer_part2%\n"
         "@set cuer_part1=\n"
         "@set cuer_part2=\n"},
    };
    for (const auto& [name, value, line] : cases) {
        EXPECT_EQ(ScriptWriter::scriptLine(name, value), line) << name << " " << value;
    }
}

TEST(ScriptWriterLine, OtherValuesAndLineBreaksGiveNoLine) {
    const std::vector<std::pair<std::string, json>> cases = {
        {"ok", true},
        {"t", 1.5},
        {"n", nullptr},
        {"o", json{{"a", 1}}},
        {"a", json::array({1})},
        {"v", "two\nlines"},
        {"v", "ends\r"},
        {"line\nname", 1},
        {"cr\rname", "x"},
        // Names cmd.exe cannot set: none at all, or one with "=" in it.
        {"", "top"},
        {"a=b", "x"},
        {"=", 1},
        // Switches of the command: "/p" would wait for input, "/a" compute.
        {"/p k", "v"},
        {"/a x", "1+1"},
        {"/", 1},
        // Skipped or read as quoting before a name: another variable would be set.
        {" x", 1},
        {"\tx", 1},
        {",x", 1},
        {";x", 1},
        {"\"q", 1},
        // No variable holds a zero byte.
        {"v", std::string("a\0b", 3)},
        {std::string("n\0", 2), 1},
    };
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(ScriptWriter::scriptLine(name, value), std::nullopt) << name << " " << value;
    }
}

class ScriptWriterFileTest : public ::testing::Test {
  protected:
    wxString path(const std::string& name) const { return folder.path(name); }

    TempDir folder;
    ClientLogCapture logs;
};

TEST(ScriptWriterParts, PartVariablesAreNamedAfterNoMember) {
    EXPECT_EQ(SetCommand::partPrefixFor({"msg", "res"}), "cuer_part");
    EXPECT_EQ(SetCommand::partPrefixFor({"CUER_PART1", "res"}), "cuer_part_");
    EXPECT_EQ(SetCommand::partPrefixFor({"cuer_part", "cuer_part_x"}), "cuer_part__");
}

// nlohmann::json keeps object keys sorted, so data comes first, then msg and res. The object under
// data has no line and is logged as an empty message. The blank lines arise because each script
// line already ends in a newline before the logger adds its own.
TEST_F(ScriptWriterFileTest, VerboseLogsEveryItemWithItsLine) {
    ScriptWriter::writeScript(path("out.bat"), R"({"res":200,"data":{"a":1},"msg":"done"})", true,
                              true);
    EXPECT_EQ(folder.read("out.bat"), "@set msg=done\n@set res=200\n");
    EXPECT_EQ(logs.text(), "[cuer] [info] \n"
                           "[cuer] [info] @set msg=done\n\n"
                           "[cuer] [info] @set res=200\n\n");
}

TEST_F(ScriptWriterFileTest, RawModeWritesTheAnswerUnchanged) {
    // The longer old content shows that the file is truncated, not overwritten in part.
    folder.write("out.txt", "an older and much longer script\n");
    ScriptWriter::writeScript(path("out.txt"), "status: playing\r\n", false, false);
    EXPECT_EQ(folder.read("out.txt"), "status: playing\r\n");
    EXPECT_EQ(logs.text(), "");
}

// The file is created even when parsing fails, and the error message quotes the answer.
TEST_F(ScriptWriterFileTest, UnparsableAnswerLeavesAnEmptyFile) {
    ScriptWriter::writeScript(path("out.bat"), "{broken", false, true);
    EXPECT_TRUE(folder.exists("out.bat"));
    EXPECT_EQ(folder.read("out.bat"), "");
    EXPECT_EQ(logs.text(), "[cuer] [error] Failed to parse response {broken.\n");
}

TEST_F(ScriptWriterFileTest, FileThatCannotBeWrittenIsReported) {
    // The first two paths fail when opened: the folder is missing, or the path is a folder.
    // "/dev/full" opens normally and fails on writing, which a buffered stream may notice only
    // when it is flushed.
    const std::vector<wxString> paths = {path("missing/out.bat"), folder.path().string(),
                                         "/dev/full"};
    for (const auto& target : paths) {
        ScriptWriter::writeScript(target, R"({"res":200})", false, true);
        EXPECT_EQ(logs.text(),
                  "[cuer] [error] Failed to write to script file " + target.ToStdString() + ".\n");
        logs.clear();
    }
}

} // namespace
