// How a command text arrives at the host, whatever its source and bytes.
#include "CuerTest.h"
#include "LogText.h"

using nlohmann::json;

namespace {

enum class Source { Command, Template, StandardInput, Parameter };

class CuerCommandText : public CuerTest {
  protected:
    // cuer with the command prefix + text + suffix from the source (standard
    // input gets lineEnd after it); with -p1 the text is the value of %P1 in
    // the command prefix + "%P1" + suffix.
    ProgramRun::Outcome sendFrom(Source source, const std::string& text,
                                 const std::string& prefix = "", const std::string& suffix = "",
                                 const std::string& lineEnd = "") {
        std::vector<std::string> arguments = {"-i", host.address()};
        ProgramRun::Settings settings;
        const std::string command = prefix + text + suffix;
        switch (source) {
        case Source::Command:
            arguments.insert(arguments.end(), {"-c", command});
            break;
        case Source::Template:
            arguments.insert(arguments.end(), {"-t", folder.write("command.txt", command)});
            break;
        case Source::StandardInput:
            settings.standardInput = command + lineEnd;
            break;
        case Source::Parameter:
            arguments.insert(arguments.end(), {"-c", prefix + "%P1" + suffix, "-p1", text});
            break;
        }
        return cuer(arguments, settings);
    }
};

struct SourceName {
    Source source;
    const char* name;
};

const SourceName kSources[] = {{Source::Command, "-c"},
                               {Source::Template, "-t"},
                               {Source::StandardInput, "stdin"},
                               {Source::Parameter, "-p1"}};

TEST_F(CuerCommandText, PlainCommandsArriveAsAValidRequestTarget) {
    struct Case {
        std::string text;
        // A template and standard input lose their final line break; -c and
        // -p values are taken as they are.
        std::string targetWithoutLineBreak;
        std::string targetAsGiven;
    };
    const std::vector<Case> cases = {
        {"getVersion\n", "/getVersion", "/getVersion%0A"},
        {"getVersion\r\n", "/getVersion", "/getVersion%0D%0A"},
        {"play/Show 1", "/play/Show%201", "/play/Show%201"},
        {"play/a\tb", "/play/a%09b", "/play/a%09b"},
        {R"( {"cmd":"x"})", "/%20%7B%22cmd%22:%22x%22%7D", "/%20%7B%22cmd%22:%22x%22%7D"},
        {"play/Z\u00fcrich", "/play/Z%C3%BCrich", "/play/Z%C3%BCrich"},
        {"a<b>c\\d^e`f|g", "/a%3Cb%3Ec%5Cd%5Ee%60f%7Cg", "/a%3Cb%3Ec%5Cd%5Ee%60f%7Cg"},
        // "#" would start a fragment, which is never sent: the rest would be lost.
        {"play/Show#1?x=1", "/play/Show%231?x=1", "/play/Show%231?x=1"},
        // Everything a URL allows goes out exactly as given.
        {"q/x?a=1&b=%20;c,d+e~f_g.h-i!j$k'l(m)n*o:p@q[r]",
         "/q/x?a=1&b=%20;c,d+e~f_g.h-i!j$k'l(m)n*o:p@q[r]",
         "/q/x?a=1&b=%20;c,d+e~f_g.h-i!j$k'l(m)n*o:p@q[r]"},
    };
    startHost(json::array({{{"prefix", "/"}, {"body", "ok"}}}));
    for (const auto& [source, name] : kSources) {
        for (const auto& [text, withoutLineBreak, asGiven] : cases) {
            const auto outcome = sendFrom(source, text);
            const bool dropped = source == Source::Template || source == Source::StandardInput;
            EXPECT_EQ(outcome.exitStatus, 0) << name << " " << text << "\n"
                                             << outcome.standardOutput;
            ASSERT_FALSE(host.requests().empty());
            EXPECT_EQ(host.requests().back().path, dropped ? withoutLineBreak : asGiven)
                << name << " " << text;
        }
    }
}

TEST_F(CuerCommandText, InvalidUtf8IsReadAsLatin1NeverAsNothing) {
    struct Case {
        std::string bytes;
        // The text as it arrives, each invalid byte the character of its value.
        std::string arrives;
    };
    const std::vector<Case> cases = {
        {"caf\xe9", "caf\u00e9"},
        // Above U+10FFFF.
        {"\xf4\xaf\xbe\xa9", "\u00f4\u00af\u00be\u00a9"},
        // Overlong form of "/".
        {"\xc0\xaf", "\u00c0\u00af"},
        // A surrogate.
        {"\xed\xa0\x80", "\u00ed\u00a0\u0080"},
        {"\x80", "\u0080"},
        // Cut short at the end, and a valid sequence kept beside an invalid byte.
        {"a\xe2\x82", "a\u00e2\u0082"},
        {"Z\xc3\xbcrich \xe9", "Z\u00fcrich \u00e9"},
    };
    startHost(json::array({{{"prefix", "/"}, {"body", R"({"res":200})"}}}));
    for (const auto& [source, name] : kSources) {
        for (const auto& [bytes, arrives] : cases) {
            const auto outcome = sendFrom(source, bytes, "{\"v\":\"", "\"}", "\n");
            EXPECT_EQ(outcome.exitStatus, 0) << name << "\n" << outcome.standardOutput;
            ASSERT_FALSE(host.requests().empty());
            EXPECT_EQ(host.requests().back().body, "{\"v\":\"" + arrives + "\"}") << name;
        }
    }
    const auto plain = cuer({"-i", host.address(), "-c", "play/caf\xe9"});
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(host.requests().back().path, "/play/caf%C3%A9");
}

TEST_F(CuerCommandText, VerboseLogSaysWhereBytesWereReadAsLatin1) {
    startHost(json::array({{{"prefix", "/"}, {"body", R"({"res":200})"}}}));
    const std::string templatePath = folder.write("t.json", "{\"v\":\"\xe9\"}");
    ProgramRun::Settings settings;
    settings.standardInput = "{\"v\":\"\xe9\"}\n";
    const std::vector<std::pair<ProgramRun::Outcome, std::string>> runs = {
        {cuer({"-v", "-i", host.address(), "-c", "{\"v\":\"\xe9\"}"}),
         "[cuer] [info] Argument 5 is not valid UTF-8: its invalid bytes were read as Latin-1.\n"},
        {cuer({"-v", "-i", host.address(), "-t", templatePath}),
         "[cuer] [info] Template file " + templatePath +
             " is not valid UTF-8: its invalid bytes were read as Latin-1.\n"},
        {cuer({"-v", "-i", host.address()}, settings),
         "[cuer] [info] The line read from stdin is not valid UTF-8: its invalid bytes were read "
         "as Latin-1.\n"},
    };
    for (const auto& [outcome, line] : runs) {
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_NE(output(outcome).find(line), std::string::npos) << output(outcome);
    }
}

TEST_F(CuerCommandText, EveryMessageStaysOneLogLine) {
    startHost(json::array({{{"prefix", "/"}, {"body", "{\"res\":404,\n\"msg\":\"no\"}"}}}));
    const std::string templatePath = folder.write("t.json", "{\"cmd\":\n\"x\"}\n");
    const auto outcome = cuer({"-v", "-i", host.address(), "-t", templatePath, "-p1", "a\nb"});
    EXPECT_EQ(outcome.exitStatus, 2);
    const std::string log = output(outcome);
    const LogText lines(log);
    for (const auto& line : lines.lines()) {
        EXPECT_EQ(line.rfind("[cu", 0), 0u) << line;
    }
    EXPECT_NE(log.find("[cuer] [info] Command read from template file: {\"cmd\":\\n\"x\"}\\n.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[cuer] [info] Parameter 1: a\\nb.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[cuer] [error] Tessaly response has error code: 404. "
                       "{\"res\":404,\\n\"msg\":\"no\"}\n"),
              std::string::npos)
        << log;
}

} // namespace
