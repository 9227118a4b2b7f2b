#pragma once

class DesktopHandler;

// The functions the API route table names. Each reads what its route needs
// from the request (query, headers, the body under the route's limit),
// calls a subsystem with plain values and sends the reply it gets back.
namespace routes {

// Application (app_routes.cpp).
void network_mode(DesktopHandler& h);
void keepalive(DesktopHandler& h);
void app_info(DesktopHandler& h);
void app_exit(DesktopHandler& h);

// Devices on the local network (lan_routes.cpp).
void discovery(DesktopHandler& h);
void discovery_stop(DesktopHandler& h);
void wifi(DesktopHandler& h);
void device(DesktopHandler& h);

// The console's device list (device_list_routes.cpp).
void device_list(DesktopHandler& h);
void device_list_replace(DesktopHandler& h);
void device_list_entry(DesktopHandler& h);

// Account calls through the cloud session (cloud_routes.cpp). The
// shortcuts answer locally while network mode is off or no login exists.
bool session_shortcut_applies(DesktopHandler& h);
void session_shortcut(DesktopHandler& h);
bool logout_shortcut_applies(DesktopHandler& h);
void logout_shortcut(DesktopHandler& h);
void account_relay(DesktopHandler& h);

// Self-update (update_routes.cpp).
void update_check(DesktopHandler& h);
void update_status(DesktopHandler& h);
void update_install(DesktopHandler& h);
void update_details(DesktopHandler& h);
void update_details_dismiss(DesktopHandler& h);

}  // namespace routes
