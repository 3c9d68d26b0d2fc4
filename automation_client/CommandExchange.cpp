#include "automation_client/CommandExchange.h"

#include "automation_client/ClientOptions.h"
#include "automation_client/ExitStatus.h"
#include "automation_client/TextCodec.h"
#include "http_transport/CurlManager.h"

#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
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

} // namespace

CommandExchange::Result CommandExchange::exchangeCommand(const wxString& commandText,
                                                         const wxString& address, bool useB) {
    const std::string base =
        fmt::format("http://{}:{}/", TextCodec::toBytes(address), ClientOptions::portFor(useB));
    Result result;
    auto& curl = CurlManager::instance();
    if (commandText.StartsWith("{")) {
        result.mode = RequestMode::Json;
        result.answer = curl.doPost(base + "CuerAutomation", TextCodec::toBytes(commandText), "",
                                    "", "application/json", {}, &result.responseCode);
    } else {
        result.mode = RequestMode::Plain;
        result.answer = curl.doGet(base + TextCodec::toUtf8(commandText), "", "",
                                   kPlainTimeoutSeconds, {}, &result.responseCode);
    }
    result.transportFailed = CurlManager::lastRequestFailed();
    return result;
}

CommandExchange::AnswerCheck CommandExchange::checkAnswer(const std::string& answer,
                                                          int responseCode) {
    std::string text = answer;
    try {
        json parsed = json::parse(text);
        if (!parsed.contains("res") && responseCode != 0) {
            const bool wasObject = parsed.is_object();
            const bool hasMembers = wasObject && !parsed.empty();
            // Raises a type error for arrays, strings, numbers and booleans.
            parsed["res"] = responseCode;
            // A null answer has no brace to insert into; it has become {"res":N}.
            text = wasObject ? withResultCode(text, responseCode, hasMembers) : parsed.dump();
        }
        if (!parsed.contains("res")) {
            spdlog::error("Tessaly response missing result code: {}.", text);
            return finalStatus(ExitStatus::kFailure);
        }
        const auto [code, success] = resultCode(parsed["res"]);
        if (!success) {
            spdlog::error("Tessaly response has error code: {}. {}", code, text);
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
    return {std::nullopt, text};
}

std::optional<int> CommandExchange::checkPlainAnswer(const std::string& answer, int responseCode,
                                                     bool transportFailed) {
    if (responseCode == 0 || transportFailed) {
        spdlog::error("No response from Tessaly.");
        return ExitStatus::kFailure;
    }
    if (responseCode < 200 || responseCode > 299) {
        spdlog::error("Tessaly response has error code: {}. {}", responseCode, answer);
        return ExitStatus::kHostError;
    }
    return std::nullopt;
}
