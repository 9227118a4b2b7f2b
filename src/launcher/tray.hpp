#pragma once
#include <string>

#include "host/desktop_server.hpp"
#include "launcher/desktop.hpp"
#include "platform/tray_icon.hpp"

// Shows the host's notification-area icon (Windows) for as long as the
// process runs.
void show_tray_icon(DesktopServer& server, const std::string& url, long long idle_timeout);
