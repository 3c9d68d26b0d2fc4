#pragma once

#include "handlers/FrameLayout.h"
#include "handlers/HandlerFile.h"
#include "handlers/HandlerOptions.h"
#include "sequence_file/FSEQFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class V2FSEQFile;
class UncompressedFrameData;

// The treatment of a version-2 file's channel data for one compression type.
// Created with its file and deleted by it; never owns the file. How frames
// are stored and handed out is the file's frame layout, which it shares with
// the compressed handlers' block writer and reader.
class V2Handler : protected sequence_file::detail::FrameLayout {
  public:
    V2Handler(V2FSEQFile* file, const sequence_file::detail::HandlerOptions& options);
    V2Handler(const V2Handler&) = delete;
    V2Handler& operator=(const V2Handler&) = delete;
    virtual ~V2Handler();

    virtual uint8_t getCompressionType() = 0;
    virtual std::unique_ptr<FSEQFile::FrameData> getFrame(uint32_t frame) = 0;
    // getFrame, after the options' hook run before each frame read.
    std::unique_ptr<FSEQFile::FrameData> readFrame(uint32_t frame);
    virtual uint32_t computeMaxBlocks(int maxBlocks = 255);
    virtual void addFrame(uint32_t frame, const uint8_t* data) = 0;
    // Room for one whole frame (channelCount bytes) that a writer may fill
    // and then hand to addFrame, which then need not copy it; null when the
    // handler has none.
    virtual uint8_t* frameSlot(uint32_t frame);
    // FSEQFile::addStoredFrames; the handler that keeps none takes none.
    virtual uint32_t
    addStoredFrames(uint32_t first, uint32_t count,
                    const std::shared_ptr<const sequence_file::detail::StoredFrames>& frames);
    virtual std::string getCompressionName() = 0;
    virtual void prepareRead(uint32_t startFrame);
    // Appends the data of extended variable headers and patches their offsets.
    virtual void finalize();

    sequence_file::detail::HandlerFile m_file;
    uint64_t m_chanDataOffset;
    std::vector<uint64_t> m_extendedDataOffsets;

  private:
    const std::function<void(uint32_t frame)> m_beforeFrameRead;
};
