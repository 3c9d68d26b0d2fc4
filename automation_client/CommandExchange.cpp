#include "CommandExchange.h"

#include "ClientOptions.h"
#include "ExitStatus.h"
#include "ShallowJson.h"
#include "TextCodec.h"
#include "http_transport/CurlManager.h"
#include "http_transport/OneLineText.h"

#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <string_view>
#include <utility>

namespace {

using nlohmann::json;

constexpr int kPlainTimeoutSeconds = 1800;
constexpr std::int64_t kSuccessCode = 200;
// 2^63: floating-point codes at or beyond it have no 64-bit integer value.
constexpr double kInt64Limit = 9223372036854775808.0;

// Puts "res" first into the object's text, leaving the rest as received.
std::string withResultCode(const std::string& answer, int responseCode, bool hasMembers) {
    const auto brace = answer.find('{');
    const std::string member = fmt::format("\"res\":{}{}", responseCode, hasMembers ? "," : "");
    return answer.substr(0, brace + 1) + member + answer.substr(brace + 1);
}

// The result code as the message shows it, and whether it means success.
// Integers are compared whole: cut to 32 bits, 4294967496 would count as 200.
std::pair<std::string, bool> resultCode(const json& res) {
    if (res.is_number_unsigned()) {
        const auto code = res.get<std::uint64_t>();
        return {fmt::format("{}", code), code == static_cast<std::uint64_t>(kSuccessCode)};
    }
    if (res.is_number_integer()) {
        const auto code = res.get<std::int64_t>();
        return {fmt::format("{}", code), code == kSuccessCode};
    }
    if (res.is_number_float()) {
        // Fractions are dropped, so 200.7 counts as 200.
        const double code = std::trunc(res.get<double>());
        if (std::fabs(code) < kInt64Limit) {
            const auto whole = static_cast<std::int64_t>(code);
            return {fmt::format("{}", whole), whole == kSuccessCode};
        }
        return {res.dump(), false};
    }
    // Booleans count as 1 and 0; everything else raises the library's type error.
    const int code = res.get<int>();
    return {fmt::format("{}", code), code == kSuccessCode};
}

CommandExchange::AnswerCheck finalStatus(int status) {
    return {status, {}};
}

// Characters that may stand in a URL's path and query as they are (RFC 3986):
// the unreserved ones, the delimiters and "%", so that a command that is
// already encoded goes out unchanged. Not "#": it would start a fragment,
// which is never sent, and the rest of the command would be lost.
bool mayStandInUrl(unsigned char byte) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9')) {
        return true;
    }
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?[]%";
    return byte != 0 && kAllowed.find(static_cast<char>(byte)) != std::string_view::npos;
}

} // namespace

CommandExchange::Result CommandExchange::exchangeCommand(const wxString& commandText,
                                                         const wxString& address, bool useB) {
    const std::string base = ClientOptions::urlBase(address, useB);
    Result result;
    auto& curl = CurlManager::instance();
    if (commandText.StartsWith("{")) {
        result.mode = RequestMode::Json;
        result.answer = curl.doPost(base + "CuerAutomation", TextCodec::toBytes(commandText), "",
                                    "", "application/json", {}, &result.responseCode);
    } else {
        result.mode = RequestMode::Plain;
        result.answer = curl.doGet(base + plainTarget(TextCodec::toUtf8(commandText)), "", "",
                                   kPlainTimeoutSeconds, {}, &result.responseCode);
    }
    const auto& outcome = CurlManager::lastOutcome();
    result.transportFailed = outcome.failed;
    result.notSent = outcome.notSent;
    result.answerTooLarge = outcome.answerTooLarge;
    result.failureReason = outcome.reason;
    return result;
}

std::string CommandExchange::plainTarget(const std::string& command) {
    std::string target;
    target.reserve(command.size());
    for (const char character : command) {
        const auto byte = static_cast<unsigned char>(character);
        if (mayStandInUrl(byte)) {
            target += character;
        } else {
            // Upper-case digits, the form URLs are normalised to.
            target += fmt::format("%{:02X}", byte);
        }
    }
    return target;
}

std::optional<int> CommandExchange::checkDelivery(const Result& result) {
    if (result.notSent) {
        spdlog::error("Cannot send the command: {}", result.failureReason);
        return ExitStatus::kFailure;
    }
    if (result.answerTooLarge) {
        spdlog::error("Tessaly response is larger than 64 MiB.");
        return ExitStatus::kFailure;
    }
    return std::nullopt;
}

CommandExchange::AnswerCheck CommandExchange::checkAnswer(std::string answer, int responseCode) {
    // Taken over, not copied: an answer may be as large as the transport allows.
    std::string text = std::move(answer);
    try {
        // Only "res" is read of the answer.
        auto shallow = ShallowJson::parseMembers(text, {"res"});
        json& parsed = shallow.value;
        if (!parsed.contains("res") && responseCode != 0) {
            const bool wasObject = parsed.is_object();
            const bool hasMembers = wasObject && shallow.hasMembers;
            // Raises a type error for arrays, strings, numbers and booleans.
            parsed["res"] = responseCode;
            // A null answer has no brace to insert into; it has become {"res":N}.
            text = wasObject ? withResultCode(text, responseCode, hasMembers) : parsed.dump();
        }
        if (!parsed.contains("res")) {
            spdlog::error("Tessaly response missing result code: {}.", OneLineText::of(text));
            return finalStatus(ExitStatus::kFailure);
        }
        const auto [code, success] = resultCode(parsed["res"]);
        if (!success) {
            spdlog::error("Tessaly response has error code: {}. {}", code, OneLineText::of(text));
            return finalStatus(ExitStatus::kHostError);
        }
    } catch (const json::parse_error& error) {
        spdlog::error("Error parsing Tessaly response.");
        spdlog::error("exception id: {}, byte position of error: {}.", error.id, error.byte);
        spdlog::error("{}", error.what());
        return finalStatus(ExitStatus::kFailure);
    } catch (const std::exception& error) {
        spdlog::error("Error parsing Tessaly response.");
        spdlog::error("{}", error.what());
        return finalStatus(ExitStatus::kFailure);
    }
    return {std::nullopt, std::move(text)};
}

std::optional<int> CommandExchange::checkPlainAnswer(const std::string& answer, int responseCode,
                                                     bool transportFailed) {
    // An interim 1xx status is no answer, even when nothing followed it.
    if (responseCode < 200 || transportFailed) {
        spdlog::error("No response from Tessaly.");
        return ExitStatus::kFailure;
    }
    if (responseCode < 200 || responseCode > 299) {
        spdlog::error("Tessaly response has error code: {}. {}", responseCode,
                      OneLineText::of(answer));
        return ExitStatus::kHostError;
    }
    return std::nullopt;
}
