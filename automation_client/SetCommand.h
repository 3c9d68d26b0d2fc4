#pragma once

#include <string>
#include <vector>

// The command interpreter's lines that set one variable to a text exactly.
//
// The interpreter decodes each line of a script in the console's code page
// before it parses it. In a double-byte code page a byte above 127 may take
// the byte after it as the second half of one character, whatever that byte
// is: an escaping caret, a double quote, a percent sign or the line feed. So
// no byte above 127 is ever followed, on the same line, by anything that
// matters: a text with such bytes inside is set in parts, each part that
// holds them ending its line, and the variable is then set from the parts
// on a line of ASCII alone. Every line that ends in such a byte is followed
// by an empty line, which is all that a swallowed line feed can take.
class SetCommand {
  public:
    // The lines setting name to value (name must be one the interpreter can
    // set); parts are held in variables named partPrefix followed by a
    // number, removed again after use.
    static std::string lines(const std::string& name, const std::string& value,
                             const std::string& partPrefix);

    // The text with the characters the interpreter treats specially made
    // literal: carets outside the stretches it reads as quoted, and, for a
    // text that goes through percent expansion, every "%" doubled.
    static std::string escaped(const std::string& text, bool doublePercent = true);

    // False for names the interpreter would not set as they stand: empty,
    // holding "=", beginning with "/" (a switch of the command) or with a
    // character it skips or reads as quoting before a name.
    static bool isSettableName(const std::string& name);

    // A prefix for the part variables that begins none of the names, compared
    // as the interpreter does, without regard to case.
    static std::string partPrefixFor(const std::vector<std::string>& names);

  private:
    // The text cut after every run of bytes above 127 that is followed by more.
    static std::vector<std::string> parts(const std::string& text);
    static std::string line(const std::string& body);
};
