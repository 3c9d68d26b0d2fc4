#include "ConverterPlatform.h"

#include <csignal>

bool ConverterPlatform::slashBeginsOptions() {
    return false;
}

void ConverterPlatform::keepRunningAfterBrokenOutput() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
