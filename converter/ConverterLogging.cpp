#include "ConverterLogging.h"

#include "EscapingFormatter.h"
#include "StandardStreams.h"

#include <memory>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace {

void useSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    // The default logger keeps its empty name, as it comes.
    auto logger = std::make_shared<spdlog::logger>("", sink);
    logger->set_level(spdlog::get_level());
    logger->set_formatter(std::make_unique<EscapingFormatter>());
    spdlog::set_default_logger(logger);
}

} // namespace

void ConverterLogging::setUp() {
    spdlog::set_level(spdlog::level::debug);
    spdlog::default_logger()->set_formatter(std::make_unique<EscapingFormatter>());
}

void ConverterLogging::keepOutOf(const std::string& destination) {
    if (!StandardStreams::outputIs(destination)) {
        return;
    }
    if (StandardStreams::errorIs(destination)) {
        useSink(std::make_shared<spdlog::sinks::null_sink_mt>());
        return;
    }
    useSink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
}
