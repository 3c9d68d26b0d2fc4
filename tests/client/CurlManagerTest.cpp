#include "http_transport/CurlManager.h"

#include "ClientLogCapture.h"
#include "StandInHost.h"
#include "TempDir.h"
#include "TestAddress.h"

#include <BuildVersion.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Members are built in declaration order: host needs the folder's path. The manager is a
// process-wide singleton, so the tests in this program share it, while folder, host and log are
// new for each test.
class CurlManagerTest : public ::testing::Test {
  protected:
    std::string url(const std::string& path) const {
        // The port has to be the one that host.start() opens when it gets no port list.
        return fmt::format("http://{}:49913{}", host.address(), path);
    }

    void startHost(const json& routes) {
        host.setRoutes(routes);
        // The assertion returns from this helper alone; the host's own log is added to the message
        // because the cause of a failed start lies there.
        ASSERT_TRUE(host.start()) << host.serverLog();
    }

    std::string requestLine(const std::string& path, const std::string& method) const {
        return fmt::format("[curl] [info] Adding Synchronous CURL - URL: {}    Method: {}\n",
                           url(path), method);
    }

    TempDir folder;
    StandInHost host{testAddress(), folder.path()};
    ClientLogCapture logs;
    CurlManager& curl = CurlManager::instance();
};

// A name that is not matched exactly falls back to the form type instead of failing. Lower case
// "json", a complete MIME type, "TEXT " with its trailing space and the empty name all end there.
TEST(CurlManagerContentType, NamesAreMatchedWholeAndCaseSensitive) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"JSON", "application/json; charset=utf-8"},
        {"XML", "application/xml"},
        {"TEXT XML", "text/xml"},
        {"HTML", "text/html"},
        {"TEXT", "text/plain"},
        {"json", "application/x-www-form-urlencoded"},
        {"application/json", "application/x-www-form-urlencoded"},
        {"TEXT ", "application/x-www-form-urlencoded"},
        {"", "application/x-www-form-urlencoded"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(CurlManager::contentTypeFor(name), type) << "name '" << name << "'";
    }
}

TEST_F(CurlManagerTest, PostSendsBodyTypeHeadersAgentAndCredentials) {
    startHost(json::array(
        {{{"method", "POST"}, {"path", "/CuerAutomation"}, {"status", 201}, {"body", "created"}}}));
    // Starting at -1, a value the manager does not store in these tests, shows that the call
    // really wrote the status.
    int status = -1;
    const std::string answer =
        curl.doPost(url("/CuerAutomation"), R"({"cmd":"x"})", "user", "secret", "JSON",
                    {{"X-One", "1"}, {"X-Two", "2"}}, &status);

    EXPECT_EQ(answer, "created");
    EXPECT_EQ(status, 201);
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/CuerAutomation");
    EXPECT_EQ(request.body, R"({"cmd":"x"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.header("User-Agent"), std::string("Tessaly-") + kBuildVersion);
    // Base64 of "user:secret", the form Basic authentication prescribes.
    EXPECT_EQ(request.header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    // The empty Expect line removes the header libcurl would add for a body.
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    EXPECT_EQ(request.header("X-One"), "1");
    EXPECT_EQ(request.header("X-Two"), "2");
    // Comparing the whole log, not searching in it, also proves that a successful request adds no
    // second line and that neither body nor credentials are logged.
    EXPECT_EQ(logs.text(), requestLine("/CuerAutomation", "POST"));
}

// The content type argument is a short name, not a MIME type, so "application/json" is an unknown
// name and gets the form type. The empty user name also means that no Authorization header is
// sent, and a null status pointer is accepted.
TEST_F(CurlManagerTest, PostWithFullMimeTypeAsNameSendsFormType) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", "ok"}}}));
    curl.doPost(url("/CuerAutomation"), "{}", "", "", "application/json", {}, nullptr);

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

// An empty body must still be given to libcurl as a body of known size zero. Without a size, an
// HTTP/1.1 POST would go out chunked, which the missing Transfer-Encoding header rules out here.
TEST_F(CurlManagerTest, EmptyPostBodyIsSentAsZeroLengthBody) {
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", "ok"}}}));
    int status = 0;
    EXPECT_EQ(curl.doPost(url("/CuerAutomation"), "", "", "", "TEXT", {}, &status), "ok");

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Length"), "0");
    EXPECT_EQ(requests[0].header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");
}

// A user name alone is enough to send credentials. The expected value is Base64 of "probe:", so
// the colon stays although the password is empty. A GET carries no body and therefore no
// Content-Type.
TEST_F(CurlManagerTest, GetWithUserAndEmptyPasswordSendsBasicCredentials) {
    startHost(json::array({{{"path", "/getVersion"}, {"body", "1.0"}}}));
    int status = 0;
    EXPECT_EQ(curl.doGet(url("/getVersion"), "probe", "", 10, {}, &status), "1.0");
    EXPECT_EQ(status, 200);

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic cHJvYmU6");
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(logs.text(), requestLine("/getVersion", "GET"));
}

// A completed exchange counts as success whatever its status: the 404 body comes back as the
// answer and no error is logged. Since "/empty" and "/broken" both give an empty answer, the
// caller can tell them apart by the status alone.
TEST_F(CurlManagerTest, HttpErrorStatusIsNoFailure) {
    startHost(json::array({
        {{"path", "/missing"}, {"status", 404}, {"body", "not here"}},
        {{"path", "/empty"}, {"status", 200}, {"body", ""}},
        {{"path", "/broken"}, {"status", 500}, {"body", ""}},
    }));
    struct Case {
        std::string path;
        std::string answer;
        int status;
    };
    for (const auto& expected : std::vector<Case>{
             {"/missing", "not here", 404}, {"/empty", "", 200}, {"/broken", "", 500}}) {
        int status = -1;
        EXPECT_EQ(curl.doGet(url(expected.path), "", "", 0, {}, &status), expected.answer);
        EXPECT_EQ(status, expected.status) << expected.path;
    }
    EXPECT_EQ(logs.text().find("[error]"), std::string::npos) << logs.text();
}

// No host is started here, so the port refuses the connection. The failure yields an empty answer,
// and the status is overwritten with 0 because no response arrived. The request line is logged
// before the attempt, so it precedes the error line.
TEST_F(CurlManagerTest, RefusedConnectionLogsTheFailureAndStoresZero) {
    int status = -1;
    EXPECT_EQ(curl.doPost(url("/CuerAutomation"), "{}", "", "", "JSON", {}, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(logs.text(),
              requestLine("/CuerAutomation", "POST") +
                  fmt::format("[curl] [error] Curl request failed: 7 Couldn't connect to server"
                              "    URL: {}\n",
                              url("/CuerAutomation")));
}

// The connection is accepted and then closed without a response. This gives curl code 52 instead
// of 7, but the caller sees the same result as for a refused connection: an empty answer and
// status 0.
TEST_F(CurlManagerTest, DroppedConnectionIsATransportFailure) {
    startHost(json::array({{{"path", "/getVersion"}, {"drop", true}}}));
    int status = -1;
    EXPECT_EQ(curl.doGet(url("/getVersion"), "", "", 10, {}, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_NE(
        logs.text().find(fmt::format(
            "[curl] [error] Curl request failed: 52 Server returned nothing (no headers, no data)"
            "    URL: {}\n",
            url("/getVersion"))),
        std::string::npos)
        << logs.text();
}

// The number in the path counts down by one per redirect. "/hop/50" therefore takes 50 redirects
// plus the final answer, 51 requests in all, and just fits the limit.
TEST_F(CurlManagerTest, GetFollowsFiftyRedirectsAndFailsOnTheFiftyFirst) {
    startHost(json::array({{{"prefix", "/hop/"}, {"countdown", true}, {"body", "arrived"}}}));
    int status = -1;
    EXPECT_EQ(curl.doGet(url("/hop/50"), "", "", 0, {}, &status), "arrived");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(host.requests().size(), 51u);

    EXPECT_EQ(curl.doGet(url("/hop/51"), "", "", 0, {}, &status), "");
    // The status of the last response received is kept even though the transfer failed, so a
    // non-zero status does not prove success.
    EXPECT_EQ(status, 302);
    EXPECT_NE(logs.text().find("[curl] [error] Curl request failed: 47 Number of redirects hit "
                               "maximum amount    URL: " +
                               url("/hop/51") + "\n"),
              std::string::npos)
        << logs.text();
}

// The redirect response itself is the result of a POST: one request, status 302, an empty body and
// no error. Following it could repeat the command or turn it into a GET.
TEST_F(CurlManagerTest, PostDoesNotFollowRedirects) {
    startHost(json::array({{{"prefix", "/hop/"}, {"countdown", true}, {"body", "arrived"}}}));
    int status = -1;
    EXPECT_EQ(curl.doPost(url("/hop/3"), "{}", "", "", "JSON", {}, &status), "");
    EXPECT_EQ(status, 302);
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(logs.text().find("[error]"), std::string::npos) << logs.text();
}

// Decoding depends on the request offering gzip, so both halves are checked: the plain text that
// comes back and the Accept-Encoding header that went out.
TEST_F(CurlManagerTest, CompressedAnswerArrivesDecoded) {
    const std::string text = R"({"res":200,"msg":"squeezed"})";
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", text}, {"gzip", true}}}));
    EXPECT_EQ(curl.doPost(url("/CuerAutomation"), "{}", "", "", "JSON", {}, nullptr), text);

    const auto offered = host.requests().at(0).header("Accept-Encoding");
    ASSERT_TRUE(offered.has_value());
    EXPECT_NE(offered->find("gzip"), std::string::npos) << *offered;
}

TEST_F(CurlManagerTest, AnswerOfSeveralMegabytesArrivesWhole) {
    const std::string piece = "0123456789abcdef";
    // 16 bytes times 400000 give 6,400,000 bytes, far more than libcurl hands over in one write,
    // so the answer has to be put together from many pieces.
    const int repeat = 400000;
    startHost(json::array({{{"path", "/CuerAutomation"}, {"body", piece}, {"repeat", repeat}}}));
    const std::string answer =
        curl.doPost(url("/CuerAutomation"), "{}", "", "", "JSON", {}, nullptr);
    ASSERT_EQ(answer.size(), piece.size() * repeat);
    for (std::size_t offset = 0; offset < answer.size(); offset += piece.size()) {
        // Comparing piece by piece names the offset of the first difference and keeps megabytes of
        // text out of the failure message.
        ASSERT_EQ(answer.compare(offset, piece.size(), piece), 0) << "at " << offset;
    }
}

// The host waits 3 seconds and the limit is 1, so the transfer ends with curl code 28 before a
// status arrives, and 0 is stored.
TEST_F(CurlManagerTest, GetTimeLimitEndsAnAnswerThatTakesTooLong) {
    startHost(json::array({{{"path", "/getVersion"}, {"delay", 3}, {"body", "late"}}}));
    int status = -1;
    EXPECT_EQ(curl.doGet(url("/getVersion"), "", "", 1, {}, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_NE(logs.text().find("[curl] [error] Curl request failed: 28 Timeout was reached"),
              std::string::npos)
        << logs.text();
}

TEST_F(CurlManagerTest, OtherMethodsGoOutAsGiven) {
    startHost(json::array({{{"prefix", "/"}, {"body", "done"}}}));
    // The list holds character pointers; making each one a std::string lets the body be joined
    // with + below.
    for (const std::string method : {"PUT", "PATCH", "DELETE"}) {
        CurlManager::RequestData request;
        request.method = method;
        request.body = "data for " + method;
        int status = 0;
        // The manager writes through this pointer during doRequest, so status has to live until
        // the call returns.
        request.responseCode = &status;
        EXPECT_EQ(curl.doRequest(url("/item"), request), "done");
        EXPECT_EQ(status, 200);

        const auto requests = host.requests();
        ASSERT_FALSE(requests.empty());
        // The host keeps the requests of earlier passes, so the newest one is at the end.
        EXPECT_EQ(requests.back().method, method);
        EXPECT_EQ(requests.back().body, "data for " + method);
        EXPECT_EQ(requests.back().header("Expect"), std::nullopt);
    }
}

TEST_F(CurlManagerTest, RedirectsAreFollowedOverHttpOnly) {
    // Nothing listens on the B port: a followed ftp redirect would end in a
    // refused connection instead of a refused protocol.
    const std::string ftp = fmt::format("ftp://{}:49914/answer", host.address());
    startHost(json::array({{{"path", "/to-ftp"}, {"location", ftp}},
                           {{"path", "/to-http"}, {"location", url("/there")}},
                           {{"path", "/there"}, {"body", "arrived"}}}));
    // The HTTP redirect is checked first, to show that redirects work at all before the ftp one is
    // refused.
    EXPECT_EQ(curl.doGet(url("/to-http"), "", "", 0, {}, nullptr), "arrived");

    EXPECT_EQ(curl.doGet(url("/to-ftp"), "", "", 0, {}, nullptr), "");
    EXPECT_TRUE(CurlManager::lastOutcome().failed);
    // The first request went out; only the redirect was refused.
    EXPECT_FALSE(CurlManager::lastOutcome().notSent);
    // Code 1 is libcurl's unsupported protocol error; a followed redirect would have given 7
    // instead.
    EXPECT_NE(logs.text().find("[curl] [error] Curl request failed: 1 "), std::string::npos)
        << logs.text();
}

// The limit is inclusive and applies to the decoded answer, not to the bytes on the wire. An
// answer above it is dropped whole: the caller gets an empty string, not the first 64 MiB.
TEST_F(CurlManagerTest, AnswerAboveSixtyFourMebibytesIsRefused) {
    struct Case {
        json route;
        bool tooLarge;
    };
    const std::string kibibyte(1024, 'x');
    // 1024 times 65536 is 67,108,864 bytes, exactly the limit, and passes. 1025 times 65473 is
    // 67,109,825 bytes, 961 too many.
    const std::vector<Case> cases = {
        {{{"body", kibibyte}, {"repeat", 65536}}, false},
        {{{"body", kibibyte + "x"}, {"repeat", 65473}}, true},
        // 100 MiB that travel as some 100 KiB.
        {{{"body", kibibyte}, {"repeat", 102400}, {"gzip", true}}, true},
    };
    for (const auto& [route, tooLarge] : cases) {
        // Each case needs a host started with its own route. On the first pass nothing runs yet,
        // so stop() has to accept that.
        host.stop();
        startHost(json::array({route}));
        int status = -1;
        const std::string answer = curl.doGet(url("/big"), "", "", 0, {}, &status);
        // The dumped route holds a body of a kibibyte, so the message is cut to 60 characters.
        EXPECT_EQ(CurlManager::lastOutcome().answerTooLarge, tooLarge)
            << route.dump().substr(0, 60);
        EXPECT_EQ(CurlManager::lastOutcome().failed, tooLarge);
        EXPECT_EQ(answer.size(), tooLarge ? 0u : CurlManager::kAnswerLimitBytes);
    }
}

// The space makes the host name invalid, so libcurl rejects the URL before connecting and no host
// is needed. notSent tells this case from a failure after the request went out, as in the ftp
// redirect test.
TEST_F(CurlManagerTest, UrlThatCannotBeMadeIsNotSent) {
    EXPECT_EQ(curl.doGet("http://a b:49913/getVersion", "", "", 0, {}, nullptr), "");
    EXPECT_TRUE(CurlManager::lastOutcome().notSent);
    EXPECT_EQ(CurlManager::lastOutcome().reason, "URL using bad/illegal format or missing URL");
}

} // namespace
