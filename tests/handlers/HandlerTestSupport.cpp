#include "HandlerTestSupport.h"

#include "sequence_file/ByteOrder.h"
#include "sequence_file/V2FSEQFile.h"
#include "sequence_file/handlers/V2ZLIBCompressionHandler.h"
#include "sequence_file/handlers/V2ZSTDCompressionHandler.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit CaptureSink(LogCapture& capture) : m_capture(capture) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        m_capture.add(std::string(msg.payload.data(), msg.payload.size()),
                      msg.level >= spdlog::level::err);
    }
    void flush_() override {}

  private:
    LogCapture& m_capture;
};

} // namespace

TempDir::TempDir() {
    static std::atomic<int> serial{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    m_path = std::filesystem::temp_directory_path() /
             ("handlers-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& name) const {
    return (m_path / name).string();
}

LogCapture::LogCapture() : m_previous(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<CaptureSink>(*this));
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(m_previous);
}

void LogCapture::add(const std::string& message, bool error) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
    m_errors += error ? 1 : 0;
}

size_t LogCapture::errors() const {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

size_t LogCapture::count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& m : messages()) {
        n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

uint8_t channelValue(uint32_t frame, uint32_t channel) {
    if (frame % 50 >= 45) {
        return 0;
    }
    if (channel % 64 < 8) {
        // A busy stretch: a cheap hash, so the data is not trivially compressible.
        uint32_t x = frame * 2654435761u ^ channel * 40503u;
        x ^= x >> 15;
        x *= 2246822519u;
        return static_cast<uint8_t>(x >> 24);
    }
    return static_cast<uint8_t>((frame * 3 + channel / 3) & 0xFF);
}

std::vector<uint8_t> fullFrame(uint32_t frame, uint32_t channels) {
    std::vector<uint8_t> data(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        data[c] = channelValue(frame, c);
    }
    return data;
}

std::vector<uint8_t> storedFrame(uint32_t frame, uint32_t channels,
                                 const ChannelRangeList& ranges) {
    std::vector<uint8_t> full = fullFrame(frame, channels);
    if (ranges.empty()) {
        return full;
    }
    std::vector<uint8_t> stored;
    for (const auto& [first, count] : ranges) {
        stored.insert(stored.end(), full.begin() + first, full.begin() + first + count);
    }
    return stored;
}

std::unique_ptr<FSEQFile> createFile(const std::string& path, const WriteSpec& spec) {
    auto file = FSEQFile::createFSEQFile(path, 2, spec.type, spec.level);
    if (!file) {
        return nullptr;
    }
    auto& v2 = asV2(*file);
    if (spec.type == CompressionType::zstd && spec.threads != 0) {
        const uint64_t maxParallelBlock = spec.maxParallelBlock
                                              ? spec.maxParallelBlock
                                              : V2ZSTDCompressionHandler::kMaxParallelBlock;
        v2.m_handler =
            std::make_unique<V2ZSTDCompressionHandler>(&v2, spec.threads, maxParallelBlock);
    }
    file->setMinorVersion(spec.minor);
    v2.m_sparseRanges = spec.sparse;
    file->m_seqNumPeriods = spec.frames;
    file->m_seqChannelCount = spec.channels;
    file->m_seqId = 0x5EED;
    if (spec.blockLimit != 0) {
        v2.m_handler->computeMaxBlocks(spec.blockLimit);
    }
    return file;
}

bool writeFile(const std::string& path, const WriteSpec& spec) {
    auto file = createFile(path, spec);
    if (!file || !file->writeHeader()) {
        return false;
    }
    for (uint32_t f = 0; f < spec.frames; ++f) {
        file->addFrame(f, fullFrame(f, spec.channels).data());
    }
    file->finalize();
    return file->close();
}

std::unique_ptr<FSEQFile> openFile(const std::string& path, unsigned threads) {
    auto file = FSEQFile::openFSEQFile(path);
    if (file && threads != 0) {
        auto& v2 = asV2(*file);
        if (v2.m_compressionType == CompressionType::zstd) {
            v2.m_handler = std::make_unique<V2ZSTDCompressionHandler>(&v2, threads);
        }
    }
    return file;
}

V2FSEQFile& asV2(FSEQFile& file) {
    return dynamic_cast<V2FSEQFile&>(file);
}

V2ZSTDCompressionHandler& zstdHandler(FSEQFile& file) {
    return dynamic_cast<V2ZSTDCompressionHandler&>(*asV2(file).m_handler);
}

V2ZLIBCompressionHandler& zlibHandler(FSEQFile& file) {
    return dynamic_cast<V2ZLIBCompressionHandler&>(*asV2(file).m_handler);
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<StoredBlock> blockTable(const std::vector<uint8_t>& file) {
    std::vector<StoredBlock> blocks;
    const uint32_t count = ((file[20] >> 4) << 8) | file[21];
    uint64_t offset = readU16(&file[4]);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = readU32(&file[32 + 8 * i + 4]);
        if (length == 0) {
            continue;
        }
        blocks.push_back({readU32(&file[32 + 8 * i]), offset, length});
        offset += length;
    }
    return blocks;
}

std::vector<uint8_t> frameBytes(FSEQFile& file, uint32_t frame) {
    auto data = file.getFrame(frame);
    if (!data) {
        return {};
    }
    return std::vector<uint8_t>(data->getData(), data->getData() + data->getSize());
}
