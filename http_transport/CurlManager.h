#pragma once

#include <array>
#include <cstddef>
#include <memory>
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

    // Per-handle record, attached to the handle as libcurl's private pointer.
    class CurlPrivateData {
      public:
        virtual ~CurlPrivateData();

        std::vector<char> responseBuffer;
        std::array<char, 256> errorBuffer{};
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

    // The perform step shared by doPost and doGet, and its parts.
    std::string doRequest(const std::string& url, const RequestData& request);
    std::unique_ptr<CurlEasyHandle> createHandle(const std::string& url);
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* buffer);

  private:
    CurlManager() = default;

    static const std::string& userAgent();
};
