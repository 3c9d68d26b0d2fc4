#include "ClientProgram.h"

#include "ClientCommandLine.h"
#include "ClientLogging.h"
#include "ExitStatus.h"

#include <spdlog/spdlog.h>
#include <wx/init.h>

#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#endif

namespace {

// Lets the colour codes of the log through to a Windows console. Output that
// is redirected has no console mode and is left alone.
void enableConsoleColours() {
#ifdef _WIN32
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif
}

} // namespace

int ClientProgram::run(int argc, char** argv) {
    ClientLogging::setUp();
    enableConsoleColours();
    if (!wxInitialize()) {
        spdlog::error("Failed to initialize the wxWidgets library, aborting.");
        return ExitStatus::kFailure;
    }
    spdlog::info("Start");
    const int status = ClientCommandLine::clientMain(argc, argv);
    wxUninitialize();
    return status;
}
