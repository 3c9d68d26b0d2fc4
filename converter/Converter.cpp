#include "Converter.h"

#include "ChannelRangeParser.h"
#include "ConversionPipeline.h"
#include "ConverterCommandLine.h"
#include "ConverterLogging.h"
#include "ConverterPlatform.h"
#include "HeaderReport.h"
#include "TextNumbers.h"
#include "sequence_file/FSEQFile.h"

#include <cstdio>
#include <spdlog/spdlog.h>

namespace {

bool applyVersion(const std::string& value, ConversionSettings& settings) {
    if (value.find('.') == std::string::npos) {
        auto major = TextNumbers::toInt32(value);
        if (!major) {
            spdlog::critical("Invalid version format: {}", value);
            return false;
        }
        settings.targetVersionMajor = *major;
        return true;
    }
    auto parts = TextNumbers::split(value, '.');
    std::optional<int32_t> major;
    std::optional<int32_t> minor;
    if (parts.size() == 2) {
        major = TextNumbers::toInt32(parts[0]);
        minor = TextNumbers::toInt32(parts[1]);
    }
    if (!major || !minor) {
        spdlog::critical("Invalid version format: {}", value);
        return false;
    }
    settings.targetVersionMajor = *major;
    settings.targetVersionMinor = *minor;
    return true;
}

bool applyCompression(const std::string& value, ConversionSettings& settings) {
    if (value.find("none") != std::string::npos) {
        settings.targetCompression = CompressionType::none;
    } else if (value.find("zlib") != std::string::npos) {
        settings.targetCompression = CompressionType::zlib;
    } else if (value.find("zstd") != std::string::npos) {
        settings.targetCompression = CompressionType::zstd;
    } else {
        spdlog::critical("Unknown compression type: {}", value);
        return false;
    }
    return true;
}

// Options 4 to 8 of the main flow, in their order; false after a report.
bool applyOptions(const ConverterOptions& options, const FSEQFile& source,
                  ConversionSettings& settings) {
    if (options.version && !applyVersion(*options.version, settings)) {
        return false;
    }
    if (options.noSparse) {
        settings.useSparse = false;
    }
    if (options.level) {
        settings.compressionLevel = *options.level;
    }
    if (options.compression && !applyCompression(*options.compression, settings)) {
        return false;
    }
    return ChannelRangeParser::parse(options.ranges, source.getMaxChannel(), settings);
}

// False when the line did not reach standard output (a full disk behind a
// redirection): the header report is what the caller asked for.
bool printLine(const std::string& line) {
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    return std::fflush(stdout) == 0 && written;
}

} // namespace

int Converter::run(int argc, char** argv) {
    ConverterPlatform::keepRunningAfterBrokenOutput();
    ConverterLogging::setUp();
    auto options = ConverterCommandLine::parse(argc, argv);
    if (!options) {
        return 1;
    }
    if (options->output) {
        ConverterLogging::keepOutOf(*options->output);
    }
    auto source = FSEQFile::openFSEQFile(options->input);
    if (!source) {
        spdlog::critical("Error opening input file: {}", options->input);
        return 1;
    }
    ConversionSettings settings;
    if (!applyOptions(*options, *source, settings)) {
        return 1;
    }
    if (options->json && !printLine(HeaderReport::line(*source))) {
        spdlog::critical("Error writing the header line to standard output");
        return 1;
    }
    if (options->output) {
        return ConversionPipeline(settings, *source).run(*options->output);
    }
    return 0;
}
