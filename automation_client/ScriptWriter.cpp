#include "ScriptWriter.h"

#include "NativeFiles.h"
#include "SetCommand.h"
#include "ShallowJson.h"
#include "TextCodec.h"
#include "http_transport/OneLineText.h"

#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <vector>

namespace {

using nlohmann::json;

// A line break would end the line early; the interpreter cannot hold a zero
// byte in a variable.
bool cannotStandInALine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

} // namespace

bool ScriptWriter::writeScript(const wxString& scriptPath, const std::string& answer, bool verbose,
                               bool jsonMode) {
    if (scriptPath.empty()) {
        return printAnswer(answer);
    }
    const std::string text = scriptText(answer, verbose, jsonMode);
    const auto kind = NativeFiles::kindOf(scriptPath);
    if (kind == NativeFiles::Kind::Device) {
        // A pipe blocks until it has a reader, who may be waiting for the
        // answer first.
        const bool printed = printAnswer(answer);
        const auto written = NativeFiles::writeInto(scriptPath, text);
        return reportWrite(scriptPath, written == NativeFiles::Written::Done,
                           written != NativeFiles::Written::NotCreated) &&
               printed;
    }
    bool whole = true;
    if (kind == NativeFiles::Kind::Folder) {
        whole = reportWrite(scriptPath, false, false);
    } else {
        const auto written = NativeFiles::replaceWhole(scriptPath, text);
        whole = reportWrite(scriptPath, written == NativeFiles::Written::Done,
                            written != NativeFiles::Written::NotCreated);
    }
    const bool printed = printAnswer(answer);
    return printed && whole;
}

std::optional<std::string> ScriptWriter::scriptLine(const std::string& name, const json& value,
                                                    const std::string& partPrefix) {
    if (cannotStandInALine(name) || !SetCommand::isSettableName(name)) {
        return std::nullopt;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (cannotStandInALine(text)) {
            return std::nullopt;
        }
        return SetCommand::lines(name, text, partPrefix);
    }
    // Integers are written whole, signed or unsigned as received.
    if (value.is_number_unsigned()) {
        return SetCommand::lines(name, fmt::format("{}", value.get<std::uint64_t>()), partPrefix);
    }
    if (value.is_number_integer()) {
        return SetCommand::lines(name, fmt::format("{}", value.get<std::int64_t>()), partPrefix);
    }
    return std::nullopt;
}

std::string ScriptWriter::escapeForScript(const std::string& text) {
    return SetCommand::escaped(text);
}

std::string ScriptWriter::scriptText(const std::string& answer, bool verbose, bool jsonMode) {
    if (jsonMode) {
        return variableLines(answer, verbose);
    }
    return TextCodec::bytesToUtf8(answer);
}

std::string ScriptWriter::variableLines(const std::string& answer, bool verbose) {
    std::string text;
    try {
        // Objects come with their members sorted by name, so the lines do too.
        // Nested values give no line; they are not kept.
        const auto parsed = ShallowJson::parse(answer).value;
        std::vector<std::string> names;
        for (const auto& item : parsed.items()) {
            names.push_back(item.key());
        }
        const std::string partPrefix = SetCommand::partPrefixFor(names);
        for (const auto& item : parsed.items()) {
            const std::string line = scriptLine(item.key(), item.value(), partPrefix).value_or("");
            text += TextCodec::bytesToUtf8(line);
            if (verbose) {
                spdlog::info("{}", line);
            }
        }
    } catch (const json::exception&) {
        spdlog::error("Failed to parse response {}.", OneLineText::of(answer));
    }
    return text;
}

bool ScriptWriter::reportWrite(const wxString& scriptPath, bool written, bool opened) {
    if (!written) {
        spdlog::error("Failed to write to script file {}.",
                      OneLineText::of(TextCodec::shownPath(scriptPath)));
    }
    // A file that was not written whole would hand the batch job missing
    // variables; unlike a script that could not be made at all, nothing else
    // tells it so but the status.
    return written || !opened;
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
