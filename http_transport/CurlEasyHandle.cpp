#include "CurlEasyHandle.h"

std::unique_ptr<CurlEasyHandle> CurlEasyHandle::create() {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        return nullptr;
    }
    return std::make_unique<CurlEasyHandle>(handle);
}

CurlEasyHandle::CurlEasyHandle(CURL* handle) : m_handle(handle) {}

CurlEasyHandle::~CurlEasyHandle() {
    // The handle points into the private record (error buffer, write target),
    // so the handle goes first; the record is released with the members.
    curl_easy_cleanup(m_handle);
}

CURL* CurlEasyHandle::get() const {
    return m_handle;
}

void CurlEasyHandle::attach(std::unique_ptr<CurlManager::CurlPrivateData> privateData) {
    m_privateData = std::move(privateData);
}
