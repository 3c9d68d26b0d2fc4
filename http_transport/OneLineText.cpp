/*
 * Makes text fit on one log line by replacing each line-break character with its two-character
 * escape.
 */
#include "http_transport/OneLineText.h"

std::string OneLineText::of(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char character : text) {
        if (character == '\n') {
            shown += "\\n";
        } else if (character == '\r') {
            shown += "\\r";
        } else {
            shown += character;
        }
    }
    return shown;
}
