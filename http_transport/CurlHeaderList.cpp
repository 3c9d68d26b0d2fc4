#include "CurlHeaderList.h"

CurlHeaderList::~CurlHeaderList() {
    curl_slist_free_all(m_list);
}

bool CurlHeaderList::append(const std::string& line) {
    curl_slist* extended = curl_slist_append(m_list, line.c_str());
    if (extended == nullptr) {
        return false;
    }
    // Replaced only after success, since storing a null result would lose the old list.
    m_list = extended;
    return true;
}

bool CurlHeaderList::empty() const {
    return m_list == nullptr;
}

curl_slist* CurlHeaderList::get() const {
    return m_list;
}
