#pragma once

#include "ClientOptions.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <wx/string.h>

class wxFile;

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

    // A template is a command text too; nothing larger is read.
    static constexpr std::size_t kTemplateLimitBytes = std::size_t{64} << 20;

  private:
    enum class TemplateRead { Whole, TooLarge, Failed };

    static std::optional<wxString> readTemplate(const wxString& path, bool verbose);
    static TemplateRead readTemplateBytes(wxFile& file, std::string& bytes);
    static wxString decodeTemplate(const std::string& bytes, const std::string& shownPath,
                                   bool verbose);
    static wxString readStandardInputLine(bool verbose);
};
