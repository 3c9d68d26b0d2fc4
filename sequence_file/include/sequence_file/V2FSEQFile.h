#pragma once

#include "sequence_file/FSEQFile.h"

#include <memory>
#include <optional>
#include <utility>

class V2Handler;
namespace sequence_file::detail {
struct HandlerOptions;
} // namespace sequence_file::detail

// Version 2 (and the read-only ESEQ variant): channel data handled by a
// compression handler that the file owns.
class V2FSEQFile : public FSEQFile {
  public:
    // Writing constructor (version 2.0); the handler is made for the type.
    V2FSEQFile(const std::string& filename, CompressionType type, int level);
    // Writing constructor onto an open stream.
    V2FSEQFile(const std::string& filename, sequence_file::detail::FileStream stream,
               CompressionType type, int level);
    // Reading constructor, used by openFSEQFile for major version 2 and ESEQ.
    V2FSEQFile(const std::string& filename, sequence_file::detail::FileStream stream,
               const std::vector<uint8_t>& header);
    ~V2FSEQFile() override;

    void prepareRead(const ChannelRangeList& ranges, uint32_t startFrame = 0) override;
    std::unique_ptr<FrameData> getFrame(uint32_t frame) override;
    void setMinorVersion(uint8_t minor) override;
    bool writeHeader() override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    uint8_t* frameSlot(uint32_t frame) override;
    void finalize() override;
    void dumpInfo(bool indent = false) override;
    uint32_t getMaxChannel() const override;
    std::optional<uint64_t> knownSize() const override;

    CompressionType m_compressionType = CompressionType::none;
    int32_t m_compressionLevel = -99;
    ChannelRangeList m_sparseRanges;
    ChannelRangeList m_readRanges;

  private:
    std::unique_ptr<sequence_file::detail::StoredFrames> storedFrames() const override;
    uint32_t addStoredFrames(
        uint32_t first, uint32_t count,
        const std::shared_ptr<const sequence_file::detail::StoredFrames>& frames) override;
    friend class sequence_file::detail::HandlerFile;
    friend class sequence_file::detail::FileInternals;

    // Block index: (first frame, file offset) per block; a read file ends it
    // with a sentinel (frame count + 2, end of the channel data).
    std::vector<std::pair<uint32_t, uint64_t>> m_frameOffsets;
    uint32_t m_frameDataSize = 0;
    bool m_allowExtendedBlocks = false;
    std::unique_ptr<V2Handler> m_handler;

    // Remakes the file's handler to plan by options; only before any frame
    // is read or written (the one made with the file is unused).
    void useHandlerOptions(const sequence_file::detail::HandlerOptions& options);
    void createHandler(const sequence_file::detail::HandlerOptions& options);
    bool storeHeader();
    uint64_t parseBlockTable(const std::vector<uint8_t>& header);
    uint64_t parseSparseRanges(const std::vector<uint8_t>& header, uint64_t pos);
    void applyExtendedSparseRanges();
    void mergeSparseRanges();
};
