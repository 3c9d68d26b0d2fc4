/*
 * Produces sequence files whose contents can be computed again, and reads them back.
 * channelValue() defines the value of a channel in a frame, expectedFrame() lays out a whole frame
 * from it, and write() passes such frames to the library's writer or, for ESEQ, to writeEseq().
 * readFrame() returns as many channels as getMaxChannel() tells, which need not be Spec::channels,
 * so a comparison with expectedFrame() has to allow for the two lengths.
 */
#include "SequenceFixture.h"

#include "ByteBuilder.h"
#include "sequence_file/V2FSEQFile.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

uint8_t SequenceFixture::channelValue(uint32_t frame, uint32_t channel) {
    // Not periodic in 256 channels, never 0 for a stored channel.
    uint32_t v = frame * 131u + channel * 7u + (channel >> 8) * 29u;
    // The remainder is 0 to 254, so adding 1 gives 1 to 255. For frame 0 and channel 256 the sum
    // is 1792 + 29 = 1821, the remainder 36 and the value 37.
    return static_cast<uint8_t>(v % 255u + 1u);
}

std::vector<uint8_t> SequenceFixture::expectedFrame(const Spec& spec, uint32_t frame) {
    std::vector<uint8_t> out(spec.channels, 0);
    ChannelRangeList stored = spec.stored;
    if (stored.empty()) {
        stored = {{0, spec.channels}};
    }
    for (const auto& [first, count] : stored) {
        // The second condition cuts off a range that reaches past the channel space, which would
        // otherwise write beyond the vector.
        for (uint32_t c = first; c < first + count && c < spec.channels; ++c) {
            out[c] = channelValue(frame, c);
        }
    }
    return out;
}

void SequenceFixture::write(const std::filesystem::path& path, const Spec& spec) {
    if (spec.eseq) {
        writeEseq(path, spec);
        return;
    }
    auto file = FSEQFile::createFSEQFile(path.string(), spec.major, CompressionType::none);
    if (!file) {
        throw std::runtime_error("library refused to create " + path.string());
    }
    file->setMinorVersion(static_cast<uint8_t>(spec.minor));
    // The cast gives null for a file that is not version 2, and its ranges and identifier are then
    // left out. All fields must be set before writeHeader() puts them in the file.
    if (auto* v2 = dynamic_cast<V2FSEQFile*>(file.get())) {
        v2->m_sparseRanges = spec.stored;
        v2->m_seqId = spec.id;
    }
    file->m_seqChannelCount = spec.channels;
    file->m_seqNumPeriods = spec.frames;
    file->m_seqStepTime = spec.stepTime;
    if (!spec.mediaFile.empty()) {
        VariableHeader mf;
        mf.code[0] = 'm';
        mf.code[1] = 'f';
        mf.data.assign(spec.mediaFile.begin(), spec.mediaFile.end());
        // The media name is stored with a closing zero byte.
        mf.data.push_back(0);
        file->m_variableHeaders.push_back(mf);
    }
    file->m_variableHeaders.insert(file->m_variableHeaders.end(), spec.extraHeaders.begin(),
                                   spec.extraHeaders.end());
    if (!file->writeHeader()) {
        throw std::runtime_error("library refused the header of " + path.string());
    }
    for (uint32_t f = 0; f < spec.frames; ++f) {
        // The writer takes each sparse range from its own position.
        file->addFrame(f, expectedFrame(spec, f).data());
    }
    file->finalize();
    if (!file->close()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void SequenceFixture::writeEseq(const std::filesystem::path& path, const Spec& spec) {
    if (spec.stored.size() != 1) {
        throw std::logic_error("an ESEQ file stores exactly one range");
    }
    const auto [first, count] = spec.stored.front();
    ByteBuilder b;
    // The start channel is written counting from 1, so a range that begins at 0 is stored as 1.
    b.text("ESEQ").fill(4).u32(count).u32(first + 1).u32(count);
    for (uint32_t f = 0; f < spec.frames; ++f) {
        auto frame = expectedFrame(spec, f);
        // Only the stored slice goes into the file. The range must lie within Spec::channels, as
        // the iterators point into a frame of that length.
        b.bytes(std::vector<uint8_t>(frame.begin() + first, frame.begin() + first + count));
    }
    b.writeTo(path);
}

std::unique_ptr<FSEQFile> SequenceFixture::open(const std::filesystem::path& path) {
    return FSEQFile::openFSEQFile(path.string());
}

std::vector<uint8_t> SequenceFixture::readFrame(FSEQFile& file, uint32_t frame) {
    std::vector<uint8_t> out(file.getMaxChannel(), 0);
    auto data = file.getFrame(frame);
    if (!data || !data->readFrame(out.data(), static_cast<uint32_t>(out.size()))) {
        throw std::runtime_error("cannot read frame " + std::to_string(frame));
    }
    return out;
}

std::vector<uint8_t> SequenceFixture::fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
