#include "handlers/V2Handler.h"

#include "ByteOrder.h"
#include "sequence_file/UncompressedFrameData.h"

using sequence_file::detail::FrameLayout;
using sequence_file::detail::HandlerFile;
using sequence_file::detail::HandlerOptions;
using sequence_file::detail::StoredFrames;
using sequence_file::detail::writeU64;

V2Handler::V2Handler(V2FSEQFile* file, const HandlerOptions& options)
    : FrameLayout(HandlerFile(file)), m_file(file),
      m_chanDataOffset(m_file ? m_file.channelDataOffset() : 0),
      m_beforeFrameRead(options.beforeFrameRead) {}

V2Handler::~V2Handler() = default;

std::unique_ptr<FSEQFile::FrameData> V2Handler::readFrame(uint32_t frame) {
    if (m_beforeFrameRead) {
        m_beforeFrameRead(frame);
    }
    return getFrame(frame);
}

uint32_t V2Handler::computeMaxBlocks(int) {
    return 0;
}

void V2Handler::prepareRead(uint32_t) {}

uint8_t* V2Handler::frameSlot(uint32_t) {
    return nullptr;
}

uint32_t V2Handler::addStoredFrames(uint32_t, uint32_t,
                                    const std::shared_ptr<const StoredFrames>&) {
    return 0;
}

void V2Handler::finalize() {
    if (m_file.variableHeaders().empty()) {
        return;
    }
    for (size_t i = 0; i < m_extendedDataOffsets.size(); ++i) {
        uint64_t field = m_extendedDataOffsets[i];
        // Entry i of the offsets belongs to header i; a zero marks a header with no offset field
        // to patch.
        if (field == 0 || i >= m_file.variableHeaders().size()) {
            continue;
        }
        const auto& data = m_file.variableHeaders()[i].data;
        uint64_t start = m_file.tell();
        m_file.write(data.data(), data.size());
        uint64_t end = m_file.tell();
        uint8_t offset[8];
        writeU64(offset, start);
        m_file.seek(field);
        m_file.write(offset, sizeof offset);
        // Goes back to the end of the appended data, since the next header's data is written from
        // the current position.
        m_file.seek(end);
    }
}
