#include "CommandRunner.h"

#include "ClientOptions.h"
#include "CommandExchange.h"
#include "CommandText.h"
#include "ExitStatus.h"
#include "HostLauncher.h"
#include "ScriptWriter.h"
#include "TextCodec.h"

#include <spdlog/spdlog.h>
#include <string>
#include <utility>

int CommandRunner::runCommand(const ClientOptions& options) {
    const auto loaded = CommandText::loadCommandText(options);
    if (!loaded) {
        return ExitStatus::kFailure;
    }
    const wxString command =
        CommandText::substituteParameters(*loaded, options.parameters, options.verbose);

    // A JSON command, and the probe's user name, go out in the code page.
    if (CommandText::isJsonText(command) && !TextCodec::toCodePage(command)) {
        spdlog::error("The command holds characters that this system's code page cannot "
                      "represent; it was not sent.");
        return ExitStatus::kFailure;
    }
    if (const auto status = HostLauncher().startHostIfRequested(command, options)) {
        return *status;
    }

    auto exchange = CommandExchange::exchangeCommand(command, options.hostAddress, options.useB);
    if (const auto status = CommandExchange::checkDelivery(exchange)) {
        return *status;
    }
    const bool jsonMode = exchange.mode == CommandExchange::RequestMode::Json;
    // Moved, not copied: an answer may be as large as the transport allows.
    std::string answer = std::move(exchange.answer);
    if (jsonMode) {
        auto check = CommandExchange::checkAnswer(std::move(answer), exchange.responseCode);
        if (check.finalStatus) {
            return *check.finalStatus;
        }
        answer = std::move(check.answer);
    } else if (const auto status = CommandExchange::checkPlainAnswer(answer, exchange.responseCode,
                                                                     exchange.transportFailed)) {
        return *status;
    }

    if (!ScriptWriter::writeScript(options.scriptPath, answer, options.verbose, jsonMode)) {
        return ExitStatus::kFailure;
    }
    return ExitStatus::kSuccess;
}
