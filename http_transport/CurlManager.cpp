#include "http_transport/CurlManager.h"

#include "CurlEasyHandle.h"
#include "CurlHeaderList.h"
#include "http_transport/OneLineText.h"

#include <BuildVersion.h>
#include <algorithm>
#include <curl/curl.h>
#include <new>
#include <spdlog/spdlog.h>

static_assert(CURL_ERROR_SIZE <= 256, "libcurl writes its error text into a 256-byte buffer");

namespace {

constexpr long kConnectTimeoutMs = 5000;
constexpr long kRequestTimeoutMs = 12000;
constexpr long kUpkeepIntervalMs = 5000;
constexpr long kMaxRedirects = 50;
constexpr int kPostTimeoutSeconds = 1800;

void applyCredentials(CURL* curl, const CurlManager::RequestData& request) {
    if (request.user.empty() && request.password.empty()) {
        return;
    }
    const std::string credentials = request.user + ":" + request.password;
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    // libcurl keeps its own copy of string options.
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
}

void applyMethod(CURL* curl, const std::string& method) {
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
        // libcurl would follow a redirect to ftp:// as well; an automation
        // answer only ever comes over HTTP.
#if CURL_AT_LEAST_VERSION(7, 85, 0)
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS,
                         static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    }
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else if (method == "PUT" || method == "PATCH" || method == "DELETE") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// The body is not copied by libcurl: the request record keeps it alive until
// the transfer is over.
void applyBody(CURL* curl, const CurlManager::RequestData& request, CurlHeaderList& headers) {
    if (!request.body.empty()) {
        // An empty Expect header makes libcurl send the body at once instead of
        // waiting for an interim 100 (Continue) answer.
        headers.append("Expect:");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method == "POST") {
        // Without post fields libcurl would take the body from its read
        // callback, which by default reads the process's standard input.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
}

// Stored whatever the transfer's outcome: 0 when no answer was received.
void storeStatus(CURL* curl, int* responseCode) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (responseCode != nullptr) {
        *responseCode = static_cast<int>(status);
    }
}

CurlManager::CurlPrivateData* privateDataOf(CURL* curl) {
    void* privatePointer = nullptr;
    curl_easy_getinfo(curl, CURLINFO_PRIVATE, &privatePointer);
    return static_cast<CurlManager::CurlPrivateData*>(privatePointer);
}

} // namespace

CurlManager::CurlPrivateData::~CurlPrivateData() = default;

CurlManager& CurlManager::instance() {
    static CurlManager manager;
    return manager;
}

namespace {

// The fields doPost and doGet fill alike.
CurlManager::RequestData baseRequest(const char* method, const std::string& user,
                                     const std::string& password, int timeoutSeconds,
                                     const CurlManager::HeaderPairs& headers, int* responseCode) {
    CurlManager::RequestData request;
    request.method = method;
    for (const auto& [name, value] : headers) {
        request.headers.push_back(name + ": " + value);
    }
    request.user = user;
    request.password = password;
    request.timeoutSeconds = timeoutSeconds;
    request.responseCode = responseCode;
    return request;
}

} // namespace

std::string CurlManager::doPost(const std::string& url, const std::string& body,
                                const std::string& user, const std::string& password,
                                const std::string& contentTypeName, const HeaderPairs& headers,
                                int* responseCode) {
    RequestData request =
        baseRequest("POST", user, password, kPostTimeoutSeconds, headers, responseCode);
    request.body = body;
    request.contentType = contentTypeFor(contentTypeName);
    return doRequest(url, request);
}

std::string CurlManager::doGet(const std::string& url, const std::string& user,
                               const std::string& password, int timeoutSeconds,
                               const HeaderPairs& headers, int* responseCode) {
    return doRequest(url,
                     baseRequest("GET", user, password, timeoutSeconds, headers, responseCode));
}

std::string CurlManager::contentTypeFor(const std::string& name) {
    if (name == "JSON") {
        return "application/json; charset=utf-8";
    }
    if (name == "XML") {
        return "application/xml";
    }
    if (name == "TEXT XML") {
        return "text/xml";
    }
    if (name == "HTML") {
        return "text/html";
    }
    if (name == "TEXT") {
        return "text/plain";
    }
    return "application/x-www-form-urlencoded";
}

namespace {

thread_local CurlManager::RequestOutcome t_lastOutcome;

// A request that never went out, as opposed to one that got no usable
// answer: libcurl says "unsupported protocol" for an answer without a status
// line too, after the host has received the command.
bool wasNotSent(CURL* curl, CURLcode result) {
    if (result != CURLE_URL_MALFORMAT && result != CURLE_UNSUPPORTED_PROTOCOL) {
        return false;
    }
    long requestBytes = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
    return requestBytes == 0;
}

} // namespace

bool CurlManager::lastRequestFailed() {
    return t_lastOutcome.failed;
}

const CurlManager::RequestOutcome& CurlManager::lastOutcome() {
    return t_lastOutcome;
}

std::string CurlManager::doRequest(const std::string& url, const RequestData& request) {
    t_lastOutcome = RequestOutcome{true, true, false, "no handle for the request"};
    const auto logger = spdlog::get("curl");
    if (logger) {
        logger->info("Adding Synchronous CURL - URL: {}    Method: {}", OneLineText::of(url),
                     request.method);
    }
    const auto handle = createHandle(url);
    if (!handle) {
        return {};
    }
    CURL* curl = handle->get();
    if (request.timeoutSeconds > 0) {
        // Replaces the default whole-request limit: libcurl keeps only one.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
    }
    applyCredentials(curl, request);

    CurlHeaderList headers;
    if (!request.contentType.empty()) {
        headers.append("Content-Type: " + request.contentType);
    }
    for (const auto& line : request.headers) {
        headers.append(line);
    }
    applyMethod(curl, request.method);
    applyBody(curl, request, headers);
    if (!headers.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }

    CURLcode result = curl_easy_perform(curl);
    storeStatus(curl, request.responseCode);
    auto* privateData = privateDataOf(curl);
    if (result == CURLE_OK && privateData != nullptr) {
        if (auto answer = takeAnswer(privateData->responseBuffer)) {
            t_lastOutcome = RequestOutcome{};
            return std::move(*answer);
        }
        // Received, but there was no room to hand it over.
        result = CURLE_OUT_OF_MEMORY;
    }
    const char* text = curl_easy_strerror(result);
    t_lastOutcome.notSent = wasNotSent(curl, result);
    t_lastOutcome.answerTooLarge = privateData != nullptr && privateData->answerTooLarge;
    t_lastOutcome.reason = text != nullptr ? text : "";
    if (logger) {
        logger->error("Curl request failed: {} {}    URL: {}", static_cast<int>(result),
                      t_lastOutcome.reason, OneLineText::of(url));
    }
    return {};
}

std::optional<std::string> CurlManager::takeAnswer(std::vector<char>& buffer) {
    try {
        std::string answer(buffer.begin(), buffer.end());
        // Only one copy of a large answer is held at a time.
        std::vector<char>().swap(buffer);
        return answer;
    } catch (const std::bad_alloc&) {
        // The copy may not fit beside the buffer; no exception leaves the
        // manager, the request fails instead.
        return std::nullopt;
    }
}

std::unique_ptr<CurlEasyHandle> CurlManager::createHandle(const std::string& url) {
    const std::string& agent = userAgent();
    auto handle = CurlEasyHandle::create();
    if (!handle) {
        return nullptr;
    }
    CURL* curl = handle->get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    // Offer every encoding libcurl can decode; the body arrives decoded.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_UPKEEP_INTERVAL_MS, kUpkeepIntervalMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlManager::writeCallback);
    // The client is configured by its command line alone: a proxy named in
    // the environment (http_proxy, ALL_PROXY, ...) would receive the command,
    // and its answer would be taken for Tessaly's.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");

    auto privateData = std::make_unique<CurlPrivateData>();
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, privateData->errorBuffer.data());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(privateData.get()));
    curl_easy_setopt(curl, CURLOPT_PRIVATE, static_cast<void*>(privateData.get()));
    handle->attach(std::move(privateData));
    return handle;
}

std::size_t CurlManager::writeCallback(char* data, std::size_t size, std::size_t count,
                                       void* record) {
    const std::size_t length = size * count;
    auto* privateData = static_cast<CurlPrivateData*>(record);
    std::vector<char>& destination = privateData->responseBuffer;
    if (length > kAnswerLimitBytes - destination.size()) {
        // Taking nothing ends the transfer with a write error.
        privateData->answerTooLarge = true;
        return 0;
    }
    try {
        // Grown by doubling, but never beyond the limit, so that the buffer
        // holds at most the limit and not twice it.
        const std::size_t needed = destination.size() + length;
        if (needed > destination.capacity()) {
            destination.reserve(
                std::min(kAnswerLimitBytes, std::max(needed, 2 * destination.capacity())));
        }
        destination.insert(destination.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        // No exception may unwind through libcurl; taking nothing makes the
        // transfer fail with a write error instead.
        return 0;
    }
    return length;
}

const std::string& CurlManager::userAgent() {
    static const std::string agent = std::string("Tessaly-") + kBuildVersion;
    return agent;
}
