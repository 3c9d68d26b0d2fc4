/*
 * Checks how an address becomes the host part of a URL and how the base URL is built around it.
 */
#include "automation_client/ClientOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(ClientOptionsUrlHost, OnlyABareIpv6AddressIsPutInBrackets) {
    // A zone's percent sign must itself be encoded in a URL, so "%eth0" becomes "%25eth0".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"tessaly.local", "tessaly.local"},
        {"::1", "[::1]"},
        {"[::1]", "[::1]"},
        {"fe80::1%eth0", "[fe80::1%25eth0]"},
        // One colon is no IPv6 address; the text stays as given.
        {"host:8080", "host:8080"},
    };
    for (const auto& [address, host] : cases) {
        EXPECT_EQ(ClientOptions::urlHostFor(address).ToStdString(), host) << address;
    }
    EXPECT_EQ(ClientOptions::urlBase("::1", true), "http://[::1]:49914/");
}

} // namespace
