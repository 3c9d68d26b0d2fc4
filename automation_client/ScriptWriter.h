#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <wx/string.h>

class wxFile;

// Writes the answer into the script file named by -s, then prints it. The
// script holds one "@set name=value" line per top-level string or integer, so
// that a batch job running it finds the values in variables.
class ScriptWriter {
  public:
    // jsonMode false: the answer is written to the file unchanged. False when
    // the answer could not be printed or the script was opened but could not
    // be written whole (a script that cannot be created at all is reported,
    // but does not count).
    static bool writeScript(const wxString& scriptPath, const std::string& answer, bool verbose,
                            bool jsonMode);

    // The line for one top-level item, or none for values that give no line.
    static std::optional<std::string> scriptLine(const std::string& name,
                                                 const nlohmann::json& value);

    // The text with the characters the command interpreter treats specially
    // made literal.
    static std::string escapeForScript(const std::string& text);

  private:
    // False when writing to the file failed.
    static bool writeFile(wxFile& file, const std::string& answer, bool verbose, bool jsonMode);
    static bool writeVariableLines(wxFile& file, const std::string& answer, bool verbose);
    static bool writeBytes(wxFile& file, const std::string& bytes);
    static bool printAnswer(const std::string& answer);
};
