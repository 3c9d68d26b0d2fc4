#include "EscapingFormatter.h"

#include "sequence_file/LogLineText.h"

#include <spdlog/pattern_formatter.h>
#include <string>

using sequence_file::detail::LogLineText;

EscapingFormatter::EscapingFormatter()
    : m_lineFormat(std::make_unique<spdlog::pattern_formatter>()) {}

void EscapingFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const std::string shown =
        LogLineText::of(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg escaped = msg;
    escaped.payload = spdlog::string_view_t(shown.data(), shown.size());
    m_lineFormat->format(escaped, dest);
    // The colour sink colours the part of the line the format marked.
    msg.color_range_start = escaped.color_range_start;
    msg.color_range_end = escaped.color_range_end;
}

std::unique_ptr<spdlog::formatter> EscapingFormatter::clone() const {
    return std::make_unique<EscapingFormatter>();
}
