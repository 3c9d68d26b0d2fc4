#pragma once

#include <string>
#include <vector>

// The process arguments of a wide-character entry as UTF-8, the form the
// converter works on, so that names outside the ANSI code page survive.
class Utf8Arguments {
  public:
    Utf8Arguments(int argc, wchar_t** argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    // Valid as long as the object; ends with a null pointer like argv.
    char** argv() { return m_pointers.data(); }

    // A wide text as UTF-8; an unpaired surrogate becomes U+FFFD.
    static std::string toUtf8(const wchar_t* text);

  private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_pointers;
};
