#include "sequence_file/FSEQFile.h"

#include "ByteOrder.h"
#include "HeaderLayout.h"
#include "LibraryLog.h"
#include "StoredFrames.h"
#include "sequence_file/FileStream.h"
#include "sequence_file/UncompressedFrameData.h"
#include "sequence_file/V1FSEQFile.h"
#include "sequence_file/V2FSEQFile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

using sequence_file::detail::FileStream;
using sequence_file::detail::FrameDamage;
using sequence_file::detail::readU16;
using sequence_file::detail::readU32;
using sequence_file::detail::readU64;
using sequence_file::detail::roundTo4;
using sequence_file::detail::StoredFrames;
using sequence_file::detail::writeU16;

namespace {

constexpr const char* kMemoryName = "-memory-";
// Capacity set aside up front (1 MiB) to spare early reallocations; it is no limit, since write
// grows the image as needed.
constexpr size_t kMemoryReserve = 1048576;

// Diagnostic dump of rejected header bytes, 16 to a line.
void hexDump(const char* title, const uint8_t* data, size_t length) {
    LOG_INFO("%s: (%d bytes)", title, static_cast<int>(length));
    std::string line;
    char piece[16];
    for (size_t i = 0; i < length; ++i) {
        if (i % 16 == 0) {
            std::snprintf(piece, sizeof piece, "%06x: ", static_cast<unsigned>(i));
            line = piece;
        }
        std::snprintf(piece, sizeof piece, "%02x ", data[i]);
        line += piece;
        // A line goes out when it is full or the data ends: 20 bytes give lines of 16 and 4. With
        // no bytes only the title is logged.
        if (i % 16 == 15 || i + 1 == length) {
            LOG_INFO("%s", line.c_str());
        }
    }
}

// Accepts PSEQ, FSEQ and ESEQ; h must hold at least 4 bytes.
bool validIdentifier(const uint8_t* h) {
    return (h[0] == 'P' || h[0] == 'F' || h[0] == 'E') && h[1] == 'S' && h[2] == 'E' && h[3] == 'Q';
}

// Codes whose data is expected to end in a zero byte, which parseVariableHeaders checks.
bool isTextCode(const char* code) {
    return (code[0] == 'm' && code[1] == 'f') || (code[0] == 's' && code[1] == 'p');
}

// The header is read twice and frames are read where they lie: a stream that
// cannot be positioned (a pipe) would be misread from byte 8 on.
bool seekToStart(FileStream& stream, const char* name) {
    if (stream.seek(0)) {
        return true;
    }
    LOG_ERROR("Error pre-reading FSEQ file (%s), it cannot be read at random (a pipe or a "
              "terminal?): give a regular file",
              name);
    return false;
}

// Only decides whether a debug message is logged: headers with other codes are kept as well.
bool isKnownCode(const char* code) {
    return isTextCode(code) || (code[0] == 'F' && (code[1] == 'C' || code[1] == 'E'));
}

} // namespace

std::unique_ptr<FSEQFile> FSEQFile::openFSEQFile(const std::string& filename) {
    const char* name = filename.c_str();
    FileStream stream = FileStream::openForReading(filename);
    if (!stream.isOpen()) {
        LOG_ERROR("Error pre-reading FSEQ file (%s), fopen returned NULL", name);
        return nullptr;
    }
    if (!seekToStart(stream, name)) {
        return nullptr;
    }
    uint8_t peek[8] = {};
    size_t got = stream.read(peek, sizeof peek);
    if (got < sizeof peek) {
        LOG_ERROR("Error pre-reading FSEQ file (%s) header, required %d bytes but read %d", name, 8,
                  static_cast<int>(got));
        hexDump("File hader peek:", peek, got);
        return nullptr;
    }
    if (!validIdentifier(peek)) {
        LOG_ERROR("Error pre-reading FSEQ file (%s) header, invalid identifier", name);
        hexDump("File header peek:", peek, sizeof peek);
        return nullptr;
    }
    // An ESEQ header is taken as 20 bytes long and version 2.0 whatever its bytes say, so the
    // version 2 class handles it.
    const bool eseq = peek[0] == 'E';
    // The length field has 16 bits, so the header buffer allocated below never exceeds 65535
    // bytes. Bytes 20 00 (hex) give 32.
    uint64_t headerLength = eseq ? 20 : readU16(peek + 4);
    int minor = eseq ? 0 : peek[6];
    int major = eseq ? 2 : peek[7];
    if (headerLength < 8) {
        LOG_ERROR("Error pre-reading FSEQ file (%s) header, channel data offset %llu too small",
                  name, static_cast<unsigned long long>(headerLength));
        return nullptr;
    }
    // The constructor reads the step time at index 18, so 19 bytes is the least any FSEQ header
    // may have; version 2 needs 32. An unknown version passes with 19 and is turned away further
    // down.
    int minimum = eseq ? 20 : (major == 2 ? 32 : 19);
    if (headerLength < static_cast<uint64_t>(minimum)) {
        LOG_ERROR("Error reading FSEQ file (%s) header, channel data offset %llu is below minimum "
                  "%d bytes, file is truncated",
                  name, static_cast<unsigned long long>(headerLength), minimum);
        hexDump("File header peek:", peek, sizeof peek);
        return nullptr;
    }
    std::vector<uint8_t> header(headerLength, 0);
    // The peek moved the stream to byte 8; the header buffer has to start at byte 0 for the field
    // offsets to match.
    if (!seekToStart(stream, name)) {
        return nullptr;
    }
    got = stream.read(header.data(), header.size());
    if (got < header.size()) {
        LOG_ERROR("Error reading FSEQ file (%s) header, length is %d bytes but read %d", name,
                  static_cast<int>(headerLength), static_cast<int>(got));
        hexDump("File header:", header.data(), got);
        return nullptr;
    }
    std::unique_ptr<FSEQFile> file;
    if (major == 1) {
        file = std::make_unique<V1FSEQFile>(filename, std::move(stream), header);
    } else if (major == 2) {
        file = std::make_unique<V2FSEQFile>(filename, std::move(stream), header);
    } else {
        LOG_ERROR("Error opening FSEQ file (%s), unknown version %d.%d", name, major, minor);
        hexDump("File header:", header.data(), header.size());
        return nullptr;
    }
    // Called on the finished object, not in the constructor, so that a subclass override of
    // dumpInfo is reached.
    file->dumpInfo(false);
    return file;
}

std::unique_ptr<FSEQFile> FSEQFile::createFSEQFile(const std::string& filename, int version,
                                                   CompressionType type, int level) {
    if (filename == kMemoryName) {
        // The closed stream is deliberate: the other overload lets it through for this name only,
        // and write then fills the memory image.
        return createFSEQFile(FileStream(), filename, version, type, level);
    }
    // Checked before opening, because opening for writing truncates: a wrong version must not cost
    // the caller an existing file.
    if (version != 1 && version != 2) {
        LOG_ERROR("Error creating FSEQ file (%s), unknown version %d", filename.c_str(), version);
        return nullptr;
    }
    FileStream stream = FileStream::openForWriting(filename);
    if (!stream.isOpen()) {
        return nullptr;
    }
    return createFSEQFile(std::move(stream), filename, version, type, level);
}

std::unique_ptr<FSEQFile> FSEQFile::createFSEQFile(FileStream stream, const std::string& filename,
                                                   int version, CompressionType type, int level) {
    // Repeated here because callers with a stream of their own come in directly.
    if (version != 1 && version != 2) {
        LOG_ERROR("Error creating FSEQ file (%s), unknown version %d", filename.c_str(), version);
        return nullptr;
    }
    if (!stream.isOpen() && filename != kMemoryName) {
        return nullptr;
    }
    // A constructor that throws, for instance when an allocation fails, becomes a logged null
    // result.
    try {
        if (version == 1) {
            return std::make_unique<V1FSEQFile>(filename, std::move(stream));
        }
        return std::make_unique<V2FSEQFile>(filename, std::move(stream), type, level);
    } catch (const std::exception& e) {
        LOG_ERROR("Error creating FSEQ file (%s): %s", filename.c_str(), e.what());
        return nullptr;
    }
}

FSEQFile::FSEQFile(const std::string& filename)
    : m_seqFilename(filename), m_fileStream(std::make_unique<FileStream>()) {
    if (filename == kMemoryName) {
        m_memoryImage.reserve(kMemoryReserve);
    } else {
        *m_fileStream = FileStream::openForWriting(filename);
    }
}

FSEQFile::FSEQFile(const std::string& filename, FileStream stream)
    : m_seqFilename(filename), m_fileStream(std::make_unique<FileStream>(std::move(stream))) {
    if (!m_fileStream->isOpen() && filename == kMemoryName) {
        m_memoryImage.reserve(kMemoryReserve);
    }
}

FSEQFile::FSEQFile(const std::string& filename, FileStream stream,
                   const std::vector<uint8_t>& header)
    : m_seqFilename(filename), m_fileStream(std::make_unique<FileStream>(std::move(stream))) {
    m_stage = Stage::reading;
    const char* name = m_seqFilename.c_str();
    m_fileStream->seekToEnd();
    m_fileSize = m_fileStream->tell();
    m_fileStream->seek(0);
    if (header[0] == 'E') {
        m_seqChanDataOffset = 20;
        m_seqVersionMajor = 2;
        m_seqVersionMinor = 0;
        m_seqChannelCount = readU32(&header[8]);
        m_seqStepTime = 50;
        if (m_seqChannelCount != 0 && m_fileSize >= 20) {
            uint64_t frames = (m_fileSize - 20) / m_seqChannelCount;
            m_seqNumPeriods = static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
        } else {
            LOG_ERROR("Invalid ESEQ file %s: %u channels, %llu bytes", name, m_seqChannelCount,
                      static_cast<unsigned long long>(m_fileSize));
            m_seqNumPeriods = 0;
        }
        return;
    }
    m_seqChanDataOffset = readU16(&header[4]);
    m_seqVersionMinor = header[6];
    m_seqVersionMajor = header[7];
    m_seqChannelCount = readU32(&header[10]);
    m_seqNumPeriods = readU32(&header[14]);
    m_seqStepTime = header[18];
    if (m_seqStepTime == 0) {
        LOG_ERROR("Invalid FSEQ file %s: step time %d, using %dms", name, 0, 50);
        m_seqStepTime = 50;
    }
}

FSEQFile::~FSEQFile() = default;

std::optional<uint64_t> FSEQFile::knownSize() const {
    return m_seqChanDataOffset + static_cast<uint64_t>(m_seqNumPeriods) * m_seqChannelCount;
}

bool FSEQFile::writeHeaderWith(const std::function<bool()>& store) {
    if (!mayWriteHeader()) {
        return false;
    }
    bool stored = false;
    if (!guardWriting("writing the header", [&] { stored = store(); }) || !stored) {
        return false;
    }
    // A file whose size is known takes its room at once. A stream handed
    // over reserves nothing unless its file is new: it may have begun
    // elsewhere, and its owner knows.
    if (const auto size = knownSize()) {
        m_fileStream->reserve(*size);
    }
    return true;
}

// Lends buffer to makeFrameData through m_frameTarget while getFrame runs, then compares pointers
// to learn whether the frame was built there. Returns false when getFrame gives no frame or throws
// a standard exception.
bool FSEQFile::readFrameInto(uint32_t frame, uint8_t* buffer, uint32_t maxChannels, bool clearAll) {
    m_frameTarget = buffer;
    m_frameTargetSize = maxChannels;
    std::unique_ptr<FrameData> data;
    try {
        data = getFrame(frame);
    } catch (const std::exception& e) {
        // A frame that could not be allocated (version 1 has no guard of its
        // own): the file must not keep pointing into the caller's buffer.
        LOG_ERROR("Error reading frame %u: %s", frame, e.what());
    }
    // Reached after a caught exception too, so a later getFrame cannot write into a buffer the
    // caller may have freed.
    m_frameTarget = nullptr;
    if (!data) {
        return false;
    }
    if (data->getData() == buffer) {
        if (clearAll) {
            // The subtraction cannot wrap, as makeFrameData lends the buffer only to frames of at
            // most maxChannels bytes. A frame of 512 in a buffer of 600 has the last 88 bytes
            // cleared.
            std::memset(buffer + data->getSize(), 0, maxChannels - data->getSize());
        }
        return true;
    }
    // Frames that were not laid out in the buffer (other read ranges, or
    // none made by makeFrameData) are copied into it as readFrame does.
    if (clearAll) {
        // Must come before the copy, which it would otherwise erase; channels outside the read
        // ranges stay zero.
        std::memset(buffer, 0, maxChannels);
    }
    return data->readFrame(buffer, maxChannels);
}

// Base answer for an optional shortcut. Null here and in storedFrames, and 0 from addStoredFrames,
// send the caller down the plain way of handing over frames one by one.
uint8_t* FSEQFile::frameSlot(uint32_t) {
    return nullptr;
}

bool FSEQFile::mayRead() {
    if (m_stage == Stage::reading) {
        return true;
    }
    LOG_ERROR("Cannot read from FSEQ file (%s), it was created for writing", m_seqFilename.c_str());
    return false;
}

bool FSEQFile::mayWriteHeader() {
    const char* name = m_seqFilename.c_str();
    if (m_stage == Stage::created) {
        m_stage = Stage::header;
        return true;
    }
    if (m_stage == Stage::reading) {
        LOG_ERROR("Cannot write the header of FSEQ file (%s), it was opened for reading", name);
        return false;
    }
    LOG_ERROR("Header of FSEQ file (%s) is written already", name);
    m_writeFailed = true;
    return false;
}

bool FSEQFile::mayAddFrame(uint32_t frame, const void* data) {
    const char* name = m_seqFilename.c_str();
    switch (m_stage) {
    case Stage::reading:
        LOG_ERROR("Cannot add frame %u to FSEQ file (%s), it was opened for reading", frame, name);
        return false;
    case Stage::created:
        LOG_ERROR("Frame %u of FSEQ file (%s) comes before its header, not stored", frame, name);
        break;
    case Stage::finished:
        LOG_ERROR("Frame %u of FSEQ file (%s) comes after it was finished, not stored", frame,
                  name);
        break;
    case Stage::header:
        if (frame != m_nextFrame) {
            LOG_ERROR("Frame %u of FSEQ file (%s) is out of order, frame %u expected, not stored",
                      frame, name, m_nextFrame);
        } else if (frame >= m_seqNumPeriods) {
            LOG_ERROR("Frame %u of FSEQ file (%s) is beyond its %u frames, not stored", frame, name,
                      m_seqNumPeriods);
        } else if (!data) {
            LOG_ERROR("Frame %u of FSEQ file (%s) has no data, not stored", frame, name);
        } else {
            return true;
        }
        break;
    }
    m_writeFailed = true;
    return false;
}

bool FSEQFile::mayFinalize() {
    const char* name = m_seqFilename.c_str();
    switch (m_stage) {
    case Stage::reading:
        LOG_ERROR("Cannot finish FSEQ file (%s), it was opened for reading", name);
        return false;
    case Stage::created:
        LOG_ERROR("Cannot finish FSEQ file (%s) before its header", name);
        break;
    case Stage::finished:
        LOG_ERROR("FSEQ file (%s) is finished already", name);
        break;
    case Stage::header:
        m_stage = Stage::finished;
        return true;
    }
    m_writeFailed = true;
    return false;
}

bool FSEQFile::isNextFrame(uint32_t frame) const {
    return m_stage == Stage::header && frame == m_nextFrame;
}

// Expects a single range: with 512 channels {0, 512} qualifies, but {0, 256} and {256, 256} do
// not, although together they cover the frame.
bool FSEQFile::readsWholeFrames(const ChannelRangeList& readRanges) const {
    return readRanges.size() == 1 && readRanges[0].first == 0 &&
           readRanges[0].second == m_seqChannelCount;
}

std::unique_ptr<StoredFrames> FSEQFile::storedFrames() const {
    return nullptr;
}

uint32_t FSEQFile::addStoredFrames(uint32_t, uint32_t, const std::shared_ptr<const StoredFrames>&) {
    return 0;
}

uint32_t FSEQFile::takeStoredFrames(uint32_t first, uint32_t count,
                                    const std::function<uint32_t(uint32_t)>& take) {
    if (!isNextFrame(first) || first >= m_seqNumPeriods) {
        return 0;
    }
    uint32_t taken = 0;
    guardWriting("adding a frame", [&] { taken = take(std::min(count, m_seqNumPeriods - first)); });
    framesAdded(taken);
    return taken;
}

uint32_t FSEQFile::copyStoredFrames(uint32_t first, uint32_t count, const StoredFrames& frames) {
    if (!m_fileStream->isOpen() || frames.frameSize() != m_seqChannelCount) {
        return 0;
    }
    return frames.copyTo(*m_fileStream, first, count);
}

std::unique_ptr<UncompressedFrameData> FSEQFile::makeFrameData(uint32_t frame, uint32_t size,
                                                               const ChannelRangeList& ranges,
                                                               bool zeroFill) const {
    // With one range from channel 0, readFrame would copy the frame to the
    // front of the buffer unchanged.
    const bool inPlace = m_frameTarget && size <= m_frameTargetSize && ranges.size() == 1 &&
                         ranges[0].first == 0 && ranges[0].second == size;
    if (inPlace) {
        return std::make_unique<UncompressedFrameData>(frame, size, ranges, m_frameTarget,
                                                       zeroFill);
    }
    // Taken for every getFrame outside readFrameInto, where m_frameTarget is null, and for frames
    // that are too large or made of other ranges.
    return std::make_unique<UncompressedFrameData>(frame, size, ranges);
}

void FSEQFile::setUsageHint(int hint) {
    m_usageHint = hint;
}

void FSEQFile::setDamageReport(std::shared_ptr<FrameDamage> damage) {
    m_damage = std::move(damage);
}

// Ignored unless a subclass overrides it.
void FSEQFile::setMinorVersion(uint8_t) {}

// Takes over frame count, channel count, step time, id and variable headers. Version and data
// offset stay this file's own, since they depend on the format being written.
void FSEQFile::copyHeaderFrom(const FSEQFile& other) {
    m_seqNumPeriods = other.m_seqNumPeriods;
    m_seqChannelCount = other.m_seqChannelCount;
    m_seqStepTime = other.m_seqStepTime;
    if (&other != this) {
        m_variableHeaders = other.m_variableHeaders;
    }
    m_seqId = other.m_seqId;
    if (other.m_seqVersionMajor >= 2) {
        if (auto* v2 = dynamic_cast<const V2FSEQFile*>(&other)) {
            for (const auto& [first, count] : v2->m_sparseRanges) {
                // A sparse file's ranges can reach past its channel count, so the count is raised
                // to the highest range end: a count of 500 with a range of 500 channels from 1000
                // becomes 1500. The sum is formed in 64 bits so that it cannot wrap.
                uint64_t end = static_cast<uint64_t>(first) + count;
                if (end > m_seqChannelCount) {
                    m_seqChannelCount = static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
                }
            }
        }
    }
}

void FSEQFile::finalize() {
    m_fileStream->flush();
}

void FSEQFile::dumpCommonInfo(const char* p) {
    LOG_DEBUG("%sSequence File Information", p);
    LOG_DEBUG("%sseqFilename           : %s", p, m_seqFilename.c_str());
    LOG_DEBUG("%sseqVersion            : %d.%d", p, m_seqVersionMajor, m_seqVersionMinor);
    LOG_DEBUG("%sseqChanDataOffset     : %d", p, static_cast<int>(m_seqChanDataOffset));
    LOG_DEBUG("%sseqChannelCount       : %d", p, static_cast<int>(m_seqChannelCount));
    LOG_DEBUG("%sseqNumPeriods         : %d", p, static_cast<int>(m_seqNumPeriods));
    LOG_DEBUG("%sseqStepTime           : %dms", p, static_cast<int>(m_seqStepTime));
}

void FSEQFile::dumpInfo(bool indent) {
    dumpCommonInfo(indent ? "    " : "");
}

// Each record is a 16-bit length that counts its own 4-byte prefix, a two-character code, then the
// data. A record that does not fit ends the parse, and those read before it are kept.
void FSEQFile::parseVariableHeaders(const std::vector<uint8_t>& header, uint64_t start) {
    const uint64_t length = header.size();
    // Extended data of a sound file lies in separate pieces of the file, so
    // all of it together never exceeds the file. Headers that claim more
    // (each pointing at the whole file, say) are cut to what is left, so
    // that a small file never makes opening it hold more than its bytes.
    uint64_t extendedLeft = m_fileSize;
    uint64_t p = start;
    // The strict comparison leaves a tail of 4 bytes or fewer unread, so short padding at the end
    // is not taken for a record.
    while (p + 4 < length) {
        VariableHeader vh;
        uint32_t len = readU16(&header[p]);
        vh.code[0] = static_cast<char>(header[p + 2]);
        vh.code[1] = static_cast<char>(header[p + 3]);
        // Lengths 0 to 4 carry no data. Advancing by the prefix size, not by len, keeps the loop
        // moving when the length is 0.
        if (len <= 4) {
            LOG_INFO("VariableHeader has 0 length data: %c%c", vh.code[0], vh.code[1]);
            m_variableHeaders.push_back(std::move(vh));
            p += 4;
            continue;
        }
        // An 'ED' record points to data elsewhere in the file and takes 18 bytes: the prefix, the
        // real code at 4, a 64-bit offset at 6 and a 32-bit length at 14. The parse advances by 18
        // whatever len says.
        if (vh.code[0] == 'E' && vh.code[1] == 'D') {
            if (p + 18 > length) {
                LOG_ERROR("VariableHeader 'ED' is truncated, %d bytes remain but 14 needed",
                          static_cast<int>(length - p - 4));
                return;
            }
            vh.code[0] = static_cast<char>(header[p + 4]);
            vh.code[1] = static_cast<char>(header[p + 5]);
            vh.extendedData = true;
            uint64_t offset = readU64(&header[p + 6]);
            uint32_t dataLength = readU32(&header[p + 14]);
            // A bad offset still keeps the header, with empty data. The check also protects the
            // subtraction m_fileSize - offset in readExtendedData from wrapping.
            if (offset >= m_fileSize) {
                LOG_ERROR("VariableHeader '%c%c' extended data offset %llu is past the end of the "
                          "file",
                          vh.code[0], vh.code[1], static_cast<unsigned long long>(offset));
            } else {
                vh.data = readExtendedData(vh, offset, dataLength, extendedLeft);
            }
            m_variableHeaders.push_back(std::move(vh));
            p += 18;
            continue;
        }
        if (p + len > length) {
            LOG_ERROR("VariableHeader '%c%c' has out of bounds data length: %d bytes, max length: "
                      "%d bytes",
                      vh.code[0], vh.code[1], static_cast<int>(p + len + 4),
                      static_cast<int>(length));
            return;
        }
        // Only logged: the data is stored as it is, so code using the text must not count on a
        // terminator.
        if (isTextCode(vh.code) && header[p + len - 1] != 0) {
            LOG_ERROR("VariableHeader %c%c data is not NULL terminated!", vh.code[0], vh.code[1]);
        }
        if (!isKnownCode(vh.code)) {
            LOG_DEBUG("Unrecognized VariableHeader code: %c%c, length: %d bytes", vh.code[0],
                      vh.code[1], static_cast<int>(len - 4));
        }
        // A length of 10 gives 6 data bytes from p + 4, and the next record starts at p + 10.
        vh.data.assign(header.begin() + static_cast<ptrdiff_t>(p + 4),
                       header.begin() + static_cast<ptrdiff_t>(p + len));
        LOG_DEBUG("Read VariableHeader: %c%c, length: %d bytes", vh.code[0], vh.code[1],
                  static_cast<int>(len - 4));
        m_variableHeaders.push_back(std::move(vh));
        p += len;
    }
}

// Writes the record layout that parseVariableHeaders reads. The caller must have sized the buffer
// for 4 bytes plus the data from pos on, and the data may be at most 65531 bytes for the length to
// fit its 16 bits.
uint64_t FSEQFile::putInlineVariableHeader(std::vector<uint8_t>& header, uint64_t pos,
                                           const VariableHeader& vh) {
    writeU16(&header[pos], static_cast<uint16_t>(vh.data.size() + 4));
    header[pos + 2] = static_cast<uint8_t>(vh.code[0]);
    header[pos + 3] = static_cast<uint8_t>(vh.code[1]);
    // With no data, pos + 4 may be the end of the buffer, where indexing is not allowed.
    if (!vh.data.empty()) {
        std::memcpy(&header[pos + 4], vh.data.data(), vh.data.size());
    }
    return pos + vh.data.size() + 4;
}

// m_seqChanDataOffset must be set beforehand. A mismatch is logged but does not stop the write,
// and the whole buffer goes out, including any bytes after end.
void FSEQFile::writeFinishedHeader(const std::vector<uint8_t>& header, uint64_t end,
                                   const char* setupMessage) {
    if (roundTo4(end) != m_seqChanDataOffset) {
        LOG_ERROR("Final write position (%d, roundTo4 = %d) does not match channel data offset "
                  "(%d)! This means the header size failed to compute an accurate buffer size.",
                  static_cast<int>(end), static_cast<int>(roundTo4(end)),
                  static_cast<int>(m_seqChanDataOffset));
    }
    write(header.data(), header.size());
    LOG_DEBUG("%s", setupMessage);
    dumpInfo(true);
}

std::vector<uint8_t> FSEQFile::readExtendedData(const VariableHeader& vh, uint64_t offset,
                                                uint32_t length, uint64_t& left) {
    // Requires offset < m_fileSize. In a file of 1000 bytes, offset 900 and length 500 want 100
    // bytes; if left is 60, at most 60 are read.
    const uint64_t wanted = std::min<uint64_t>(length, m_fileSize - offset);
    if (wanted > left) {
        LOG_ERROR("VariableHeader '%c%c' extended data of %llu bytes exceeds the %llu bytes of the "
                  "file not taken by earlier extended headers, keeping %llu bytes",
                  vh.code[0], vh.code[1], static_cast<unsigned long long>(wanted),
                  static_cast<unsigned long long>(left), static_cast<unsigned long long>(left));
    }
    std::vector<uint8_t> data = readAt(offset, std::min(wanted, left));
    // Deducts what was really read, so a short read does not use up the allowance of later
    // headers.
    left -= data.size();
    return data;
}

std::vector<uint8_t> FSEQFile::readAt(uint64_t offset, uint64_t length) {
    std::vector<uint8_t> data;
    uint64_t saved = m_fileStream->tell();
    if (m_fileStream->seek(offset)) {
        data.resize(length);
        data.resize(m_fileStream->read(data.data(), data.size()));
    }
    m_fileStream->seek(saved);
    return data;
}

uint64_t FSEQFile::write(const void* data, uint64_t length) {
    if (m_fileStream->isOpen()) {
        return m_fileStream->write(data, length);
    }
    if (length == 0) {
        return 0;
    }
    if (m_memoryPos + length > m_memoryImage.size()) {
        m_memoryImage.resize(m_memoryPos + length, 0);
    }
    std::memcpy(m_memoryImage.data() + m_memoryPos, data, length);
    m_memoryPos += length;
    return length;
}

void FSEQFile::seek(uint64_t position) {
    if (m_fileStream->isOpen()) {
        m_fileStream->seek(position);
    } else {
        m_memoryPos = position;
    }
}

uint64_t FSEQFile::tell() {
    return m_fileStream->isOpen() ? m_fileStream->tell() : m_memoryPos;
}

bool FSEQFile::close() {
    const bool closed = m_fileStream->close();
    // A block lost while writing leaves a stream that wrote without error.
    return closed && !m_writeFailed;
}

int FSEQFile::writeErrorNumber() const {
    return m_fileStream->errorNumber();
}

bool FSEQFile::hasWriteError() const {
    return m_writeFailed || m_fileStream->hadError();
}

// Being noexcept, it has to catch everything: an exception that got out would end the program. The
// flag is set and not cleared by later steps that succeed, so one failure marks the whole file.
bool FSEQFile::guardWriting(const char* step, const std::function<void()>& work) noexcept {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("Error writing FSEQ file (%s) while %s: %s", m_seqFilename.c_str(), step,
                  e.what());
    } catch (...) {
        LOG_ERROR("Error writing FSEQ file (%s) while %s", m_seqFilename.c_str(), step);
    }
    m_writeFailed = true;
    return false;
}
