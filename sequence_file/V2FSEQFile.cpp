#include "sequence_file/V2FSEQFile.h"

#include "ByteOrder.h"
#include "HeaderLayout.h"
#include "LibraryLog.h"
#include "StoredFrames.h"
#include "UncompressedRangeRead.h"
#include "handlers/V2NoneCompressionHandler.h"
#include "handlers/V2ZLIBCompressionHandler.h"
#include "handlers/V2ZSTDCompressionHandler.h"
#include "sequence_file/FileStream.h"
#include "sequence_file/UncompressedFrameData.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <queue>
#include <tuple>

using sequence_file::detail::FileStream;
using sequence_file::detail::HandlerOptions;
using sequence_file::detail::readU16;
using sequence_file::detail::readU24;
using sequence_file::detail::readU32;
using sequence_file::detail::readU64;
using sequence_file::detail::roundTo4;
using sequence_file::detail::StoredFrames;
using sequence_file::detail::UncompressedRangeRead;
using sequence_file::detail::writeU16;
using sequence_file::detail::writeU24;
using sequence_file::detail::writeU32;
using sequence_file::detail::writeU64;

namespace {

constexpr uint64_t kV2FixedHeader = 32;
// Bytes of an "ED" header: 2 for its length, 2 for "ED", 2 for the real code, 8 from offset 6 for
// the place of the data, and 4 from offset 14 for the data size.
constexpr uint64_t kExtendedHeaderLength = 18;
// The header length is stored in 16 bits, the range count in one byte and the range fields in 24
// bits; these three limits follow from that.
constexpr uint64_t kMaxHeaderLength = 65535;
constexpr size_t kMaxTableRanges = 255;
constexpr uint32_t kMaxRangeField = 0xFFFFFF;

bool hasCode(const VariableHeader& vh, char a, char b) {
    return vh.code[0] == a && vh.code[1] == b;
}

// Returns the first channel after the range. The sum is made in 64 bits, because two 32-bit values
// can add up to more than 32 bits hold.
uint64_t rangeEnd(const ChannelRange& r) {
    return static_cast<uint64_t>(r.first) + r.second;
}

// Microseconds since 1970 with millisecond resolution; the seconds are taken
// as a signed 32-bit number, as stored identifiers have always been made.
uint64_t identifierFromClock() {
    // For example, 1700000000123 ms gives 1700000000 seconds and 123 ms left over, so the result
    // is 1700000000123000.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    auto seconds = static_cast<int32_t>(ms / 1000);
    return static_cast<uint64_t>(static_cast<int64_t>(seconds) * 1000000 + (ms % 1000) * 1000);
}

} // namespace

V2FSEQFile::V2FSEQFile(const std::string& filename, CompressionType type, int level)
    : FSEQFile(filename), m_compressionType(type), m_compressionLevel(level) {
    m_seqVersionMajor = 2;
    m_seqVersionMinor = 0;
    createHandler(HandlerOptions{});
}

V2FSEQFile::V2FSEQFile(const std::string& filename, FileStream stream, CompressionType type,
                       int level)
    : FSEQFile(filename, std::move(stream)), m_compressionType(type), m_compressionLevel(level) {
    m_seqVersionMajor = 2;
    m_seqVersionMinor = 0;
    createHandler(HandlerOptions{});
}

V2FSEQFile::V2FSEQFile(const std::string& filename, FileStream stream,
                       const std::vector<uint8_t>& header)
    : FSEQFile(filename, std::move(stream), header) {
    if (m_seqVersionMajor == 2 && m_seqVersionMinor > 3) {
        LOG_ERROR("Unknown minor version: %d.  FSEQ may not load properly.", m_seqVersionMinor);
    }
    if (header[0] == 'E') {
        uint32_t first = readU32(&header[12]);
        m_sparseRanges.emplace_back(first > 0 ? first - 1 : 0, readU32(&header[16]));
        createHandler(HandlerOptions{});
        return;
    }
    uint64_t pos = parseBlockTable(header);
    pos = parseSparseRanges(header, pos);
    m_seqId = readU64(&header[24]);
    parseVariableHeaders(header, pos);
    applyExtendedSparseRanges();
    createHandler(HandlerOptions{});
}

V2FSEQFile::~V2FSEQFile() {
    // The handler goes first: it may still use the stream.
    m_handler.reset();
}

void V2FSEQFile::createHandler(const HandlerOptions& options) {
    switch (m_compressionType) {
    case CompressionType::none:
        m_handler = std::make_unique<V2NoneCompressionHandler>(this, options);
        return;
    case CompressionType::zstd:
        m_handler = std::make_unique<V2ZSTDCompressionHandler>(this, options);
        return;
    case CompressionType::zlib:
        m_handler = std::make_unique<V2ZLIBCompressionHandler>(this, options);
        return;
    }
    LOG_DEBUG("Creating a default none compression handler. %d",
              static_cast<int>(m_compressionType));
    m_handler = std::make_unique<V2NoneCompressionHandler>(this, options);
}

void V2FSEQFile::useHandlerOptions(const HandlerOptions& options) {
    createHandler(options);
}

// Fills m_frameOffsets and returns the position just after the table, where the sparse ranges
// start. The table stores block lengths, not offsets, so offsets are summed up from the start of
// the channel data.
uint64_t V2FSEQFile::parseBlockTable(const std::vector<uint8_t>& header) {
    const uint64_t headerLength = header.size();
    const uint8_t typeByte = header[20];
    switch (typeByte & 0x0F) {
    case 0:
        m_compressionType = CompressionType::none;
        break;
    case 1:
        m_compressionType = CompressionType::zstd;
        break;
    case 2:
        m_compressionType = CompressionType::zlib;
        break;
    default:
        LOG_ERROR("Unknown compression type: %d", typeByte);
        m_compressionType = CompressionType::none;
        break;
    }
    // The block count has 12 bits: the upper four share a byte with the compression type. With a
    // type byte of 0x11 and 0x2C in the next byte, the type is 1 (zstd) and the count is 0x12C, or
    // 300.
    uint64_t blockCount = ((typeByte >> 4) << 8) | header[21];
    if (kV2FixedHeader + 8 * blockCount > headerLength) {
        uint64_t room = (headerLength - kV2FixedHeader) / 8;
        LOG_ERROR("FSEQ header claims %d compression blocks but only has room for %d.  File is "
                  "truncated or corrupt.",
                  static_cast<int>(blockCount), static_cast<int>(room));
        blockCount = room;
    }
    uint64_t pos = kV2FixedHeader;
    uint64_t offset = m_seqChanDataOffset;
    uint32_t previous = 0;
    // With channel data at 1024 and entries (0, 100) and (50, 200), the blocks start at 1024 and
    // 1124 and offset ends at 1324.
    for (uint64_t i = 0; i < blockCount; ++i, pos += 8) {
        uint32_t first = readU32(&header[pos]);
        uint32_t length = readU32(&header[pos + 4]);
        // A zero length marks an unused slot. storeHeader leaves the whole table zero, so slots
        // that were not filled in later are passed over here.
        if (length == 0) {
            continue;
        }
        // Start frames must not decrease and the first used block must start at frame 0. A start
        // that breaks this is replaced by the previous one, but the block's length still counts,
        // so later offsets stay right.
        if (first < previous || (m_frameOffsets.empty() && first != 0)) {
            LOG_ERROR("FSEQ block %d claims to start at frame %d, out of order with the block "
                      "before it at %d.  Block table is corrupt.",
                      static_cast<int>(i), static_cast<int>(first), static_cast<int>(previous));
            first = previous;
        }
        m_frameOffsets.emplace_back(first, offset);
        previous = first;
        offset += length;
    }
    // Taken before a fallback entry is added, because the end of the data may be derived from the
    // summed lengths only if the table itself supplied some.
    const bool tableHadEntries = !m_frameOffsets.empty();
    if (m_compressionType == CompressionType::none) {
        m_frameOffsets.emplace_back(0, m_seqChanDataOffset);
    } else if (m_frameOffsets.empty()) {
        LOG_ERROR("FSEQ file corrupt: did not load any block references from header.");
        m_frameOffsets.emplace_back(0, m_seqChanDataOffset);
    }
    // The summed lengths give the end of the channel data unless there were none, they reach past
    // the file, or they do not get beyond the data start. In those cases the file size is used.
    uint64_t end = offset;
    if (!tableHadEntries || end > m_fileSize || end <= m_seqChanDataOffset) {
        end = m_fileSize;
    }
    bool clamped = false;
    // After this no block starts behind the end stored in the sentinel.
    for (auto& entry : m_frameOffsets) {
        if (entry.second > end) {
            entry.second = end;
            clamped = true;
        }
    }
    if (clamped) {
        LOG_ERROR("FSEQ block table runs past the end of the channel data (%llu bytes).  File is "
                  "truncated or corrupt.",
                  static_cast<unsigned long long>(end));
    }
    // The sentinel gives the last block an upper bound in both frame number and offset. For 100
    // frames it carries frame number 102.
    m_frameOffsets.emplace_back(m_seqNumPeriods + 2, end);
    return pos;
}

// Reads the range table at pos and returns the position where the variable headers start. The
// header's own value for that position, at offset 8, serves as a cross-check and to recover a
// cut-off count.
uint64_t V2FSEQFile::parseSparseRanges(const std::vector<uint8_t>& header, uint64_t pos) {
    const uint64_t headerLength = header.size();
    uint64_t count = header[22];
    const uint64_t expectedSize = readU16(&header[8]);
    // For 300 ranges the count byte holds 44. If 1800 bytes lie between pos and the expected
    // position, that makes 300 entries, whose low byte is 44 as well. The larger count is accepted
    // only if the range lengths also add up to the channel count. Requiring expectedSize to be
    // within the header keeps the reads in the loop inside the buffer.
    if (expectedSize > pos + 6 * count && expectedSize <= headerLength &&
        (expectedSize - pos) % 6 == 0) {
        // Writers of more than 255 ranges may have kept only the low byte of the count.
        uint64_t real = (expectedSize - pos) / 6;
        if ((real & 0xFF) == count) {
            uint64_t total = 0;
            for (uint64_t i = 0; i < real; ++i) {
                total += readU24(&header[pos + 6 * i + 3]);
            }
            if (total == m_seqChannelCount) {
                LOG_INFO("FSEQ header range count %d is the low byte of %d, using %d.",
                         static_cast<int>(count), static_cast<int>(real), static_cast<int>(real));
                count = real;
            }
        }
    }
    if (pos + 6 * count > headerLength) {
        uint64_t room = (headerLength - pos) / 6;
        LOG_ERROR("FSEQ header claims %d sparse ranges but only has room for %d.  File is "
                  "truncated or corrupt.",
                  static_cast<int>(count), static_cast<int>(room));
        count = room;
    }
    for (uint64_t i = 0; i < count; ++i, pos += 6) {
        m_sparseRanges.emplace_back(readU24(&header[pos]), readU24(&header[pos + 3]));
    }
    // A mismatch is only logged; parsing goes on from the position actually reached.
    if (pos != expectedSize) {
        LOG_ERROR("Read position (%d) does not match expected header size %d!",
                  static_cast<int>(pos), static_cast<int>(expectedSize));
    }
    return pos;
}

// Replaces the 255 ranges of the table with the full list from an "SR" variable header, if there
// is one and it agrees with the table.
void V2FSEQFile::applyExtendedSparseRanges() {
    auto it = std::find_if(m_variableHeaders.begin(), m_variableHeaders.end(),
                           [](const VariableHeader& vh) { return hasCode(vh, 'S', 'R'); });
    if (it == m_variableHeaders.end()) {
        return;
    }
    const auto& data = it->data;
    ChannelRangeList extended;
    uint64_t total = 0;
    for (size_t p = 0; p + 6 <= data.size(); p += 6) {
        extended.emplace_back(readU24(&data[p]), readU24(&data[p + 3]));
        total += extended.back().second;
    }
    // The order of these tests matters: std::equal walks 255 entries of extended, so both sizes
    // must have been checked before it runs.
    bool agrees = data.size() % 6 == 0 && extended.size() > kMaxTableRanges &&
                  m_sparseRanges.size() == kMaxTableRanges &&
                  std::equal(m_sparseRanges.begin(), m_sparseRanges.end(), extended.begin()) &&
                  total == m_seqChannelCount;
    if (agrees) {
        m_sparseRanges = std::move(extended);
    } else {
        LOG_ERROR("FSEQ extended sparse range block does not match the header, using the %d "
                  "ranges in the header.",
                  static_cast<int>(m_sparseRanges.size()));
    }
    // Removed whether it was used or not: from here on m_sparseRanges holds the ranges, and
    // storeHeader builds a new "SR" header from them when needed.
    m_variableHeaders.erase(it);
}

void V2FSEQFile::prepareRead(const ChannelRangeList& ranges, uint32_t startFrame) {
    if (!mayRead()) {
        return;
    }
    if (m_sparseRanges.empty()) {
        m_readRanges.clear();
        m_frameDataSize = 0;
        for (auto [first, count] : ranges) {
            if (first >= m_seqChannelCount) {
                continue;
            }
            count = static_cast<uint32_t>(std::min<uint64_t>(count, m_seqChannelCount - first));
            m_readRanges.emplace_back(first, count);
            m_frameDataSize += count;
        }
        if (m_frameDataSize == 0) {
            m_readRanges.emplace_back(0, getMaxChannel());
            m_frameDataSize = getMaxChannel();
        }
    } else {
        // A frame delivers the stored ranges; a damaged header may claim far
        // more channels per frame than they hold, and a frame costs no more
        // than what its ranges can carry.
        uint64_t stored = 0;
        for (const auto& r : m_sparseRanges) {
            stored += r.second;
        }
        m_readRanges = m_sparseRanges;
        m_frameDataSize = static_cast<uint32_t>(std::min<uint64_t>(m_seqChannelCount, stored));
    }
    for (const auto& request : ranges) {
        const uint32_t begin = request.first;
        const uint32_t count = request.second;
        bool covered = std::any_of(m_readRanges.begin(), m_readRanges.end(), [&](const auto& r) {
            uint64_t end = rangeEnd(r);
            return r.first <= begin && begin < end && static_cast<uint64_t>(begin) + count <= end;
        });
        if (covered) {
            continue;
        }
        if (m_sparseRanges.empty()) {
            LOG_ERROR("Requested range outside Read Ranges. Requested %d channels starting at %d. "
                      "FSEQ expects %d channels.",
                      static_cast<int>(count), static_cast<int>(begin),
                      static_cast<int>(m_seqChannelCount));
        } else {
            LOG_DEBUG("Requested range outside sparse ranges. Requested %d channels starting at "
                      "%d. FSEQ holds %d channels.",
                      static_cast<int>(count), static_cast<int>(begin),
                      static_cast<int>(m_seqChannelCount));
        }
    }
    if (m_handler) {
        m_handler->prepareRead(startFrame);
    }
}

std::unique_ptr<FSEQFile::FrameData> V2FSEQFile::getFrame(uint32_t frame) {
    if (!mayRead()) {
        return nullptr;
    }
    if (m_readRanges.empty()) {
        prepareRead({{0, getMaxChannel()}}, frame);
    }
    if (frame >= m_seqNumPeriods || !m_handler) {
        return nullptr;
    }
    try {
        return m_handler->readFrame(frame);
    } catch (...) {
        // Whatever a handler throws stays inside the library.
        LOG_ERROR("Error getting frame from handler %s.", m_handler->getCompressionName().c_str());
        return nullptr;
    }
}

// Has to be called before writeHeader, which uses the minor version to choose the block limit (255
// for minor 0, otherwise 4095) and how ranges and large variable headers are stored.
void V2FSEQFile::setMinorVersion(uint8_t minor) {
    m_seqVersionMinor = minor;
    m_allowExtendedBlocks = minor != 0;
}

// In a sparse file the channel count is the sum of the range lengths, so ranges may reach beyond
// it. Ranges (0, 100) and (1000, 50) give a count of 150 but a result of 1050.
uint32_t V2FSEQFile::getMaxChannel() const {
    uint64_t result = m_seqChannelCount;
    for (const auto& r : m_sparseRanges) {
        result = std::max(result, rangeEnd(r));
    }
    return static_cast<uint32_t>(std::min<uint64_t>(result, UINT32_MAX));
}

// Uncompressed frames have a fixed size; the extended variable headers that
// the header placed behind them add their data.
std::optional<uint64_t> V2FSEQFile::knownSize() const {
    if (!m_handler || m_handler->getCompressionType() != 0) {
        return std::nullopt;
    }
    uint64_t size = *FSEQFile::knownSize();
    const auto& placed = m_handler->m_extendedDataOffsets;
    for (size_t i = 0; i < placed.size() && i < m_variableHeaders.size(); ++i) {
        size += placed[i] != 0 ? m_variableHeaders[i].data.size() : 0;
    }
    return size;
}

void V2FSEQFile::addFrame(uint32_t frame, const uint8_t* data) {
    if (!mayAddFrame(frame, data)) {
        return;
    }
    guardWriting("adding a frame", [&] { m_handler->addFrame(frame, data); });
    framesAdded(1);
}

uint8_t* V2FSEQFile::frameSlot(uint32_t frame) {
    if (!isNextFrame(frame)) {
        return nullptr;
    }
    uint8_t* slot = nullptr;
    guardWriting("making room for a frame", [&] { slot = m_handler->frameSlot(frame); });
    return slot;
}

std::unique_ptr<StoredFrames> V2FSEQFile::storedFrames() const {
    if (m_compressionType != CompressionType::none || !m_sparseRanges.empty() ||
        !readsWholeFrames(m_readRanges) || !m_fileStream->isOpen()) {
        return nullptr;
    }
    return StoredFrames::open(*m_fileStream, m_seqChanDataOffset, m_seqChannelCount,
                              UncompressedRangeRead::Wording::plain, m_damage);
}

uint32_t V2FSEQFile::addStoredFrames(uint32_t first, uint32_t count,
                                     const std::shared_ptr<const StoredFrames>& frames) {
    return takeStoredFrames(first, count, [&](uint32_t frameCount) {
        return m_handler->addStoredFrames(first, frameCount, frames);
    });
}

void V2FSEQFile::finalize() {
    if (!mayFinalize()) {
        return;
    }
    guardWriting("finishing the file", [&] { m_handler->finalize(); });
    FSEQFile::finalize();
}

void V2FSEQFile::dumpInfo(bool indent) {
    const char* p = indent ? "    " : "";
    dumpCommonInfo(p);
    LOG_DEBUG("%sSequence File Information", p);
    LOG_DEBUG("%scompressionType       : %d(%s)", p, static_cast<int>(m_compressionType),
              compressionTypeName(m_compressionType));
    LOG_DEBUG("%snumBlocks             : %d", p,
              static_cast<int>(m_handler ? m_handler->computeMaxBlocks(255) : 0));
    LOG_DEBUG("%snumRanges             : %d", p, static_cast<int>(m_sparseRanges.size()));
}

void V2FSEQFile::mergeSparseRanges() {
    // Repeatedly merges the pair of neighbours with the smallest gap (the
    // leftmost on ties). A heap of candidate pairs keeps this n log n, so a
    // source with many thousands of ranges does not take minutes; pairs are
    // checked for staleness when they come off the heap.
    std::sort(m_sparseRanges.begin(), m_sparseRanges.end());
    // The arrays form a linked list over the sorted ranges: ends holds the end of each range, next
    // the index of its surviving right neighbour (n at the end of the list), and alive is cleared
    // when a range has been merged into its left neighbour.
    const size_t n = m_sparseRanges.size();
    std::vector<uint64_t> ends(n);
    std::vector<size_t> next(n);
    std::vector<bool> alive(n, true);
    for (size_t i = 0; i < n; ++i) {
        ends[i] = rangeEnd(m_sparseRanges[i]);
        next[i] = i + 1;
    }
    // Overlapping or touching ranges have gap 0 and are therefore merged first. For (0, 10), (12,
    // 5) and (40, 10) the gaps are 2 and 23, so the first merge gives (0, 17), which now includes
    // the two channels between them.
    const auto gapOf = [&](size_t left, size_t right) {
        uint64_t start = m_sparseRanges[right].first;
        return start > ends[left] ? start - ends[left] : 0;
    };
    // (gap, right index, left index): right indices keep the list order.
    using Candidate = std::tuple<uint64_t, size_t, size_t>;
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    for (size_t i = 1; i < n; ++i) {
        heap.emplace(gapOf(i - 1, i), i, i - 1);
    }
    size_t remaining = n;
    while (remaining > kMaxTableRanges && !heap.empty()) {
        auto [gap, right, left] = heap.top();
        heap.pop();
        // A merge changes the left range's end and neighbour, so older candidates for either range
        // may no longer fit and are dropped here.
        if (!alive[left] || !alive[right] || next[left] != right || gap != gapOf(left, right)) {
            continue;
        }
        // The maximum is needed because the right range can lie inside the left one: (0, 100) with
        // (10, 5) must still end at 100.
        ends[left] = std::max(ends[left], ends[right]);
        alive[right] = false;
        next[left] = next[right];
        // Only the pair to the right needs a new candidate. The left range keeps its first
        // channel, so its gap to the range before it is unchanged.
        if (next[left] < n) {
            heap.emplace(gapOf(left, next[left]), next[left], left);
        }
        --remaining;
    }
    ChannelRangeList merged;
    merged.reserve(remaining);
    for (size_t i = 0; i < n; ++i) {
        if (alive[i]) {
            const uint32_t first = m_sparseRanges[i].first;
            merged.emplace_back(first, static_cast<uint32_t>(ends[i] - first));
        }
    }
    m_sparseRanges = std::move(merged);
}

bool V2FSEQFile::writeHeader() {
    return writeHeaderWith([this] { return storeHeader(); });
}

// Settles ranges, channel count and block count first, then the header length, and only then fills
// in the bytes. A false return comes before any byte is written, but the ranges and channel count
// may already have changed.
bool V2FSEQFile::storeHeader() {
    if (!m_sparseRanges.empty()) {
        ChannelRangeList clipped;
        // On entry m_seqChannelCount must be the channel count of the full frame. With 1000
        // channels, ranges (0, 100) and (900, 200) become (0, 100) and (900, 100), and the channel
        // count is then replaced by their sum, 200.
        for (auto [first, count] : m_sparseRanges) {
            if (first >= m_seqChannelCount) {
                continue;
            }
            count = static_cast<uint32_t>(std::min<uint64_t>(count, m_seqChannelCount - first));
            clipped.emplace_back(first, count);
        }
        m_sparseRanges = std::move(clipped);
        // Below minor version 3 the file has to manage with the 255 table entries, so ranges are
        // merged, which also stores the channels in the gaps. From 3 on the list is kept and goes
        // into an "SR" header.
        if (m_seqVersionMinor < 3 && m_sparseRanges.size() > kMaxTableRanges) {
            mergeSparseRanges();
        }
        uint64_t total = 0;
        for (const auto& [first, count] : m_sparseRanges) {
            // The range table stores 24-bit fields; a wider value would be cut
            // and the file would describe other channels than it holds.
            if (first > kMaxRangeField || count > kMaxRangeField) {
                LOG_ERROR("Sparse range of %u channels from channel %u cannot be stored: the "
                          "range table holds values up to %u",
                          count, first, kMaxRangeField);
                return false;
            }
            total += count;
        }
        if (total > UINT32_MAX) {
            LOG_ERROR("Sparse ranges of %llu channels in all cannot be stored",
                      static_cast<unsigned long long>(total));
            return false;
        }
        // If clipping removed all ranges, the channel count stays as it was and the file is
        // written as dense.
        if (!m_sparseRanges.empty()) {
            m_seqChannelCount = static_cast<uint32_t>(total);
        }
    }
    const uint32_t blocks = m_handler->computeMaxBlocks(m_allowExtendedBlocks ? 4095 : 255) & 0xFFF;

    // Drops an "SR" header left from an earlier call or added from outside, so that there is at
    // most one and it matches the current ranges.
    std::erase_if(m_variableHeaders,
                  [](const VariableHeader& vh) { return hasCode(vh, 'S', 'R'); });
    uint64_t rangeCount = m_sparseRanges.size();
    // The "SR" header repeats the first 255 ranges as well, since applyExtendedSparseRanges
    // compares them with the table before it accepts the list.
    if (rangeCount > kMaxTableRanges) {
        VariableHeader sr;
        sr.code[0] = 'S';
        sr.code[1] = 'R';
        sr.extendedData = true;
        sr.data.resize(6 * rangeCount);
        for (size_t i = 0; i < m_sparseRanges.size(); ++i) {
            writeU24(&sr.data[6 * i], m_sparseRanges[i].first);
            writeU24(&sr.data[6 * i + 3], m_sparseRanges[i].second);
        }
        m_variableHeaders.push_back(std::move(sr));
        rangeCount = kMaxTableRanges;
    }

    // End of the fixed part, stored at offset 8 as the start of the variable headers. Two blocks
    // and one range give 32 + 16 + 6 = 54.
    const uint64_t base = kV2FixedHeader + 8 * blocks + 6 * rangeCount;
    // Two lengths are added up: one with the headers stored as marked, and one with those longer
    // than 18 bytes moved behind the channel data. With 4 bytes for length and code, 14 data bytes
    // make 18 and stay inline, while 15 make 19 and move.
    uint64_t inlineLength = base;
    uint64_t cappedLength = base;
    for (const auto& vh : m_variableHeaders) {
        uint64_t own = vh.data.size() + 4;
        inlineLength += vh.extendedData ? kExtendedHeaderLength : own;
        cappedLength +=
            vh.extendedData ? kExtendedHeaderLength : std::min(own, kExtendedHeaderLength);
    }
    // Decided on the stored (rounded) length: 65533 and 65534 bytes round up
    // to 65536, which the 16-bit length field cannot hold either.
    const bool moveOut = m_seqVersionMinor >= 2 && roundTo4(inlineLength) >= kMaxHeaderLength;
    const uint64_t headerLength = roundTo4(moveOut ? cappedLength : inlineLength);
    // Must make the same choice as the length sums above, or the headers written below would not
    // fit the buffer of headerLength bytes.
    const auto storedExtended = [&](const VariableHeader& vh) {
        return vh.extendedData || (moveOut && vh.data.size() + 4 > kExtendedHeaderLength);
    };
    for (const auto& vh : m_variableHeaders) {
        if (!storedExtended(vh) && vh.data.size() + 4 > kMaxHeaderLength) {
            LOG_ERROR("Variable header %c%c of %llu bytes cannot be stored inline in the header",
                      vh.code[0], vh.code[1], static_cast<unsigned long long>(vh.data.size()));
            return false;
        }
    }
    if (headerLength > kMaxHeaderLength) {
        LOG_ERROR("Header of %llu bytes cannot be stored in a version 2.%d file (limit %llu)",
                  static_cast<unsigned long long>(headerLength), m_seqVersionMinor,
                  static_cast<unsigned long long>(kMaxHeaderLength));
        return false;
    }
    // Frame data starts directly behind the header, at a multiple of 4.
    m_seqChanDataOffset = headerLength;

    std::vector<uint8_t> header(headerLength, 0);
    std::memcpy(header.data(), "PSEQ", 4);
    writeU16(&header[4], static_cast<uint16_t>(headerLength));
    // Minor version 3 is written only if an "SR" header is present: a file set to 3 with 10 ranges
    // is marked 2, one with 300 ranges is marked 3.
    const bool srNeeded = rangeCount != m_sparseRanges.size();
    header[6] = static_cast<uint8_t>(m_seqVersionMinor > 2 && !srNeeded ? 2 : m_seqVersionMinor);
    header[7] = static_cast<uint8_t>(m_seqVersionMajor);
    writeU16(&header[8], static_cast<uint16_t>(base));
    writeU32(&header[10], m_seqChannelCount);
    writeU32(&header[14], m_seqNumPeriods);
    header[18] = static_cast<uint8_t>(m_seqStepTime);
    header[20] = static_cast<uint8_t>((m_handler->getCompressionType() & 0x0F) |
                                      (((blocks >> 8) & 0x0F) << 4));
    header[21] = static_cast<uint8_t>(blocks & 0xFF);
    header[22] = static_cast<uint8_t>(rangeCount);
    // An identifier that was set beforehand is kept; 0 means that there is none yet.
    if (m_seqId == 0) {
        m_seqId = identifierFromClock();
    }
    writeU64(&header[24], m_seqId);
    // Skips the block table, which stays zero at this point.
    uint64_t pos = kV2FixedHeader + 8 * blocks;
    for (uint64_t i = 0; i < rangeCount; ++i, pos += 6) {
        writeU24(&header[pos], m_sparseRanges[i].first);
        writeU24(&header[pos + 3], m_sparseRanges[i].second);
    }

    // One entry per variable header, in the same order. It is 0 for an inline header, otherwise
    // the position in the header of the 8-byte field for the place of the data, which is still
    // zero here.
    m_handler->m_extendedDataOffsets.assign(m_variableHeaders.size(), 0);
    for (size_t i = 0; i < m_variableHeaders.size(); ++i) {
        const auto& vh = m_variableHeaders[i];
        if (storedExtended(vh)) {
            // The length field covers just these 18 bytes; the size of the data itself goes to
            // offset 14.
            writeU16(&header[pos], static_cast<uint16_t>(kExtendedHeaderLength));
            header[pos + 2] = 'E';
            header[pos + 3] = 'D';
            header[pos + 4] = static_cast<uint8_t>(vh.code[0]);
            header[pos + 5] = static_cast<uint8_t>(vh.code[1]);
            writeU32(&header[pos + 14], static_cast<uint32_t>(vh.data.size()));
            m_handler->m_extendedDataOffsets[i] = pos + 6;
            pos += kExtendedHeaderLength;
        } else {
            pos = putInlineVariableHeader(header, pos, vh);
        }
    }
    // Up to three zero bytes may lie between pos and the end of the header, from rounding the
    // length up to a multiple of 4.
    writeFinishedHeader(header, pos, "Setup for writing v2 FSEQ");
    return true;
}
