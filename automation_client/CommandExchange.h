#pragma once

#include <optional>
#include <string>
#include <wx/string.h>

// Sends the command to Tessaly and judges the answer.
class CommandExchange {
  public:
    // JSON mode: the text begins with "{" and is posted to /CuerAutomation.
    // Plain mode: any other text, fetched with GET as the path.
    enum class RequestMode { Json, Plain };

    struct Result {
        std::string answer;
        RequestMode mode = RequestMode::Json;
        // 0 when no HTTP answer was received.
        int responseCode = 0;
        // The request failed on the way (the answer is then empty).
        bool transportFailed = false;
        // It could not even be made (a URL that libcurl refuses).
        bool notSent = false;
        // The answer was refused for its size.
        bool answerTooLarge = false;
        // libcurl's text for the failure.
        std::string failureReason;
    };

    struct AnswerCheck {
        // Set when the run ends here.
        std::optional<int> finalStatus;
        // The answer to pass on, possibly with "res" inserted.
        std::string answer;
    };

    static Result exchangeCommand(const wxString& commandText, const wxString& address, bool useB);

    // Both modes: a final status, after saying why, when the command never
    // went out or the answer was too large to take.
    static std::optional<int> checkDelivery(const Result& result);

    // The plain command as the URL's path and query: bytes that may not
    // stand in a URL percent-encoded, every other byte as given.
    static std::string plainTarget(const std::string& command);

    // JSON mode: the answer must be a JSON object whose "res" is 200.
    static AnswerCheck checkAnswer(std::string answer, int responseCode);

    // Plain mode: a final status unless an HTTP answer with a 2xx status came.
    static std::optional<int> checkPlainAnswer(const std::string& answer, int responseCode,
                                               bool transportFailed = false);
};
