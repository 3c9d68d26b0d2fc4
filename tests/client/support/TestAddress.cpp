#include "TestAddress.h"

#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>

std::string testAddress() {
    return testAddress(0);
}

std::string testAddress(unsigned variant) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The build folder is part of the name: suites of two checkouts or
    // builds running at once use addresses of their own.
    std::string name =
        std::string(TESSALY_TEST_BUILD_DIR) + ":" + info->test_suite_name() + "." + info->name();
    if (variant > 0) {
        name += "#" + std::to_string(variant);
    }
    std::uint32_t hash = 2166136261u;
    for (const unsigned char character : name) {
        hash = (hash ^ character) * 16777619u;
    }
    // 127.0.0.1 and the .0/.255 host parts are left out.
    return fmt::format("127.{}.{}.{}", 1 + hash % 254, (hash >> 8) % 256, 1 + (hash >> 16) % 254);
}
