#include "ClientLogging.h"

#include <memory>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

void ClientLogging::setUp() {
    const auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    auto cuer = std::make_shared<spdlog::logger>("cuer", sink);
    auto curl = std::make_shared<spdlog::logger>("curl", sink);
    spdlog::register_logger(curl);
    spdlog::initialize_logger(cuer);
    spdlog::set_default_logger(cuer);
    spdlog::flush_on(spdlog::level::info);
}
