#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <wx/string.h>

// Conversions between the client's wide text and byte strings. "Multibyte"
// is the platform's current code page: the ANSI code page on Windows, UTF-8
// elsewhere (a C or POSIX locale would otherwise make every non-ASCII
// command text vanish in conversion).
class TextCodec {
  public:
    // Characters the code page lacks become its default character.
    static std::string toBytes(const wxString& text);
    // The text in the code page, or none when that would lose or replace a
    // character (none best fitted): a command is never sent altered.
    static std::optional<std::string> toCodePage(const wxString& text);
    // Whether the code page is UTF-8, where invalid bytes are read as Latin-1.
    static bool codePageIsUtf8();
    static wxString fromBytes(const std::string& bytes);
    static std::string toUtf8(const wxString& text);
    // Bytes that are not valid UTF-8 are each taken as the character of the
    // same value (a Latin-1 reading), never dropped.
    static wxString fromUtf8(const std::string& bytes);
    // The bytes as valid UTF-8, repaired as fromUtf8 reads them; sets
    // *repaired when a byte had to be read as Latin-1.
    static std::string repairedUtf8(const std::string& bytes, bool* repaired = nullptr);
    static bool isValidUtf8(const std::string& bytes);
    // An answer's bytes as a script file holds them, in UTF-8: JSON is UTF-8
    // already on every platform, so they stay as they are.
    static std::string bytesToUtf8(const std::string& bytes);
    // One process argument as wide text. On Linux a byte that is not valid
    // UTF-8 is kept as a mark of its own (U+DC80 plus its value), so that a
    // path keeps its bytes; texts read it as Latin-1 (latin1Read).
    static wxString fromArgument(const char* argument);
    // The argument text with each kept byte read as the character of the same
    // value, as every other text is.
    static wxString latin1Read(const wxString& argument);
    // A path as the bytes the file system takes: kept bytes as they were.
    static std::string pathBytes(const wxString& path);
    // A path as a log line shows it, kept bytes read as Latin-1.
    static std::string shownPath(const wxString& path);

  private:
    // The marks fromArgument gives the bytes that are not valid UTF-8.
    static constexpr wxUniChar::value_type kKeptByteBase = 0xDC00;
    static bool isKeptByte(wxUniChar::value_type code);
    // The length of the well-formed UTF-8 sequence at the start of the
    // bytes, or 0. Overlong forms, surrogates and code points above
    // U+10FFFF are not well-formed.
    static std::size_t sequenceLength(const unsigned char* bytes, std::size_t available);
};
