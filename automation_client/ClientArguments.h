#pragma once

#include <string>
#include <vector>

// The arguments of the wide-character entry as UTF-8 for the narrow
// interface of the client, so that texts outside the ANSI code page survive
// until the command line is parsed.
class ClientArguments {
  public:
    ClientArguments(int argc, wchar_t** argv);
    ClientArguments(const ClientArguments&) = delete;
    ClientArguments& operator=(const ClientArguments&) = delete;

    // Valid as long as the object; ends with a null pointer like argv.
    char** argv() { return m_pointers.data(); }

  private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_pointers;
};
