#pragma once

#include "automation_client/ClientOptions.h"

#include <array>
#include <optional>
#include <string>
#include <wx/string.h>

// Obtains the command text and fills in the substitution parameters
// %P1 ... %P9.
class CommandText {
  public:
    // The text from the template file, -c or one line of standard input;
    // nothing (final status 1) when there is none, after logging why.
    static std::optional<wxString> loadCommandText(const ClientOptions& options);

    static wxString
    substituteParameters(const wxString& commandText,
                         const std::array<wxString, ClientOptions::kParameterCount>& parameters,
                         bool verbose);

    // The JSON string form of the text without its enclosing quotes.
    static wxString jsonEscape(const wxString& text);

    // True when the text, white space ignored, begins with "{".
    static bool isJsonText(const wxString& text);

    // The line without its final LF or CR LF.
    static std::string withoutLineBreak(std::string line);

  private:
    static std::optional<wxString> readTemplate(const wxString& path, bool verbose);
    static wxString readStandardInputLine(bool verbose);
};
