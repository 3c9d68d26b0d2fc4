#include "automation_client/CommandText.h"

#include "automation_client/TextCodec.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>
#include <wx/convauto.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/log.h>

namespace {

constexpr std::size_t kLineBufferSize = 4096;
// At most this many bytes of a line are read from standard input.
constexpr int kLineReadLimit = 4094;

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
    // A directory is no template either.
    if (!wxFileExists(path)) {
        spdlog::error("Template file {} not found.", TextCodec::toBytes(path));
        return std::nullopt;
    }
    // The failures below get our own messages, not the toolkit's.
    const wxLogNull noToolkitMessages;
    wxFile file;
    if (!file.Open(path, wxFile::read)) {
        spdlog::error("Unable to open template file: {}.", TextCodec::toBytes(path));
        return std::nullopt;
    }
    // A byte-order mark selects UTF-8, -16 or -32; without one UTF-8 is tried
    // first, then the toolkit's single-byte fallback.
    wxString text;
    if (!file.ReadAll(&text, wxConvAuto())) {
        text.clear();
    }
    if (verbose) {
        spdlog::info("Command read from template file: {}.", TextCodec::toBytes(text));
    }
    return text;
}

wxString CommandText::readStandardInputLine(bool verbose) {
    std::vector<char> buffer(kLineBufferSize, '\0');
    if (std::fgets(buffer.data(), kLineReadLimit + 1, stdin) == nullptr) {
        buffer[0] = '\0';
    }
    // The line break only ends the line; left in, it would become part of the
    // URL of a plain command.
    const wxString text = TextCodec::fromBytes(withoutLineBreak(std::string(buffer.data())));
    if (verbose) {
        spdlog::info("Command read from stdin: {}.", TextCodec::toBytes(text));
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
        spdlog::info("Command after parameter replacement: {}.", TextCodec::toBytes(result));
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
