#include "CommandText.h"

#include "ClientPlatform.h"
#include "NativeFiles.h"
#include "TextCodec.h"
#include "http_transport/OneLineText.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <string>
#include <wx/convauto.h>
#include <wx/file.h>
#include <wx/log.h>

namespace {

// At most this many bytes of a line are read from standard input.
constexpr std::size_t kLineReadLimit = 4094;
constexpr std::size_t kTemplateChunkBytes = 65536;

bool startsWithBytes(const std::string& bytes, const char* prefix, std::size_t length) {
    return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

bool hasWideByteOrderMark(const std::string& bytes) {
    return startsWithBytes(bytes, "\xFF\xFE", 2) || startsWithBytes(bytes, "\xFE\xFF", 2) ||
           startsWithBytes(bytes, "\x00\x00\xFE\xFF", 4);
}

} // namespace

std::optional<wxString> CommandText::loadCommandText(const ClientOptions& options) {
    wxString text;
    if (!options.templatePath.empty()) {
        const auto fromTemplate = readTemplate(options.templatePath, options.verbose);
        if (!fromTemplate) {
            return std::nullopt;
        }
        text = *fromTemplate;
    } else if (!options.commandText.empty()) {
        text = options.commandText;
    } else {
        text = readStandardInputLine(options.verbose);
    }
    if (text.empty()) {
        spdlog::error("No command found to execute.");
        return std::nullopt;
    }
    return text;
}

std::optional<wxString> CommandText::readTemplate(const wxString& path, bool verbose) {
    const std::string shownPath = OneLineText::of(TextCodec::shownPath(path));
    // Only a missing path and a folder are not found: a pipe or a process
    // substitution (/dev/fd/N) is read like a file.
    const auto kind = NativeFiles::kindOf(path);
    if (kind == NativeFiles::Kind::Missing || kind == NativeFiles::Kind::Folder) {
        spdlog::error("Template file {} not found.", shownPath);
        return std::nullopt;
    }
    // The failures below get our own messages, not the toolkit's.
    const wxLogNull noToolkitMessages;
    const int descriptor = NativeFiles::openForReading(path);
    if (descriptor < 0) {
        spdlog::error("Unable to open template file: {}.", shownPath);
        return std::nullopt;
    }
    wxFile file(descriptor);
    std::string bytes;
    const auto read = readTemplateBytes(file, bytes);
    if (read == TemplateRead::TooLarge) {
        spdlog::error("Template file {} is larger than 64 MiB.", shownPath);
        return std::nullopt;
    }
    if (read == TemplateRead::Failed) {
        bytes.clear();
    }
    wxString text = decodeTemplate(bytes, shownPath, verbose);
    // An editor ends the file with a line break, which has no place in the URL
    // of a plain command; a JSON text is sent as it stands.
    if (!text.StartsWith("{")) {
        text = TextCodec::fromUtf8(withoutLineBreak(TextCodec::toUtf8(text)));
    }
    if (verbose) {
        spdlog::info("Command read from template file: {}.",
                     OneLineText::of(TextCodec::toBytes(text)));
    }
    return text;
}

CommandText::TemplateRead CommandText::readTemplateBytes(wxFile& file, std::string& bytes) {
    // Read in pieces up to the end, not by the announced length: a pipe has none.
    std::string chunk(kTemplateChunkBytes, '\0');
    for (;;) {
        const ssize_t count = file.Read(chunk.data(), chunk.size());
        if (count == wxInvalidOffset) {
            return TemplateRead::Failed;
        }
        if (count == 0) {
            return TemplateRead::Whole;
        }
        if (static_cast<std::size_t>(count) > kTemplateLimitBytes - bytes.size()) {
            return TemplateRead::TooLarge;
        }
        bytes.append(chunk, 0, static_cast<std::size_t>(count));
    }
}

wxString CommandText::decodeTemplate(const std::string& bytes, const std::string& shownPath,
                                     bool verbose) {
    // UTF-16 and UTF-32 are known by their byte-order mark; everything else
    // is UTF-8, a UTF-8 mark dropped.
    if (hasWideByteOrderMark(bytes)) {
        return wxString(bytes.data(), wxConvAuto(), bytes.size());
    }
    const std::size_t start = startsWithBytes(bytes, "\xEF\xBB\xBF", 3) ? 3 : 0;
    const std::string utf8 = bytes.substr(start);
    if (verbose && !TextCodec::isValidUtf8(utf8)) {
        spdlog::info("Template file {} is not valid UTF-8: its invalid bytes were read as Latin-1.",
                     shownPath);
    }
    return TextCodec::fromUtf8(utf8);
}

wxString CommandText::readStandardInputLine(bool verbose) {
    std::string line;
    char byte = 0;
    while (line.size() < kLineReadLimit && ClientPlatform::readInputByte(byte)) {
        line += byte;
        if (byte == '\n') {
            break;
        }
    }
    // The line ends at a zero byte, as a C string does.
    line.resize(std::min(line.size(), line.find('\0')));
    // The line break only ends the line; left in, it would become part of the
    // URL of a plain command.
    line = withoutLineBreak(line);
    if (verbose && TextCodec::codePageIsUtf8() && !TextCodec::isValidUtf8(line)) {
        spdlog::info(
            "The line read from stdin is not valid UTF-8: its invalid bytes were read as Latin-1.");
    }
    const wxString text = TextCodec::fromBytes(line);
    if (verbose) {
        spdlog::info("Command read from stdin: {}.", OneLineText::of(TextCodec::toBytes(text)));
    }
    return text;
}

std::string CommandText::withoutLineBreak(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    return line;
}

wxString CommandText::substituteParameters(
    const wxString& commandText,
    const std::array<wxString, ClientOptions::kParameterCount>& parameters, bool verbose) {
    // Decided once, on the text as given, so that inserted values cannot
    // change how the later ones are treated.
    const bool jsonText = isJsonText(commandText);
    wxString result = commandText;
    for (std::size_t n = 1; n <= parameters.size(); ++n) {
        const wxString& given = parameters[n - 1];
        const wxString value = jsonText ? jsonEscape(given) : given;
        result.Replace(wxString::Format("%%P%zu", n), value, true);
    }
    if (verbose) {
        spdlog::info("Command after parameter replacement: {}.",
                     OneLineText::of(TextCodec::toBytes(result)));
    }
    return result;
}

wxString CommandText::jsonEscape(const wxString& text) {
    const std::string quoted = nlohmann::json(TextCodec::toUtf8(text))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return TextCodec::fromUtf8(quoted.substr(1, quoted.size() - 2));
}

bool CommandText::isJsonText(const wxString& text) {
    for (const wxUniChar character : text) {
        switch (character.GetValue()) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '\v':
        case '\f':
            continue;
        default:
            return character == '{';
        }
    }
    return false;
}
