/*
 * Swaps a logger over a string stream in as spdlog's default; nested captures must end in reverse
 * order, since each restores the logger it found.
 */
#include "LogCapture.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

LogCapture::LogCapture()
    : m_stream(std::make_shared<std::ostringstream>()), m_previous(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*m_stream);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("[%l] %v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(m_previous);
}
