// Writes a small file of each kind through the public classes, reads it
// back and checks what it reads; prints "ok" and ends with 0 when all of it
// holds. Usage: library_consumer FOLDER
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sequence_file/ChannelRange.h>
#include <sequence_file/CompressionType.h>
#include <sequence_file/FSEQFile.h>
#include <sequence_file/UncompressedFrameData.h>
#include <sequence_file/V1FSEQFile.h>
#include <sequence_file/V2FSEQFile.h>
#include <sequence_file/VariableHeader.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChannels = 6;
constexpr uint32_t kFrames = 4;

bool fail(const std::string& what) {
    std::fprintf(stderr, "library_consumer: %s\n", what.c_str());
    return false;
}

std::vector<uint8_t> frameBytes(uint32_t frame) {
    std::vector<uint8_t> bytes(kChannels);
    for (uint32_t c = 0; c < kChannels; ++c) {
        bytes[c] = static_cast<uint8_t>(frame * 16 + c);
    }
    return bytes;
}

bool writeFile(FSEQFile& file) {
    file.setMinorVersion(2);
    file.m_seqChannelCount = kChannels;
    file.m_seqNumPeriods = kFrames;
    file.m_seqStepTime = 25;
    VariableHeader title;
    title.code[0] = 'm';
    title.code[1] = 'f';
    title.data = {'s', 'h', 'o', 'w', 0};
    title.extendedData = false;
    file.m_variableHeaders = {title};
    // Dense: a sparse file delivers its stored ranges whatever is asked.
    if (auto* v2 = dynamic_cast<V2FSEQFile*>(&file)) {
        v2->m_sparseRanges = ChannelRangeList{};
    }
    if (!file.writeHeader()) {
        return fail(file.m_seqFilename + ": header not written");
    }
    const std::optional<uint64_t> size = file.knownSize();
    for (uint32_t i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> bytes = frameBytes(i);
        uint8_t* slot = file.frameSlot(i);
        if (slot) {
            std::copy(bytes.begin(), bytes.end(), slot);
        }
        file.addFrame(i, slot ? slot : bytes.data());
    }
    file.finalize();
    file.dumpInfo(true);
    if (file.hasWriteError() || file.writeErrorNumber() != 0 || !file.close()) {
        return fail(file.m_seqFilename + ": not written");
    }
    // Known for uncompressed frames only, and then the finished size.
    const bool memory = file.m_seqFilename == "-memory-";
    const auto* v2 = dynamic_cast<const V2FSEQFile*>(&file);
    if (size.has_value() != (!v2 || v2->m_compressionType == CompressionType::none) ||
        (size && *size != (memory ? file.memoryImage().size()
                                  : std::filesystem::file_size(file.m_seqFilename)))) {
        return fail(file.m_seqFilename + ": known size differs");
    }
    return true;
}

bool readBack(const std::string& path, int major, CompressionType type) {
    std::unique_ptr<FSEQFile> file = FSEQFile::openFSEQFile(path);
    if (!file) {
        return fail(path + ": not readable");
    }
    if (file->m_seqVersionMajor != major || file->m_seqVersionMinor < 0 ||
        file->m_seqNumPeriods != kFrames || file->m_seqChannelCount != kChannels ||
        file->m_seqStepTime != 25 || file->m_seqId == 0 || file->getMaxChannel() != kChannels ||
        file->m_variableHeaders.empty() || file->m_usageHint != 0 || file->fileSize() == 0 ||
        file->channelDataOffset() == 0) {
        return fail(path + ": header fields differ");
    }
    if (auto* v2 = dynamic_cast<V2FSEQFile*>(file.get())) {
        if (v2->m_compressionType != type || !v2->m_sparseRanges.empty() ||
            v2->m_compressionLevel == 0 || compressionTypeName(type)[0] == '\0') {
            return fail(path + ": version-2 fields differ");
        }
    } else if (!dynamic_cast<V1FSEQFile*>(file.get())) {
        return fail(path + ": neither version");
    }
    file->setUsageHint(1);
    file->prepareRead(ChannelRangeList{ChannelRange{1, 3}}, 0);
    std::vector<uint8_t> channels(kChannels, 0);
    for (uint32_t i = 0; i < kFrames; ++i) {
        std::unique_ptr<FSEQFile::FrameData> data = file->getFrame(i);
        const std::vector<uint8_t> want = frameBytes(i);
        if (!data || data->frame != i || data->getSize() != 3 || !data->getData() ||
            !data->readFrame(channels.data(), kChannels) ||
            !std::equal(want.begin() + 1, want.begin() + 4, channels.begin() + 1)) {
            return fail(path + ": frame " + std::to_string(i) + " differs");
        }
        auto* plain = dynamic_cast<UncompressedFrameData*>(data.get());
        if (!plain || plain->m_size != 3 || plain->m_ranges.size() != 1 || !plain->m_data) {
            return fail(path + ": frame data differs");
        }
    }
    file->prepareRead({{0, kChannels}}, 0);
    std::vector<uint8_t> whole(kChannels);
    if (!file->readFrameInto(kFrames - 1, whole.data(), kChannels, true) ||
        whole != frameBytes(kFrames - 1) || file->getFrame(kFrames) != nullptr) {
        return fail(path + ": last frame differs");
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    struct Kind {
        const char* name;
        int version;
        CompressionType type;
    };
    const Kind kinds[] = {{"v1.fseq", 1, CompressionType::none},
                          {"none.fseq", 2, CompressionType::none},
                          {"zstd.fseq", 2, CompressionType::zstd},
                          {"zlib.fseq", 2, CompressionType::zlib}};
    for (const Kind& k : kinds) {
        const std::string path = folder + "/" + k.name;
        std::unique_ptr<FSEQFile> file = FSEQFile::createFSEQFile(path, k.version, k.type, -99);
        if (!file || !writeFile(*file) || !readBack(path, k.version, k.type)) {
            return 1;
        }
    }
    // The classes themselves, as the factories make them.
    V1FSEQFile v1(folder + "/direct-v1.fseq");
    V2FSEQFile v2(folder + "/direct-v2.fseq", CompressionType::zstd, 3);
    std::unique_ptr<FSEQFile> memory =
        FSEQFile::createFSEQFile("-memory-", 2, CompressionType::none);
    if (!memory || !writeFile(v1) || !writeFile(v2) || !writeFile(*memory) ||
        !readBack(folder + "/direct-v1.fseq", 1, CompressionType::none) ||
        !readBack(folder + "/direct-v2.fseq", 2, CompressionType::zstd)) {
        return 1;
    }
    v2.copyHeaderFrom(v1);
    UncompressedFrameData data(0, 2, {{4, 2}});
    std::vector<uint8_t> buffer(kChannels, 7);
    if (!data.readFrame(buffer.data(), kChannels) || buffer[4] != 0 || buffer[3] != 7 ||
        v1.m_readRanges.size() > 1 || v2.m_readRanges.size() > 1) {
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
