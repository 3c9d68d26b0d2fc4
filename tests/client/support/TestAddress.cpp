/*
 * Hashes the running test's suite and name and turns the hash into three address bytes, so a test
 * gets the same address on every run. It must be called from within a test, as current_test_info()
 * is null elsewhere.
 */
#include "TestAddress.h"

#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>

std::string testAddress() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::uint32_t hash = 2166136261u;
    for (const unsigned char character : name) {
        hash = (hash ^ character) * 16777619u;
    }
    // 127.0.0.1 and the .0/.255 host parts are left out.
    return fmt::format("127.{}.{}.{}", 1 + hash % 254, (hash >> 8) % 256, 1 + (hash >> 16) % 254);
}
