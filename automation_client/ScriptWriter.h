#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <wx/string.h>

// Writes the answer into the script file named by -s, then prints it. The
// script holds "@set name=value" lines for the top-level strings and
// integers, so that a batch job running it finds the values in variables.
// The file is replaced whole: a reader sees one run's script, never a mix.
class ScriptWriter {
  public:
    // jsonMode false: the answer is written to the file unchanged. False when
    // the answer could not be printed or the script was opened but could not
    // be written whole (a script that cannot be created at all is reported,
    // but does not count).
    static bool writeScript(const wxString& scriptPath, const std::string& answer, bool verbose,
                            bool jsonMode);

    // The line (or lines) for one top-level item, or none for values that
    // give no line; partPrefix names the variables that hold parts of a text.
    static std::optional<std::string> scriptLine(const std::string& name,
                                                 const nlohmann::json& value,
                                                 const std::string& partPrefix = "cuer_part");

    // The text with the characters the command interpreter treats specially
    // made literal.
    static std::string escapeForScript(const std::string& text);

  private:
    // What the file is to hold; logs each line with verbose.
    static std::string scriptText(const std::string& answer, bool verbose, bool jsonMode);
    static std::string variableLines(const std::string& answer, bool verbose);
    // False when the file was opened but not written whole; reports failures.
    static bool reportWrite(const wxString& scriptPath, bool written, bool opened);
    static bool printAnswer(const std::string& answer);
};
