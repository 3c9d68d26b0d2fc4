/*
 * Records log output by swapping spdlog's default logger for one that feeds an in-memory sink, and
 * restores the old one on destruction. Queries work on a snapshot copied from the sink, so logging
 * can go on while they filter or count.
 */
#include "LogCapture.h"

#include <algorithm>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<LogLine> snapshot() {
        // The base class holds this same mutex while it calls sink_it_, so the copy never sees a
        // half-added line.
        std::lock_guard<std::mutex> lock(mutex_);
        return m_lines;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        m_lines.clear();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is only a view into the logger's buffer, so its text is copied to outlive
        // the call.
        m_lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

  private:
    std::vector<LogLine> m_lines;
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()), m_previous(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
    // A new spdlog logger starts at info level and would drop trace and debug lines before they
    // reach the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(m_previous);
}

std::vector<LogLine> LogCapture::lines() const {
    return m_sink->snapshot();
}

std::vector<LogLine> LogCapture::reports() const {
    auto all = lines();
    // Levels are ordered by severity, so this drops trace and debug.
    std::erase_if(all, [](const LogLine& l) { return l.level < spdlog::level::info; });
    return all;
}

bool LogCapture::contains(spdlog::level::level_enum level, const std::string& text) const {
    return count(level, text) > 0;
}

size_t LogCapture::count(spdlog::level::level_enum level, const std::string& text) const {
    auto all = lines();
    // Compares whole lines, not substrings; countStartingWith is the looser match.
    return static_cast<size_t>(std::count(all.begin(), all.end(), LogLine{level, text}));
}

size_t LogCapture::countStartingWith(const std::string& prefix) const {
    auto all = lines();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const LogLine& l) { return l.text.starts_with(prefix); }));
}

size_t LogCapture::errors() const {
    auto all = lines();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [](const LogLine& l) { return l.level >= spdlog::level::err; }));
}

std::string LogCapture::text() const {
    std::string out;
    // The snapshot returned by lines() lives until the loop ends.
    for (const auto& line : lines()) {
        const auto name = spdlog::level::to_string_view(line.level);
        out.append("[").append(name.data(), name.size()).append("] ").append(line.text);
        out.push_back('\n');
    }
    return out;
}

void LogCapture::clear() {
    m_sink->reset();
}
