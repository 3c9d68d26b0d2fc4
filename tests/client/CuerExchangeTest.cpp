#include "CuerTest.h"
#include "TestAddress.h"

#include <BuildVersion.h>

using nlohmann::json;

namespace {

// What an empty answer to a JSON command logs. It serves both an empty body and a failed transfer,
// since each leaves the parser with no text.
const std::string kParseErrorLines =
    "[cuer] [error] Error parsing Tessaly response.\n"
    "[cuer] [error] exception id: 101, byte position of error: 1.\n"
    "[cuer] [error] [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
    "error while parsing value - unexpected end of input; expected '[', '{', or a literal\n";

using CuerExchange = CuerTest;

// The body must equal the command byte for byte, and the output shows the answer after the request
// line.
TEST_F(CuerExchange, JsonCommandIsPostedToTheAutomationPath) {
    startHost(json::array({{{"method", "POST"},
                            {"path", "/CuerAutomation"},
                            {"body", R"({"res":200,"msg":"playing"})"}}}));
    const std::string command = R"({"cmd":"playSequence","args":["Show1","true"]})";
    const auto outcome = cuer({"-i", host.address(), "-c", command});

    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(output(outcome), kStartLine + requestLine("/CuerAutomation", "POST") +
                                   "{\"res\":200,\"msg\":\"playing\"}\n");
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, command);
    // The client names the type "application/json", which is no short name.
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("User-Agent"), std::string("Tessaly-") + kBuildVersion);
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    // libcurl can add "Expect: 100-continue" to a POST and then wait for the host's go-ahead; the
    // header must not appear here.
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
}

// The file named by -s gets the answer exactly as received, while the console output adds a line
// break. A GET carries neither a body nor a content type.
TEST_F(CuerExchange, PlainCommandIsFetchedAsThePath) {
    startHost(json::array({{{"method", "GET"}, {"path", "/getVersion"}, {"body", "2024.1"}}}));
    const auto outcome = cuer({"-i", host.address(), "-c", "getVersion", "-s", path("out.txt")});

    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(output(outcome), kStartLine + requestLine("/getVersion", "GET") + "2024.1\n");
    EXPECT_EQ(folder.read("out.txt"), "2024.1");
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");
}

// The code in the body comes before the HTTP status, so "res" 404 gives 2 although the route sets
// no error status. With HTTP 500, "{}" takes 500 as its code and gives 2, but an empty body cannot
// be parsed and gives 1.
TEST_F(CuerExchange, JsonAnswersDecideTheStatus) {
    struct Case {
        json route;
        int status;
        std::string tail;
    };
    // Over 3 MiB (3 << 20 is 3145728 padding bytes), far more than one network read delivers, so
    // the answer must be put together from many pieces without loss.
    const std::string big = R"({"res":200,"pad":")" + std::string(3 << 20, 'x') + R"("})";
    const std::vector<Case> cases = {
        {{{"body", R"({"msg":"done"})"}}, 0, "{\"res\":200,\"msg\":\"done\"}\n"},
        {{{"body", R"({"res":200})"}, {"gzip", true}}, 0, "{\"res\":200}\n"},
        {{{"body", big}}, 0, big + "\n"},
        {{{"body", R"({"res":404,"msg":"no such sequence"})"}},
         2,
         "[cuer] [error] Tessaly response has error code: 404. "
         "{\"res\":404,\"msg\":\"no such sequence\"}\n"},
        {{{"status", 500}, {"body", "{}"}},
         2,
         "[cuer] [error] Tessaly response has error code: 500. {\"res\":500}\n"},
        {{{"status", 500}, {"body", ""}}, 1, kParseErrorLines},
        {{{"body", R"({"res":"200"})"}},
         1,
         "[cuer] [error] Error parsing Tessaly response.\n"
         "[cuer] [error] [json.exception.type_error.302] type must be number, but is string\n"},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        // A copy, so that the shared path can be added while the table stays constant.
        auto route = cases[n].route;
        route["path"] = "/CuerAutomation";
        // Each case needs its own route for the same path, so the host is restarted with that
        // route alone.
        host.stop();
        startHost(json::array({route}));
        const auto outcome = cuer({"-i", host.address(), "-c", R"({"cmd":"x"})"});
        EXPECT_EQ(outcome.exitStatus, cases[n].status) << "case " << n;
        EXPECT_EQ(output(outcome),
                  kStartLine + requestLine("/CuerAutomation", "POST") + cases[n].tail)
            << "case " << n;
    }
}

// A failed transfer is logged by curl first and then yields an empty answer, which goes through
// the JSON check like any other. That is why the parse error lines follow the curl error, and why
// the status is 1.
TEST_F(CuerExchange, TransportFailuresInJsonModeEndWithStatusOne) {
    // The host has not been started yet, so the connection is refused; curl reports this as error
    // 7.
    const auto refused = cuer({"-i", host.address(), "-c", "{}"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(output(refused), kStartLine + requestLine("/CuerAutomation", "POST") +
                                   "[curl] [error] Curl request failed: 7 Couldn't connect to "
                                   "server    URL: " +
                                   url("/CuerAutomation") + "\n" + kParseErrorLines);

    // Here the connection succeeds but closes without a reply, which curl reports as error 52
    // rather than 7.
    startHost(json::array({{{"path", "/CuerAutomation"}, {"drop", true}}}));
    const auto dropped = cuer({"-i", host.address(), "-c", "{}"});
    EXPECT_EQ(dropped.exitStatus, 1);
    EXPECT_EQ(output(dropped), kStartLine + requestLine("/CuerAutomation", "POST") +
                                   "[curl] [error] Curl request failed: 52 Server returned "
                                   "nothing (no headers, no data)    URL: " +
                                   url("/CuerAutomation") + "\n" + kParseErrorLines);
}

// Covers the three outcomes of a plain command: 404 gives 2 with the body in the message, 204
// gives 0 although there is no body, and no connection gives 1. The quiet answer still prints its
// line break, leaving an empty line.
TEST_F(CuerExchange, PlainAnswersNeedAnHttpSuccessStatus) {
    startHost(json::array({{{"path", "/stopSequence"}, {"status", 404}, {"body", "unknown"}},
                           {{"path", "/quiet"}, {"status", 204}}}));
    const auto missing = cuer({"-i", host.address(), "-c", "stopSequence"});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_EQ(output(missing),
              kStartLine + requestLine("/stopSequence", "GET") +
                  "[cuer] [error] Tessaly response has error code: 404. unknown\n");

    const auto quiet = cuer({"-i", host.address(), "-c", "quiet"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(output(quiet), kStartLine + requestLine("/quiet", "GET") + "\n");

    // The same command as in the first run now finds no listener, so only the missing response can
    // explain the change from 2 to 1.
    host.stop();
    const auto refused = cuer({"-i", host.address(), "-c", "stopSequence"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(output(refused), kStartLine + requestLine("/stopSequence", "GET") +
                                   "[curl] [error] Curl request failed: 7 Couldn't connect to "
                                   "server    URL: " +
                                   url("/stopSequence") + "\n" +
                                   "[cuer] [error] No response from Tessaly.\n");
}

TEST_F(CuerExchange, BlankBeforeTheBraceMakesAPlainCommand) {
    startHost(json::array({{{"prefix", "/"}, {"body", "ok"}}}));
    const auto outcome = cuer({"-i", host.address(), "-c", R"( {"cmd":"x"})"});
    EXPECT_EQ(outcome.exitStatus, 0);
    const std::string target = "/%20%7B%22cmd%22:%22x%22%7D";
    EXPECT_EQ(output(outcome), kStartLine + requestLine(target, "GET") + "ok\n");
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].method, "GET");
    EXPECT_EQ(host.requests()[0].path, target);
}

// The host received the command: the answer that cannot be used must not say
// that nothing was sent, or the command would be sent again.
TEST_F(CuerExchange, AnswersWithoutAFinalStatusLineAreAnswersThatCannotBeUsed) {
    const std::vector<std::string> answers = {
        // No status line at all.
        R"({"res":200})",
        "HTTP/1.1 100 Continue\r\n\r\n",
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n",
        "HTTP/1.1 199 Odd\r\nContent-Length: 11\r\n\r\n{\"res\":200}",
        "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n",
    };
    for (const auto& answer : answers) {
        host.stop();
        startHost(json::array({{{"prefix", "/"}, {"raw", answer}}}));
        const std::size_t before = host.requests().size();
        const auto json = cuer({"-i", host.address(), "-c", "{}"});
        EXPECT_EQ(json.exitStatus, 1) << answer;
        const std::string jsonLog = output(json);
        EXPECT_EQ(jsonLog.find("Cannot send"), std::string::npos) << jsonLog;
        EXPECT_NE(jsonLog.find(kParseErrorLines), std::string::npos) << jsonLog;

        const auto plain = cuer({"-i", host.address(), "-c", "getVersion"});
        EXPECT_EQ(plain.exitStatus, 1) << answer;
        const std::string plainLog = output(plain);
        EXPECT_EQ(plainLog.find("Cannot send"), std::string::npos) << plainLog;
        EXPECT_NE(plainLog.find("[cuer] [error] No response from Tessaly.\n"), std::string::npos)
            << plainLog;
        EXPECT_EQ(host.requests().size(), before + 2);
    }
}

// A proxy named in the environment would get the command, and its answer
// would be taken for Tessaly's.
TEST_F(CuerExchange, ProxiesFromTheEnvironmentAreNeverUsed) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", R"({"res":200})"}},
                           {{"path", "/getVersion"}, {"body", "2024.1"}},
                           {{"path", "/quiet"}, {"body", "ok"}}}));
    TempDir proxyFolder;
    StandInHost proxy(testAddress(1), proxyFolder.path());
    proxy.setRoutes(json::array({{{"prefix", ""}, {"body", R"({"res":200,"via":"proxy"})"}}}));
    ASSERT_TRUE(proxy.start({8080})) << proxy.serverLog();
    const std::string proxyUrl = "http://" + proxy.address() + ":8080";
    const std::vector<std::vector<std::string>> commands = {
        {"-c", "{}"},
        {"-c", "quiet"},
        // The probe, whose user name is the whole command text.
        {"-c", R"({"cmd":"startTessaly","ifNotRunning":"true"})"},
    };
    for (const std::string variable : {"http_proxy", "ALL_PROXY", "all_proxy"}) {
        ProgramRun::Settings settings;
        settings.environment = {variable + "=" + proxyUrl};
        for (const auto& command : commands) {
            std::vector<std::string> arguments = {"-i", host.address()};
            arguments.insert(arguments.end(), command.begin(), command.end());
            const auto outcome = cuer(arguments, settings);
            EXPECT_EQ(outcome.exitStatus, 0) << variable << " " << command[1];
            EXPECT_EQ(output(outcome).find("proxy"), std::string::npos) << output(outcome);
        }
    }
    EXPECT_EQ(host.requests().size(), 9u);
    EXPECT_TRUE(proxy.requests().empty());
}

} // namespace
