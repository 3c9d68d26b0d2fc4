#include "ClientPlatform.h"

#include <io.h>
#include <wx/msw/wrapwin.h>

bool ClientPlatform::slashBeginsOptions() {
    return true;
}

void ClientPlatform::enableConsoleColours() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool ClientPlatform::readInputByte(char& byte) {
    return _read(0, &byte, 1) == 1;
}
