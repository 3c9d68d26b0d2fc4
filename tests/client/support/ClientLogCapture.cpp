/*
 * Replaces spdlog's global loggers with two that write into one string stream, and puts a silent
 * default logger in place when the capture ends.
 */
#include "ClientLogCapture.h"

#include <memory>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

ClientLogCapture::ClientLogCapture() {
    // Registering a name that already exists throws, so older loggers go first.
    spdlog::drop_all();
    // true flushes after each message, so text() sees it at once.
    const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream, true);
    sink->set_pattern("[%n] [%l] %v");
    auto cuer = std::make_shared<spdlog::logger>("cuer", sink);
    spdlog::register_logger(std::make_shared<spdlog::logger>("curl", sink));
    spdlog::set_default_logger(cuer);
}

ClientLogCapture::~ClientLogCapture() {
    spdlog::drop_all();
    // drop_all also removes the default logger, and later spdlog calls need one.
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>()));
}

std::string ClientLogCapture::text() const {
    return m_stream.str();
}

void ClientLogCapture::clear() {
    m_stream.str("");
}
