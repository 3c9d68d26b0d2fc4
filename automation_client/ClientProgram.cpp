#include "ClientProgram.h"

#include "ClientCommandLine.h"
#include "ClientLogging.h"
#include "ClientPlatform.h"
#include "ExitStatus.h"

#include <spdlog/spdlog.h>
#include <wx/init.h>

int ClientProgram::run(int argc, char** argv) {
    ClientLogging::setUp();
    ClientPlatform::enableConsoleColours();
    if (!wxInitialize()) {
        spdlog::error("Failed to initialize the wxWidgets library, aborting.");
        return ExitStatus::kFailure;
    }
    spdlog::info("Start");
    const int status = ClientCommandLine::clientMain(argc, argv);
    wxUninitialize();
    return status;
}
