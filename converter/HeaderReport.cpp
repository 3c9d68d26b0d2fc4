#include "HeaderReport.h"

#include "sequence_file/V2FSEQFile.h"

#include <fmt/format.h>

namespace {

// Length of the well-formed UTF-8 sequence at byte at of text (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when none starts there.
size_t utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char c = byte(0);
    size_t length = 0;
    // Bounds for the second byte, narrowed below for four lead bytes: E0 and F0 raise the low end
    // to shut out overlong forms, ED lowers the high end to shut out surrogates, F4 to stay within
    // U+10FFFF. So E0 80 80 is refused, as 80 is below A0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test must come first: it keeps byte(1) and the loop below from reading past the
    // end of a cut-off sequence.
    if (text.size() - at < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string HeaderReport::escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const size_t length = utf8Length(text, i)) {
                out.append(text, i, length);
                // The loop's own ++i steps over the last byte.
                i += length - 1;
            } else {
                // Not UTF-8: the byte is read as the Latin-1 character of
                // its value, so that the line stays valid JSON.
                out += static_cast<char>(0xC0 | (c >> 6));
                // Byte E9, for example, becomes C3 A9.
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
            continue;
        }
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
    // Null when the object is not a V2FSEQFile, so the version number alone never leads to a
    // dereference.
    const auto* v2 = dynamic_cast<const V2FSEQFile*>(&file);
    if (file.m_seqVersionMajor == 2 && v2) {
        out += fmt::format(", \"Compression\": \"{}\", \"SparseRanges\": [",
                           compressionTypeName(v2->m_compressionType));
        bool first = true;
        for (const auto& [start, length] : v2->m_sparseRanges) {
            // The separator precedes every range but the first; with no ranges the array is [].
            out += fmt::format("{}{{\"Start\": {}, \"Length\": {}}}", first ? "" : ", ", start,
                               length);
            first = false;
        }
        out += "]";
    }
    out += "}\n";
    return out;
}
