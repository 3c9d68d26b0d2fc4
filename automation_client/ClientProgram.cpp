#include "automation_client/ClientProgram.h"

#include "automation_client/ClientCommandLine.h"
#include "automation_client/ClientLogging.h"
#include "automation_client/ClientPlatform.h"
#include "automation_client/ExitStatus.h"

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
