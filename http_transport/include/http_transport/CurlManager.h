#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CurlEasyHandle;

// Synchronous HTTP requests over libcurl's easy interface: every request gets
// its own handle and runs to completion on the calling thread. Requests and
// transport failures are logged on the "curl" logger.
class CurlManager {
  public:
    using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

    // One request as handed to the perform step.
    struct RequestData {
        std::string method = "GET";
        std::string body;
        std::string contentType;
        std::vector<std::string> headers;
        std::string user;
        std::string password;
        int timeoutSeconds = 0;
        int* responseCode = nullptr;
    };

    // An automation answer is small; a larger one is refused (decoded size),
    // so that no answer, however it is encoded, can take all memory.
    static constexpr std::size_t kAnswerLimitBytes = std::size_t{64} << 20;

    // Per-handle record, attached to the handle as libcurl's private pointer.
    class CurlPrivateData {
      public:
        virtual ~CurlPrivateData();

        std::vector<char> responseBuffer;
        std::array<char, 256> errorBuffer{};
        // Set when the answer outgrew kAnswerLimitBytes and was cut off.
        bool answerTooLarge = false;
    };

    // How the last request of the calling thread ended.
    struct RequestOutcome {
        // A transport failure: the answer is empty whatever status was stored.
        bool failed = false;
        // The request could not even be made (no handle, a URL libcurl refuses).
        bool notSent = false;
        // The answer was larger than kAnswerLimitBytes.
        bool answerTooLarge = false;
        // libcurl's text for the failure.
        std::string reason;
    };

    static CurlManager& instance();

    CurlManager(const CurlManager&) = delete;
    CurlManager& operator=(const CurlManager&) = delete;

    std::string doPost(const std::string& url, const std::string& body, const std::string& user,
                       const std::string& password, const std::string& contentTypeName,
                       const HeaderPairs& headers, int* responseCode);
    std::string doGet(const std::string& url, const std::string& user, const std::string& password,
                      int timeoutSeconds, const HeaderPairs& headers, int* responseCode);

    static std::string contentTypeFor(const std::string& name);

    // Whether the last request of this thread ended in a transport failure
    // (its answer is then empty whatever status was stored): an answer cut
    // short or a redirect loop may leave a 2xx or 3xx status behind.
    static bool lastRequestFailed();
    static const RequestOutcome& lastOutcome();

    // The perform step shared by doPost and doGet, and its parts.
    std::string doRequest(const std::string& url, const RequestData& request);
    std::unique_ptr<CurlEasyHandle> createHandle(const std::string& url);
    // record: the handle's CurlPrivateData.
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* record);

  private:
    CurlManager() = default;

    // The answer as a string, the buffer emptied; none when there is no
    // memory for it.
    static std::optional<std::string> takeAnswer(std::vector<char>& buffer);

    static const std::string& userAgent();
};
