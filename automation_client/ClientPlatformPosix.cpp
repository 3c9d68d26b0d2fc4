#include "ClientPlatform.h"

#include <cerrno>
#include <unistd.h>

bool ClientPlatform::slashBeginsOptions() {
    return false;
}

// Terminals show the colour codes as they are.
void ClientPlatform::enableConsoleColours() {}

bool ClientPlatform::readInputByte(char& byte) {
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count == 1) {
            return true;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}
