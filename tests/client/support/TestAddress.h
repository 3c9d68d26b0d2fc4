#pragma once

#include <string>

// The loopback address of the running test: 127.a.b.c derived from the test's
// full name, so that tests run in parallel never share one on the fixed ports.
std::string testAddress();
// Another address of the running test, for a second server; variant 0 is
// testAddress() itself.
std::string testAddress(unsigned variant);
