#include "Converter.h"

#ifdef _WIN32
#include "Utf8Arguments.h"

// The wide entry: the narrow one would get the arguments in the ANSI code
// page, where a name such as a Japanese folder turns into question marks.
int wmain(int argc, wchar_t** argv) {
    Utf8Arguments arguments(argc, argv);
    return Converter::run(argc, arguments.argv());
}
#else
int main(int argc, char** argv) {
    return Converter::run(argc, argv);
}
#endif
