#pragma once

#include <curl/curl.h>
#include <string>

// Owns a libcurl header list (curl_slist) and frees it when it goes.
class CurlHeaderList {
  public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // False when libcurl could not store the line; the list keeps what it had.
    bool append(const std::string& line);
    bool empty() const;
    curl_slist* get() const;

  private:
    curl_slist* m_list = nullptr;
};
