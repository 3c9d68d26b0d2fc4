// Inputs the fuzzers once found a fault with, read and converted the way the
// fuzz targets do. Most faults show only under the sanitizer builds, which
// run this test too.
#include "converter/ConversionPipeline.h"
#include "sequence_file/FSEQFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(FUZZ_REGRESSION_INPUTS)) {
        found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

class FuzzRegression : public testing::TestWithParam<fs::path> {
  protected:
    void SetUp() override { spdlog::set_level(spdlog::level::off); }
    void TearDown() override { spdlog::set_level(spdlog::level::info); }
};

TEST_P(FuzzRegression, ReadsEveryWay) {
    for (int hint : {0, 1}) {
        auto file = FSEQFile::openFSEQFile(GetParam().string());
        if (!file) {
            continue;
        }
        file->setUsageHint(hint);
        std::vector<uint8_t> buffer(1 << 16);
        const uint32_t frames = std::min<uint32_t>(file->m_seqNumPeriods, 256);
        for (uint32_t i = 0; i <= frames; ++i) {
            if (auto frame = file->getFrame(i)) {
                frame->readFrame(buffer.data(), static_cast<uint32_t>(buffer.size()));
            }
        }
        if (frames > 0) {
            file->getFrame(0);
        }
    }
}

TEST_P(FuzzRegression, Converts) {
    const fs::path out =
        fs::temp_directory_path() / ("fuzz-regression-" + GetParam().filename().string() + ".out");
    for (auto type : {CompressionType::none, CompressionType::zstd, CompressionType::zlib}) {
        auto source = FSEQFile::openFSEQFile(GetParam().string());
        if (!source) {
            return;
        }
        ConversionSettings settings;
        settings.targetCompression = type;
        ConversionPipeline(settings, *source).run(out.string());
    }
    fs::remove(out);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, testing::ValuesIn(inputs()), [](const auto& info) {
    std::string name = info.param.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

} // namespace
