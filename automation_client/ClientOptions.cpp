#include "ClientOptions.h"

#include "TextCodec.h"

#include <fmt/format.h>

int ClientOptions::portFor(bool useB) {
    return useB ? kPortB : kPortA;
}

int ClientOptions::port() const {
    return portFor(useB);
}

wxString ClientOptions::urlHostFor(const wxString& address) {
    // A bare IPv6 address has at least two colons; in a URL its colons would
    // be read as the port separator. A zone ("fe80::1%eth0") needs its "%"
    // written as "%25" there.
    if (address.Freq(':') < 2 || address.StartsWith("[")) {
        return address;
    }
    wxString zoned = address;
    zoned.Replace("%", "%25");
    return "[" + zoned + "]";
}

std::string ClientOptions::urlBase(const wxString& address, bool useB) {
    return fmt::format("http://{}:{}/", TextCodec::toBytes(urlHostFor(address)), portFor(useB));
}
