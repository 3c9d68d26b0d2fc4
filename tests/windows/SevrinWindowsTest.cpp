// sevrin.exe behaviours of Windows only: the "/" and "+" option forms, names
// outside the ANSI code page, reserved device names and destinations that
// another program holds open.
#include "LogText.h"
#include "SequenceFixture.h"
#include "Sevrin.h"
#include "TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// The JSON header lines among sevrin's output, parsed.
std::vector<nlohmann::json> headerLines(const std::string& output) {
    // Lines that do not open with a brace, such as log messages, are passed over, so the size of
    // the result is the number of headers printed.
    std::vector<nlohmann::json> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        // getline cuts at LF only, so the CR of a CR LF pair is still on the line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '{') {
            // parse throws on malformed JSON, which fails the calling test.
            lines.push_back(nlohmann::json::parse(line));
        }
    }
    return lines;
}

// Copies the UTF-8 bytes unchanged; a std::u8string does not convert to the std::string that
// arguments and JSON values are compared as.
std::string u8(const std::u8string& text) {
    return std::string(text.begin(), text.end());
}

// One command line and the exit status it must end with. Status 0 also means that exactly one JSON
// header is expected.
struct PrefixCase {
    std::string name; // the test's label
    std::vector<std::string> args;
    int status;
};

// Listed by name: the bytes gtest would print hold addresses.
void PrintTo(const PrefixCase& prefixCase, std::ostream* out) {
    *out << prefixCase.name;
}

// Carries no state of its own; each PrefixCase listed below becomes a separate test.
class SevrinOptionPrefix : public testing::TestWithParam<PrefixCase> {};

// All cases run on the same default sequence in a fresh folder, so only the way the options are
// written decides the result.
TEST_P(SevrinOptionPrefix, NamesOptionsWithEveryPrefixCharacter) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", SequenceFixture::Spec{});
    const auto result = Sevrin::run(dir.path(), GetParam().args);
    EXPECT_EQ(result.exitStatus, GetParam().status) << result.output;
    // A refused command line is judged by its status alone. An accepted one must print a single
    // header with the source named as it was given.
    if (GetParam().status == 0) {
        const auto lines = headerLines(result.output);
        ASSERT_EQ(lines.size(), 1u) << result.output;
        EXPECT_EQ(lines[0]["Name"], "in.fseq");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SevrinOptionPrefix,
    testing::Values(PrefixCase{"Dash", {"-i", "in.fseq", "-j"}, 0},
                    PrefixCase{"Slash", {"/i", "in.fseq", "/j"}, 0},
                    PrefixCase{"Plus", {"+i", "in.fseq", "+j"}, 0},
                    PrefixCase{"SlashLongName", {"/input", "in.fseq", "/json"}, 0},
                    PrefixCase{"SlashLongNameWithValue", {"/input=in.fseq", "/json"}, 0},
                    PrefixCase{"DashLongName", {"--input", "in.fseq", "--json"}, 0},
                    // Names are read as declared, case included.
                    PrefixCase{"SlashLongNameInCapitals", {"/Input", "in.fseq", "/json"}, 1},
                    PrefixCase{"UnknownOption", {"/i", "in.fseq", "/x"}, 1},
                    PrefixCase{"UnknownLongName", {"/i", "in.fseq", "/bogus"}, 1}),
    [](const testing::TestParamInfo<PrefixCase>& info) { return info.param.name; });

TEST(SevrinOptionSlash, EveryLongOptionTakesTheSlash) {
    TempDir dir;
    SequenceFixture::Spec spec;
    spec.channels = 12;
    SequenceFixture::write(dir / "in.fseq", spec);
    const auto result = Sevrin::run(
        dir.path(), {"/input", "in.fseq", "/output", "out.fseq", "/compression", "zlib", "/level",
                     "0b11", "/freq", "2.2", "/ranges", "1-3", "/ranges", "7+2", "/nosparse"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const auto report = Sevrin::run(dir.path(), {"-i", "out.fseq", "-j"});
    ASSERT_EQ(report.exitStatus, 0) << report.output;
    const auto header = headerLines(report.output).at(0);
    EXPECT_EQ(header["Version"], "2.2");
    EXPECT_EQ(header["Compression"], "zlib");
    EXPECT_EQ(header["ChannelCount"], 5);
    EXPECT_EQ(header["SparseRanges"], nlohmann::json::array());

    // Help and version end the run inside the parse, as their dash forms do.
    const auto help = Sevrin::run(dir.path(), {"--help"}).output;
    for (const std::string spelling : {"/?", "/help", "-h"}) {
        const auto shown = Sevrin::run(dir.path(), {spelling});
        EXPECT_EQ(shown.exitStatus, 0) << spelling;
        EXPECT_EQ(shown.output, help) << spelling;
    }
    EXPECT_NE(help.find("--compression"), std::string::npos) << help;
    const auto version = Sevrin::run(dir.path(), {"/version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.output, Sevrin::run(dir.path(), {"--version"}).output);
}

// Converts a file inside a folder with a Japanese name, then reads the result back. Both reports
// must give the name in the same UTF-8 bytes that were passed in.
TEST(SevrinWindowsNames, FolderOutsideTheAnsiCodePageConvertsAndIsReported) {
    TempDir dir;
    const std::u8string japanese = u8"\u65e5\u672c\u306e\u516c\u6f14";
    // The same name in two forms: filesystem::path reads a u8string as UTF-8, while the
    // std::string carries those bytes to the command line and into the comparisons.
    const std::string folder = u8(japanese);
    std::filesystem::create_directory(dir.path() / japanese);
    SequenceFixture::write(dir / "in.fseq", SequenceFixture::Spec{});
    // The fixture is written under an ASCII name and moved afterwards, so its writer never has to
    // open the Japanese path.
    std::filesystem::rename(dir / "in.fseq", dir.path() / japanese / "in.fseq");

    const std::string source = folder + "/in.fseq";
    const std::string destination = folder + "/out.fseq";
    const auto result = Sevrin::run(dir.path(), {"-i", source, "-o", destination, "-j"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const auto lines = headerLines(result.output);
    ASSERT_EQ(lines.size(), 1u) << result.output;
    EXPECT_EQ(lines[0]["Name"], source);

    // A second run on the output shows that the converted file can be opened again under the name
    // it was asked for.
    const auto again = Sevrin::run(dir.path(), {"-i", destination, "-j"});
    ASSERT_EQ(again.exitStatus, 0) << again.output;
    EXPECT_EQ(headerLines(again.output).at(0)["Name"], destination);
}

// A name of the system's long form, which has no length limit, for making the
// test's own folders wherever the system enforces the limit.
std::filesystem::path withoutLengthLimit(const std::filesystem::path& path) {
    return L"\\\\?\\" +
           std::filesystem::absolute(path).lexically_normal().make_preferred().wstring();
}

// The names in a folder, sorted. The C runtime's folder listing, which
// std::filesystem uses, lists the current folder instead of one whose name is
// longer than MAX_PATH.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((folder / L"*").wstring().c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::string name = std::filesystem::path(entry.cFileName).string();
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SevrinWindowsNames, NamesLongerThanMaxPathConvertAndAreReported) {
    TempDir dir;
    const std::string nested =
        std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(50, 'c');
    std::filesystem::create_directories(withoutLengthLimit(dir / nested));
    SequenceFixture::write(withoutLengthLimit(dir / (nested + "/in.fseq")),
                           SequenceFixture::Spec{});
    const std::string source = nested + "/in.fseq";                          // relative
    const std::string destination = (dir / (nested + "/out.fseq")).string(); // full
    ASSERT_GE(source.size(), 300u);
    const auto result =
        Sevrin::run(dir.path(), {"-i", source, "-o", destination, "-c", "zlib", "-j"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(headerLines(result.output).at(0)["Name"], source);

    const auto again = Sevrin::run(dir.path(), {"-i", destination, "-j"});
    ASSERT_EQ(again.exitStatus, 0) << again.output;
    EXPECT_EQ(headerLines(again.output).at(0)["Name"], destination);
    EXPECT_EQ(headerLines(again.output).at(0)["Compression"], "zlib");
    EXPECT_EQ(namesIn(withoutLengthLimit(dir / nested)),
              (std::vector<std::string>{"in.fseq", "out.fseq"}));
}

// Runs sevrin.exe with a wide command line as given, which may hold what no
// UTF-8 text can: an unpaired surrogate. Status and output, as ChildProcess.
ChildProcess::Result runWide(const std::filesystem::path& folder, const std::wstring& arguments) {
    // The output goes through a file in the test's own folder, so it has to be gone again before
    // the test lists that folder.
    const std::filesystem::path outputPath = folder / "wide-output.txt";
    // TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileW(outputPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // An EXPECT, because gtest's ASSERT macros return without a value and so work only in void
    // functions.
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // The handles below count only with this flag. Output and errors share one file, so messages
    // of both kinds end up in the result.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    // The program's path is quoted because it may hold spaces. The string is not const, since
    // CreateProcessW may write into the command line it is given.
    std::wstring commandLine =
        L"\"" + std::filesystem::path(Sevrin::path()).wstring() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    ChildProcess::Result result;
    // The first TRUE lets the child inherit the output handle, and the folder becomes its working
    // directory, so relative names in the arguments resolve there. If the start fails, the status
    // stays as Result set it and the output is empty.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.wstring().c_str(), &startup, &process)) {
        // Waits without a time limit; the exit code is final only once the process has ended.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exitStatus = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // This handle does not share deletion, so the file could not be removed while it is open.
    CloseHandle(output);
    // Binary mode keeps the CR LF line ends as written; LogText drops the CR on Windows.
    std::ifstream in(outputPath, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    // The stream has to let go of the file as well before it is removed.
    in.close();
    std::filesystem::remove(outputPath);
    return result;
}

TEST(SevrinWindowsNames, UnpairedSurrogateIsANameThatDoesNotExist) {
    TempDir dir;
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // of the file name is one.
    const auto result = runWide(dir.path(), L"-i a\xD800"
                                            L"b.fseq -o out.fseq");
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    // The surrogate stands as U+FFFD in the message.
    EXPECT_TRUE(LogText(result.output)
                    .contains("[critical] Error opening input file: a\xEF\xBF\xBD"
                              "b.fseq"))
        << result.output;
    // Neither out.fseq nor a temporary file may be left after the failed open. The list is empty
    // only because runWide has removed its own output file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(SevrinWindowsNames, ReservedDeviceNames) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", SequenceFixture::Spec{});
    // The null device reads as an empty file and takes a conversion whole,
    // as /dev/null does elsewhere.
    EXPECT_EQ(Sevrin::run(dir.path(), {"-i", "NUL"}).exitStatus, 1);
    const auto converted = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "NUL"});
    EXPECT_EQ(converted.exitStatus, 0) << converted.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
    // The integrity check: a source cut short ends with 1, nothing written.
    std::filesystem::resize_file(dir / "in.fseq", std::filesystem::file_size(dir / "in.fseq") - 1);
    const auto checked = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "NUL"});
    EXPECT_EQ(checked.exitStatus, 1) << checked.output;
    EXPECT_TRUE(LogText(checked.output)
                    .contains("[error] Frames 4 to 4 of the input file cannot be read whole (the "
                              "file holds only part of them): what cannot be read is written as "
                              "zeros"))
        << checked.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fseq"});
}

// A source that cannot be opened must end the run with an error and leave an existing destination
// as it was.
TEST(SevrinWindowsSource, SourceHeldByAnotherProgramIsAnError) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", SequenceFixture::Spec{});
    dir.write("out.fseq", std::string("old"));
    // Another program holding the file open without sharing it.
    HANDLE held = CreateFileW((dir / "in.fseq").wstring().c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without the hold the conversion would meet no obstacle and the checks below would say
    // nothing.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq"});
    // Held until the run has ended, then closed so that TempDir can delete the file.
    CloseHandle(held);
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_TRUE(LogText(result.output).contains("[critical] Error opening input file: in.fseq"))
        << result.output;
    // The old text shows that the destination was not emptied or replaced, and the list below that
    // no temporary file stayed behind.
    EXPECT_EQ(dir.read("out.fseq"), "old");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", "out.fseq"}));
}

// Source and destination are one file, so the result has to be read from the source while it is
// written and then take its place. The second run checks the compression asked for, and the folder
// must hold that single file.
TEST(SevrinWindowsDestination, InPlaceConversionReplacesTheSource) {
    TempDir dir;
    SequenceFixture::write(dir / "a.fseq", SequenceFixture::Spec{});
    const auto result = Sevrin::run(dir.path(), {"-i", "a.fseq", "-o", "a.fseq", "-c", "zlib"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const auto report = Sevrin::run(dir.path(), {"-i", "a.fseq", "-j"});
    ASSERT_EQ(report.exitStatus, 0) << report.output;
    EXPECT_EQ(headerLines(report.output).at(0)["Compression"], "zlib") << report.output;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.fseq"});
}

TEST(SevrinWindowsDestination, DestinationHeldByAnotherProgramStaysUntouched) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", SequenceFixture::Spec{});
    dir.write("out.fseq", std::string("old"));
    // Another program holding the file open without sharing it.
    HANDLE held = CreateFileW((dir / "out.fseq").wstring().c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq"});
    CloseHandle(held);
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    // Refused before any frame is converted, not once the file is finished.
    EXPECT_TRUE(LogText(result.output)
                    .contains("[error] Cannot write output file out.fseq: another program has "
                              "it open"))
        << result.output;
    EXPECT_FALSE(LogText(result.output).contains("Error replacing")) << result.output;
    EXPECT_EQ(dir.read("out.fseq"), "old");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.fseq", "out.fseq"}));
}

// The id of a process that has ended.
DWORD endedProcessId() {
    // A writable array, because CreateProcessW may change the command line in place.
    wchar_t command[] = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        // The caller takes 0 as failure; no process that CreateProcessW starts has this id.
        return 0;
    }
    // Once the process has ended and both handles are closed, nothing here keeps its process
    // object alive, so the id no longer leads to one.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

// A temporary file that a run killed before it could remove it left behind
// goes with the next run onto the same destination; one of a running
// process, and one of another destination, stay.
TEST(SevrinWindowsDestination, RemovesTemporariesOfEndedRuns) {
    TempDir dir;
    SequenceFixture::write(dir / "in.fseq", SequenceFixture::Spec{});
    const DWORD ended = endedProcessId();
    ASSERT_NE(ended, 0u);
    // The names consist of a dot, the destination, ".tmp-", a process id and "-0". For the id 4242
    // this one is ".out.fseq.tmp-4242-0".
    const std::string stale = ".out.fseq.tmp-" + std::to_string(ended) + "-0";
    // The test's own id belongs to a process that is certain to be running during the conversion.
    const std::string living = ".out.fseq.tmp-" + std::to_string(GetCurrentProcessId()) + "-0";
    // Differs from the stale name in the destination alone, so an ended process is not enough for
    // removal.
    const std::string other = ".other.fseq.tmp-" + std::to_string(ended) + "-0";
    for (const auto& name : {stale, living, other}) {
        dir.write(name, std::string("half"));
    }
    const auto result = Sevrin::run(dir.path(), {"-i", "in.fseq", "-o", "out.fseq", "-f", "1"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_FALSE(dir.exists(stale));
    EXPECT_TRUE(dir.exists(living));
    EXPECT_TRUE(dir.exists(other));
}

} // namespace
