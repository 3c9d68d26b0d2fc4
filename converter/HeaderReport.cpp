#include "converter/HeaderReport.h"

#include "sequence_file/V2FSEQFile.h"

#include <fmt/format.h>

std::string HeaderReport::escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += fmt::format("\\u{:04x}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string HeaderReport::line(const FSEQFile& file) {
    std::string out = fmt::format(
        "{{\"Name\": \"{}\", \"Version\": \"{}.{}\", \"ID\": \"{}\", \"StepTime\": {}, "
        "\"NumFrames\": {}, \"MaxChannel\": {}, \"ChannelCount\": {}",
        escape(file.m_seqFilename), file.m_seqVersionMajor, file.m_seqVersionMinor, file.m_seqId,
        file.m_seqStepTime, file.m_seqNumPeriods, file.getMaxChannel(), file.m_seqChannelCount);
    const auto* v2 = dynamic_cast<const V2FSEQFile*>(&file);
    if (file.m_seqVersionMajor == 2 && v2) {
        out += fmt::format(", \"Compression\": \"{}\", \"SparseRanges\": [",
                           compressionTypeName(v2->m_compressionType));
        bool first = true;
        for (const auto& [start, length] : v2->m_sparseRanges) {
            out += fmt::format("{}{{\"Start\": {}, \"Length\": {}}}", first ? "" : ", ", start,
                               length);
            first = false;
        }
        out += "]";
    }
    out += "}\n";
    return out;
}
