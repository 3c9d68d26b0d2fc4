// What a source of the client may include: its own headers, named as the
// client names them, and the headers the transport publishes. Compiled from
// the client's folder with its include path; it must compile, so that each
// use of not_allowed.txt fails for its own reason.
#include "ClientOptions.h"
#include "ClientProgram.h"
#include "CommandExchange.h"
#include "ScriptWriter.h"
#include "http_transport/CurlManager.h"
#include "http_transport/OneLineText.h"
