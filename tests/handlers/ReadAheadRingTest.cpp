#include "sequence_file/handlers/ReadAheadRing.h"

#include "LogCapture.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <vector>

using sequence_file::detail::ReadAheadRing;
using sequence_file::detail::WorkerPool;

namespace {

constexpr uint64_t kBlockBytes = 4;

// Block b decodes to four bytes of value b + 1; the decode of block
// `failing` throws, as a decoder that cannot be allocated does.
ReadAheadRing ringFailingAt(uint32_t failing) {
    return ReadAheadRing(
        std::make_shared<WorkerPool>(1, 2), 1, 4,
        [](uint32_t, ReadAheadRing::Slot& slot) {
            slot.decodedSize = kBlockBytes;
            slot.decoded.resize(kBlockBytes);
        },
        [failing](size_t, ReadAheadRing::Slot& slot) {
            if (slot.block == failing) {
                throw std::runtime_error("no decoder");
            }
            slot.decoded.assign(kBlockBytes, static_cast<uint8_t>(slot.block + 1));
        });
}

// One worker gives two slots: block 3 reuses the slot of block 1. A decode
// that failed must not hand out the bytes that slot still holds.
TEST(ReadAheadRing, FailedDecodeHoldsNothingOfAnEarlierBlock) {
    LogCapture log;
    auto ring = ringFailingAt(3);
    for (uint32_t block = 0; block < 3; ++block) {
        const auto* slot = ring.acquire(block);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->decodedSize, kBlockBytes);
        EXPECT_EQ(slot->decoded[0], block + 1);
    }
    const auto* failed = ring.acquire(3);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->block, 3u);
    EXPECT_EQ(failed->decodedSize, 0u);
}

} // namespace
