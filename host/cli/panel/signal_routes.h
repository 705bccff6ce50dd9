// The signal page's routes: a module without a GUI half, its sample inputs
// fed from sources the page picks and its sample pins traced (signal_panel.h),
// behind the same checks as every panel page (AddPanelGuards).
#pragma once

#include <httplib.h>

#include "host/cli/panel/event_streams.h"
#include "host/cli/panel/signal_panel.h"

namespace semhost {

void AddSignalRoutes(httplib::Server &server, SignalPanel &panel, EventStreams &streams, const int &port);

}  // namespace semhost
