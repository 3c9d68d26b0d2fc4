#pragma once

#include "http_transport/CurlManager.h"

#include <curl/curl.h>
#include <memory>

// Owns one libcurl easy handle and the private record attached to it.
class CurlEasyHandle {
  public:
    // The handle, or null when libcurl cannot create one.
    static std::unique_ptr<CurlEasyHandle> create();

    explicit CurlEasyHandle(CURL* handle);
    ~CurlEasyHandle();
    CurlEasyHandle(const CurlEasyHandle&) = delete;
    CurlEasyHandle& operator=(const CurlEasyHandle&) = delete;

    CURL* get() const;
    void attach(std::unique_ptr<CurlManager::CurlPrivateData> privateData);

  private:
    CURL* m_handle;
    std::unique_ptr<CurlManager::CurlPrivateData> m_privateData;
};
