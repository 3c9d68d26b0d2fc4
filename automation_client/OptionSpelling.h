#pragma once

#include <string>
#include <vector>

struct wxCmdLineEntryDesc;

// The Windows spelling of options for the toolkit's parser, which reads a
// long name only after "--": "/name", "/name=value" and "/name:value" of a
// long option become "--name...", and "/?" becomes the help option. Short
// names with '/' need nothing: the client tells the parser that '/' begins
// options where it does (ClientPlatform). A value is never changed, also one
// that looks like an option: the parser takes the word after an option that
// needs a value as that value.
class OptionSpelling {
  public:
    // The arguments as the parser reads them; the first is the program's name.
    static std::vector<std::wstring> withLongNamesAfterDashes(std::vector<std::wstring> arguments,
                                                              const wxCmdLineEntryDesc* table);

  private:
    // The long spelling of a word, if it is "/?" or "/" and a long name.
    static std::wstring dashed(const std::wstring& word, const wxCmdLineEntryDesc* table);
    // Whether the parser takes the next word as the value of this option word.
    static bool needsNextWord(const std::wstring& word, const wxCmdLineEntryDesc* table);
    static bool shortNamesNeedNextWord(std::wstring names, const wxCmdLineEntryDesc* table);
};
