#include "ConverterPlatform.h"

bool ConverterPlatform::slashBeginsOptions() {
    return true;
}

// A write to a closed pipe or past a size limit fails there and raises no
// signal: nothing needs to be held off.
void ConverterPlatform::keepRunningAfterBrokenOutput() {}
