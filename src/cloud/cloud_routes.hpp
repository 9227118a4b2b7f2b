#pragma once

class DesktopHandler;

// The account routes of the API table: two local shortcuts and the relay.
namespace cloud_routes {

// GET /api/web/session answers locally while network mode is off or no
// login exists.
bool session_shortcut_applies(DesktopHandler& h);
void session_shortcut(DesktopHandler& h);

// POST /api/web/logout answers locally while no login exists.
bool logout_shortcut_applies(DesktopHandler& h);
void logout_shortcut(DesktopHandler& h);

// Every other account call goes to the cloud service.
void account_relay(DesktopHandler& h);

}  // namespace cloud_routes
