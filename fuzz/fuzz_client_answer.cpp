// The client's answer path on arbitrary texts: the answer check, the script
// file in JSON and raw mode, and the parameter substitution and escaping.
#include "FuzzInputFile.h"
#include "automation_client/CommandExchange.h"
#include "automation_client/CommandText.h"
#include "automation_client/ScriptWriter.h"

#include <array>
#include <cstdio>
#include <spdlog/spdlog.h>
#include <string>
#include <wx/init.h>

namespace {

constexpr int kStatuses[] = {0, 200, 204, 301, 404, 500, 503, 999};

wxString piece(const std::string& text, size_t index) {
    // Parameters are the pieces of the input between 0x01 bytes.
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = text.find('\x01', start);
        if (start == std::string::npos) {
            return {};
        }
        ++start;
    }
    size_t end = text.find('\x01', start);
    return wxString::FromUTF8(text.substr(start, end == std::string::npos ? end : end - start));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static wxInitializer toolkit;
    spdlog::set_level(spdlog::level::off);
    // The answer is printed after the script is written; nobody reads it here.
    if (!std::freopen("/dev/null", "w", stdout)) {
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int status = kStatuses[data[0] % std::size(kStatuses)];
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    FuzzInputFile folder(data, 0);
    const wxString script = wxString::FromUTF8(folder.folder() + "/out.bat");
    auto check = CommandExchange::checkAnswer(answer, status);
    if (!check.finalStatus) {
        ScriptWriter::writeScript(script, check.answer, true, true);
    }
    ScriptWriter::writeScript(script, answer, false, false);
    CommandExchange::checkPlainAnswer(answer, status);

    std::array<wxString, ClientOptions::kParameterCount> parameters;
    for (size_t i = 0; i < parameters.size(); ++i) {
        parameters[i] = piece(answer, i + 1);
    }
    const wxString text = piece(answer, 0);
    CommandText::substituteParameters(text, parameters, false);
    CommandText::jsonEscape(text);
    return 0;
}
