#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <wx/string.h>

// The settings of one run, as read from the command line.
struct ClientOptions {
    static constexpr int kPortA = 49913;
    static constexpr int kPortB = 49914;
    static constexpr std::size_t kParameterCount = 9;

    bool verbose = false;
    wxString hostAddress = "127.0.0.1";
    bool useB = false;
    wxString templatePath;
    wxString commandText;
    // Element 0 holds -p1; an empty text stands for a parameter not given.
    std::array<wxString, kParameterCount> parameters;
    wxString scriptPath;

    static int portFor(bool useB);
    int port() const;
    // The address as the host part of a URL: a bare IPv6 address in brackets.
    static wxString urlHostFor(const wxString& address);
    // "http://host:port/" for the address and port.
    static std::string urlBase(const wxString& address, bool useB);
};
