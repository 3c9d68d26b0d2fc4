#pragma once

#include "sequence_file/ChannelRange.h"
#include "sequence_file/CompressionType.h"
#include "sequence_file/VariableHeader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class UncompressedFrameData;
// Internal to the library; the installed headers only name them.
namespace sequence_file::detail {
class FileStream;
class FrameDamage;
class StoredFrames;
class HandlerFile;
class FileInternals;
class FileFastPath;
} // namespace sequence_file::detail

// One sequence file being read or written, whatever its version. Made only by
// the factories; the caller owns it. It owns its stream (and, for version 2,
// its compression handler).
class FSEQFile {
  public:
    // One frame's channel data as handed out by getFrame; owned by the caller.
    class FrameData {
      public:
        explicit FrameData(uint32_t f) : frame(f) {}
        virtual ~FrameData();
        // Copies the channels of each range to buffer[first channel], clipped at maxChannels.
        virtual bool readFrame(uint8_t* buffer, uint32_t maxChannels) = 0;
        virtual uint8_t* getData() = 0;
        virtual uint32_t getSize() = 0;

        uint32_t frame;
    };

    static std::unique_ptr<FSEQFile> openFSEQFile(const std::string& filename);
    // "-memory-" makes a file that is written into memoryImage() instead of a stream.
    static std::unique_ptr<FSEQFile> createFSEQFile(const std::string& filename, int version,
                                                    CompressionType type = CompressionType::zstd,
                                                    int level = -99);
    // Writes into a stream that is already open; filename is the name the
    // file is known by in messages.
    static std::unique_ptr<FSEQFile> createFSEQFile(sequence_file::detail::FileStream stream,
                                                    const std::string& filename, int version,
                                                    CompressionType type = CompressionType::zstd,
                                                    int level = -99);

    FSEQFile(const FSEQFile&) = delete;
    FSEQFile& operator=(const FSEQFile&) = delete;
    virtual ~FSEQFile();

    virtual void setUsageHint(int hint);
    virtual void prepareRead(const ChannelRangeList& ranges, uint32_t startFrame = 0) = 0;
    virtual std::unique_ptr<FrameData> getFrame(uint32_t frame) = 0;
    // getFrame and readFrame in one: the frame's channels land in buffer as
    // readFrame puts them. When the read ranges are one range from channel
    // 0 that fits maxChannels, the frame is read or decoded straight into
    // buffer instead of into a buffer of its own first. clearAll zero-fills
    // whatever of buffer[0, maxChannels) the frame does not cover, for a
    // buffer that holds no earlier frame.
    bool readFrameInto(uint32_t frame, uint8_t* buffer, uint32_t maxChannels,
                       bool clearAll = false);
    virtual void setMinorVersion(uint8_t minor);
    virtual void copyHeaderFrom(const FSEQFile& other);
    // False when the header cannot be stored in a valid file (logged).
    virtual bool writeHeader() = 0;
    virtual void addFrame(uint32_t frame, const uint8_t* data) = 0;
    // Room for one frame of m_seqChannelCount bytes, valid until the next
    // call on the file: a frame filled in there and then handed to addFrame
    // is stored without being copied. Null when the file has no such room.
    virtual uint8_t* frameSlot(uint32_t frame);
    virtual void finalize();
    virtual void dumpInfo(bool indent = false);
    virtual uint32_t getMaxChannel() const = 0;

    // I/O on the stream, or on the memory image when no stream is open.
    uint64_t write(const void* data, uint64_t length);
    void seek(uint64_t position);
    uint64_t tell();

    // Flushes and closes the stream; false when any write, the flush or the
    // close failed. Writers call it to learn whether the file is complete.
    bool close();
    bool hasWriteError() const;
    // What the system said of the first write, flush or close of the file
    // that failed (an errno value: ENOSPC for a full disk), also after
    // close(); 0 when it said nothing.
    int writeErrorNumber() const;
    // Marks the file as not written completely (a block that could not be
    // compressed or described), so that close() reports it.
    void markWriteFailed() { m_writeFailed = true; }
    const std::vector<uint8_t>& memoryImage() const { return m_memoryImage; }
    // Size of the file when it was opened for reading; 0 for a new file.
    uint64_t fileSize() const { return m_fileSize; }
    // Where the frames begin: the header's length, once read or written.
    uint64_t channelDataOffset() const { return m_seqChanDataOffset; }
    // The size the finished file will have, when its header fixes it
    // (uncompressed frames); none for compressed frames.
    virtual std::optional<uint64_t> knownSize() const;

    std::string m_seqFilename;
    uint64_t m_seqId = 0;
    uint32_t m_seqNumPeriods = 0;
    uint32_t m_seqChannelCount = 0;
    uint32_t m_seqStepTime = 50;
    int32_t m_seqVersionMajor = 0;
    int32_t m_seqVersionMinor = 0;
    int32_t m_usageHint = 0;
    std::vector<VariableHeader> m_variableHeaders;

  private:
    // What follows is the two file classes' common ground (they are friends
    // rather than heirs of it, so that a class derived from either outside
    // the library reaches none of it) and the converter's fast paths, reached
    // through sequence_file::detail::FileFastPath (their types are not
    // installed).
    friend class V1FSEQFile;
    friend class V2FSEQFile;

    // Frames that cannot be read whole are added to damage instead of being
    // logged one by one, for a reader that reports damage itself; null (the
    // default) logs them. Set before the frames are read.
    void setDamageReport(std::shared_ptr<sequence_file::detail::FrameDamage> damage);
    const std::shared_ptr<sequence_file::detail::FrameDamage>& damageReport() const {
        return m_damage;
    }
    // The frames as stored, for a writer to read on threads of its own.
    // Only for an uncompressed dense file whose read ranges are its whole
    // frame, where the platform lets threads share the file; else null.
    virtual std::unique_ptr<sequence_file::detail::StoredFrames> storedFrames() const;
    // Takes frames [first, first + count) of m_seqChannelCount bytes from
    // frames, to be read there on the threads that compress them, or copied
    // within the kernel by an uncompressed writer, instead of being handed
    // over one by one; returns how many it took, from first on (0: the
    // caller hands them over itself).
    virtual uint32_t
    addStoredFrames(uint32_t first, uint32_t count,
                    const std::shared_ptr<const sequence_file::detail::StoredFrames>& frames);

    // Writing constructor: creates (truncates) the file, or prepares a memory image.
    explicit FSEQFile(const std::string& filename);
    // Writing constructor onto an open stream.
    FSEQFile(const std::string& filename, sequence_file::detail::FileStream stream);
    // Reading constructor: the common header parse.
    FSEQFile(const std::string& filename, sequence_file::detail::FileStream stream,
             const std::vector<uint8_t>& header);

    // Parses variable headers from start up to the end of the header buffer.
    void parseVariableHeaders(const std::vector<uint8_t>& header, uint64_t start);
    void dumpCommonInfo(const char* prefix);
    // Puts one variable header, inline, at pos of a header buffer; returns
    // the position after it.
    static uint64_t putInlineVariableHeader(std::vector<uint8_t>& header, uint64_t pos,
                                            const VariableHeader& vh);
    // Writes a finished header buffer whose variable headers ended at end,
    // reporting when that disagrees with the computed header length.
    void writeFinishedHeader(const std::vector<uint8_t>& header, uint64_t end,
                             const char* setupMessage);
    // writeHeader of either version: checks the order of the calls, stores
    // the header with store under the writing guard, and reserves the room
    // of a file whose size is then known.
    bool writeHeaderWith(const std::function<bool()>& store);
    // The data of an extended header, at most the left bytes that earlier
    // extended headers did not take; left shrinks by what was read.
    std::vector<uint8_t> readExtendedData(const VariableHeader& vh, uint64_t offset,
                                          uint32_t length, uint64_t& left);
    // Reads up to length bytes at offset without disturbing the stream position.
    std::vector<uint8_t> readAt(uint64_t offset, uint64_t length);
    // The frame data getFrame hands out: in the buffer of readFrameInto when
    // it can take the frame as it is, else in a zero-filled buffer of its own.
    // A reader that writes every byte, or calls clearFrom, may ask for the
    // borrowed buffer to be left unfilled (zeroFill false): writing a frame
    // of zeros first would cost as much as reading it.
    std::unique_ptr<UncompressedFrameData> makeFrameData(uint32_t frame, uint32_t size,
                                                         const ChannelRangeList& ranges,
                                                         bool zeroFill = true) const;
    // The ranges read are the whole frame, from channel 0 to its end.
    bool readsWholeFrames(const ChannelRangeList& readRanges) const;
    // Runs one writing step; an exception from it (an allocation that failed)
    // fails the file instead of leaving the library. False when it threw.
    bool guardWriting(const char* step, const std::function<void()>& work) noexcept;
    // An uncompressed writer's addStoredFrames: the frames go from file to
    // file within the kernel where it copies between the two.
    uint32_t copyStoredFrames(uint32_t first, uint32_t count,
                              const sequence_file::detail::StoredFrames& frames);

    // The order of the calls: a file opened for reading is read, a file
    // created for writing gets its header once, then frames 0, 1, 2, ...
    // up to its frame count, then is finished once. A call out of that
    // order is logged, stores nothing and fails a file being written; these
    // say whether the call may go on.
    bool mayRead();
    bool mayWriteHeader();
    bool mayAddFrame(uint32_t frame, const void* data);
    bool mayFinalize();
    // The frame frameSlot and addStoredFrames may take (no log line: null
    // or 0 is the answer); room lent past the last frame is never stored.
    bool isNextFrame(uint32_t frame) const;
    // count frames from the next one on were stored.
    void framesAdded(uint32_t count) { m_nextFrame += count; }
    // addStoredFrames of either version: frames from the next one on, no
    // more than the header counts, taken by take(count) under the writing
    // guard, which returns how many it took.
    uint32_t takeStoredFrames(uint32_t first, uint32_t count,
                              const std::function<uint32_t(uint32_t)>& take);

    uint64_t m_fileSize = 0;
    uint64_t m_seqChanDataOffset = 0;
    // Never null: a stream that is not open when the file has none.
    std::unique_ptr<sequence_file::detail::FileStream> m_fileStream;
    bool m_writeFailed = false;
    std::shared_ptr<sequence_file::detail::FrameDamage> m_damage;

    // The handlers reach the file's private state through HandlerFile alone;
    // FileInternals is the tests' view of it (tests/support).
    friend class sequence_file::detail::HandlerFile;
    friend class sequence_file::detail::FileInternals;
    friend class sequence_file::detail::FileFastPath;

    std::vector<uint8_t> m_memoryImage;
    uint64_t m_memoryPos = 0;

    enum class Stage : uint8_t { reading, created, header, finished };
    Stage m_stage = Stage::created;
    uint32_t m_nextFrame = 0;

    // Set for the length of one readFrameInto.
    uint8_t* m_frameTarget = nullptr;
    uint32_t m_frameTargetSize = 0;
};
