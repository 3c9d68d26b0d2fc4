// Compresses the same bytes block by block with the library's zstd codec, on
// this thread or on a worker pool, and prints the time of each round, the
// median, the compressed size and a hash of the compressed bytes; then
// decodes the blocks as many rounds on this thread with the library's
// decoder and prints that median. Built for
// Linux and for Windows, it compares the two builds of the codec on one
// machine without the file system in the way (run the Windows one under
// Wine, both pinned with taskset for a single processor).
// usage: codec_driver RAW BLOCK_BYTES THREADS [ROUNDS] [LEVEL]
//   THREADS 1 compresses on the calling thread with one compressor, as a
//   process held to one processor does; more use a pool of that many.

#include "sequence_file/handlers/HeapBuffer.h"
#include "sequence_file/handlers/SpareObjects.h"
#include "sequence_file/handlers/WorkerPool.h"
#include "sequence_file/handlers/ZstdBlockCodec.h"
#include "sequence_file/handlers/ZstdBlockDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using sequence_file::detail::BlockCodec;
using sequence_file::detail::HeapBuffer;
using sequence_file::detail::SpareObjects;
using sequence_file::detail::WorkerPool;
using sequence_file::detail::ZstdBlockCodec;
using sequence_file::detail::ZstdBlockDecoder;

namespace {

std::vector<uint8_t> readAll(const char* path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        return bytes;
    }
    uint8_t chunk[1 << 16];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

struct Block {
    const uint8_t* data = nullptr;
    size_t size = 0;
    HeapBuffer out;
    size_t compressed = 0;
};

// Each block's output buffer is kept from round to round, as the block
// writer keeps its spare ones.
void compressAll(const ZstdBlockCodec& codec, std::vector<Block>& blocks, WorkerPool* pool,
                 SpareObjects<BlockCodec::Compressor>& compressors, int level) {
    const BlockCodec::FramePieces pieces;
    const auto compress = [&](Block& block) {
        auto compressor = compressors.take([&codec] { return codec.newCompressor(); });
        block.compressed =
            codec.compressBlock(*compressor, block.data, block.size, pieces, level, 0, block.out);
        compressors.giveBack(std::move(compressor));
    };
    if (!pool) {
        for (Block& block : blocks) {
            compress(block);
        }
        return;
    }
    std::vector<WorkerPool::Ticket> tickets;
    tickets.reserve(blocks.size());
    for (Block& block : blocks) {
        tickets.push_back(pool->submit([&compress, &block](size_t) { compress(block); }));
    }
    for (const auto& ticket : tickets) {
        pool->wait(ticket);
    }
}

// Every block decoded whole into one buffer; false when a block does not
// decode to its own bytes' length.
bool decodeAll(const std::vector<Block>& blocks, std::vector<uint8_t>& into) {
    ZstdBlockDecoder decoder;
    for (const Block& block : blocks) {
        if (!decoder.restart(block.out.data(), block.compressed)) {
            return false;
        }
        size_t done = 0;
        for (;;) {
            const auto step = decoder.decode(into.data() + done, block.size - done);
            done += step.produced;
            if (step.damage) {
                return false;
            }
            if (step.ended || done == block.size) {
                break;
            }
        }
        if (done != block.size) {
            return false;
        }
    }
    return true;
}

double median(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

uint64_t hashOf(const std::vector<Block>& blocks, uint64_t& total) {
    uint64_t hash = 14695981039346656037ull;
    total = 0;
    for (const Block& block : blocks) {
        total += block.compressed;
        for (size_t i = 0; i < block.compressed; ++i) {
            hash = (hash ^ block.out.data()[i]) * 1099511628211ull;
        }
    }
    return hash;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: codec_driver RAW BLOCK_BYTES THREADS [ROUNDS] [LEVEL]\n");
        return 1;
    }
    const std::vector<uint8_t> bytes = readAll(argv[1]);
    const size_t blockBytes = std::strtoull(argv[2], nullptr, 10);
    const size_t threads = std::strtoull(argv[3], nullptr, 10);
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    const int level = argc > 5 ? std::atoi(argv[5]) : 3;
    if (bytes.empty() || blockBytes == 0 || threads == 0) {
        std::fprintf(stderr, "codec_driver: nothing to compress\n");
        return 1;
    }
    std::vector<Block> blocks((bytes.size() + blockBytes - 1) / blockBytes);
    for (size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].data = bytes.data() + i * blockBytes;
        blocks[i].size = std::min(blockBytes, bytes.size() - i * blockBytes);
    }
    const ZstdBlockCodec codec(static_cast<unsigned>(threads));
    SpareObjects<BlockCodec::Compressor> compressors;
    std::unique_ptr<WorkerPool> pool;
    if (threads > 1) {
        pool = std::make_unique<WorkerPool>(threads, 4 * threads + 8);
    }
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        compressAll(codec, blocks, pool.get(), compressors, level);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::printf("round %d: %.3f s\n", round + 1, seconds.back());
    }
    for (const Block& block : blocks) {
        if (block.compressed == 0) {
            std::fprintf(stderr, "codec_driver: a block failed to compress\n");
            return 1;
        }
    }
    uint64_t total = 0;
    const uint64_t hash = hashOf(blocks, total);
    std::printf("median %.3f s, %zu blocks of %zu bytes, %llu compressed, hash %016llx\n",
                median(seconds), blocks.size(), blockBytes, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(hash));
    std::vector<uint8_t> decoded(blockBytes);
    std::vector<double> decodeSeconds;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!decodeAll(blocks, decoded)) {
            std::fprintf(stderr, "codec_driver: a block did not decode to its size\n");
            return 1;
        }
        decodeSeconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("decode median %.3f s on one thread\n", median(decodeSeconds));
    return 0;
}
