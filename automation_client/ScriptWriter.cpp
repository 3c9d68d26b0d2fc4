#include "automation_client/ScriptWriter.h"

#include "automation_client/ShallowJson.h"
#include "automation_client/TextCodec.h"
#include "http_transport/OneLineText.h"

#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <wx/file.h>
#include <wx/log.h>

namespace {

using nlohmann::json;

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// cmd.exe takes everything before the first "=" as the name, so a name with
// one, or none at all, cannot be set (an empty one is a syntax error).
bool isSettableName(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos;
}

// Name and value are escaped as one text: a double quote in the name opens a
// quoted stretch that goes on into the value.
std::string setLine(const std::string& name, const std::string& value) {
    return fmt::format("@set {}\n", ScriptWriter::escapeForScript(name + "=" + value));
}

} // namespace

bool ScriptWriter::writeScript(const wxString& scriptPath, const std::string& answer, bool verbose,
                               bool jsonMode) {
    bool scriptWhole = true;
    if (!scriptPath.empty()) {
        // Failures are reported with our own message, not the toolkit's.
        const wxLogNull noToolkitMessages;
        wxFile file;
        if (!file.Create(scriptPath, true)) {
            spdlog::error("Failed to write to script file {}.",
                          OneLineText::of(TextCodec::toBytes(scriptPath)));
        } else {
            const bool written = writeFile(file, answer, verbose, jsonMode);
            // A file that was not written whole would hand the batch job
            // missing variables; unlike a script that could not be made at
            // all, nothing else tells it so but the status.
            scriptWhole = file.Close() && written;
            if (!scriptWhole) {
                spdlog::error("Failed to write to script file {}.",
                              OneLineText::of(TextCodec::toBytes(scriptPath)));
            }
        }
    }
    const bool printed = printAnswer(answer);
    return printed && scriptWhole;
}

std::optional<std::string> ScriptWriter::scriptLine(const std::string& name, const json& value) {
    if (hasLineBreak(name) || !isSettableName(name)) {
        return std::nullopt;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (hasLineBreak(text)) {
            return std::nullopt;
        }
        return setLine(name, text);
    }
    // Integers are written whole, signed or unsigned as received.
    if (value.is_number_unsigned()) {
        return setLine(name, fmt::format("{}", value.get<std::uint64_t>()));
    }
    if (value.is_number_integer()) {
        return setLine(name, fmt::format("{}", value.get<std::int64_t>()));
    }
    return std::nullopt;
}

std::string ScriptWriter::escapeForScript(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    // cmd.exe reads a caret literally between double quotes, where the other
    // special characters are literal already; each quote toggles that state.
    bool quoted = false;
    for (const char character : text) {
        switch (character) {
        case '%':
            // Percent expansion comes before quotes are looked at.
            escaped += "%%";
            break;
        case '"':
            quoted = !quoted;
            escaped += character;
            break;
        case '&':
        case '|':
        case '<':
        case '>':
        case '^':
            if (!quoted) {
                escaped += '^';
            }
            escaped += character;
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

bool ScriptWriter::writeFile(wxFile& file, const std::string& answer, bool verbose, bool jsonMode) {
    if (jsonMode) {
        return writeVariableLines(file, answer, verbose);
    }
    return writeBytes(file, TextCodec::bytesToUtf8(answer));
}

bool ScriptWriter::writeVariableLines(wxFile& file, const std::string& answer, bool verbose) {
    bool written = true;
    try {
        // Objects come with their members sorted by name, so the lines do too.
        // Nested values give no line; they are not kept.
        const auto parsed = ShallowJson::parse(answer).value;
        for (const auto& item : parsed.items()) {
            const std::string line = scriptLine(item.key(), item.value()).value_or("");
            written = writeBytes(file, TextCodec::bytesToUtf8(line)) && written;
            if (verbose) {
                spdlog::info("{}", line);
            }
        }
    } catch (const json::exception&) {
        spdlog::error("Failed to parse response {}.", OneLineText::of(answer));
    }
    return written;
}

bool ScriptWriter::writeBytes(wxFile& file, const std::string& bytes) {
    return file.Write(bytes.data(), bytes.size()) == bytes.size();
}

bool ScriptWriter::printAnswer(const std::string& answer) {
    const bool printed = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size() &&
                         std::fputc('\n', stdout) != EOF;
    // The flush is where a full disk or a closed pipe shows; a caller that
    // captures the answer must not take a lost one for success.
    if (std::fflush(stdout) != 0 || !printed) {
        static const char kMessage[] = "Failed to write the answer to standard output.";
        spdlog::error(kMessage);
        // The log goes to standard output too, so this line would be lost
        // with the answer: standard error is where the user can still see it.
        std::fprintf(stderr, "cuer: %s\n", kMessage);
        return false;
    }
    return true;
}
