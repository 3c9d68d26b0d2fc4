#pragma once

#include "sequence_file/FSEQFile.h"

// Version 1: uncompressed dense frames directly after a 28-byte fixed header
// and its variable headers.
class V1FSEQFile : public FSEQFile {
  public:
    // Writing constructor (version 1.0).
    explicit V1FSEQFile(const std::string& filename);
    // Writing constructor onto an open stream.
    V1FSEQFile(const std::string& filename, sequence_file::detail::FileStream stream);
    // Reading constructor, used by openFSEQFile for major version 1.
    V1FSEQFile(const std::string& filename, sequence_file::detail::FileStream stream,
               const std::vector<uint8_t>& header);
    ~V1FSEQFile() override;

    void prepareRead(const ChannelRangeList& ranges, uint32_t startFrame = 0) override;
    std::unique_ptr<FrameData> getFrame(uint32_t frame) override;
    bool writeHeader() override;
    void addFrame(uint32_t frame, const uint8_t* data) override;
    void finalize() override;
    uint32_t getMaxChannel() const override { return m_seqChannelCount; }

    ChannelRangeList m_readRanges;

  private:
    std::unique_ptr<sequence_file::detail::StoredFrames> storedFrames() const override;
    uint32_t addStoredFrames(
        uint32_t first, uint32_t count,
        const std::shared_ptr<const sequence_file::detail::StoredFrames>& frames) override;
    friend class sequence_file::detail::FileInternals;

    uint32_t m_frameDataSize = 0;

    bool storeHeader();
    // Reads the frame's channels into data; returns how many bytes from its
    // start hold what was read.
    uint64_t readStoredFrame(uint32_t frame, UncompressedFrameData& data);
};
