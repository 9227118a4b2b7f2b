#pragma once
#include "common/reply.hpp"
#include "host/route_request.hpp"

struct Services;

// The functions the API route table names. Each reads what its route needs
// from the request (query, headers, the body under the route's limit),
// calls a service with plain values and returns the reply it gets back.
// None of them sees HTTP.
namespace routes {

// Application (app_routes.cpp).
Reply network_mode(const RouteRequest& request, Services& services);
Reply keepalive(const RouteRequest& request, Services& services);
Reply app_info(const RouteRequest& request, Services& services);
Reply app_limits(const RouteRequest& request, Services& services);
Reply app_exit(const RouteRequest& request, Services& services);

// Devices on the local network (lan_routes.cpp).
Reply discovery(const RouteRequest& request, Services& services);
Reply discovery_stop(const RouteRequest& request, Services& services);
Reply wifi(const RouteRequest& request, Services& services);
Reply device(const RouteRequest& request, Services& services);

// The console's device list (device_list_routes.cpp).
Reply device_list(const RouteRequest& request, Services& services);
Reply device_list_replace(const RouteRequest& request, Services& services);
Reply device_list_entry(const RouteRequest& request, Services& services);

// Account calls through the cloud session (cloud_routes.cpp). The
// shortcuts answer locally while network mode is off or no login exists.
bool session_shortcut_applies(const RouteRequest& request, const Services& services);
Reply session_shortcut(const RouteRequest& request, Services& services);
bool logout_shortcut_applies(const RouteRequest& request, const Services& services);
Reply logout_shortcut(const RouteRequest& request, Services& services);
Reply account_relay(const RouteRequest& request, Services& services);

// Self-update (update_routes.cpp).
Reply update_check(const RouteRequest& request, Services& services);
Reply update_status(const RouteRequest& request, Services& services);
Reply update_install(const RouteRequest& request, Services& services);
Reply update_details(const RouteRequest& request, Services& services);
Reply update_details_dismiss(const RouteRequest& request, Services& services);

}  // namespace routes
