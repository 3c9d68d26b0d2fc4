#include "ClientProgram.h"

#ifdef _WIN32
#include "ClientArguments.h"

// The wide entry: the narrow one would get the arguments in the ANSI code
// page, where texts outside it turn into question marks.
int wmain(int argc, wchar_t** argv) {
    ClientArguments arguments(argc, argv);
    return ClientProgram::run(argc, arguments.argv());
}
#else
int main(int argc, char** argv) {
    return ClientProgram::run(argc, argv);
}
#endif
