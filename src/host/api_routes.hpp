#pragma once
#include <string_view>

#include "common/reply.hpp"
#include "host/route_request.hpp"

struct Services;

// Whether a route may wait minutes on a device, the cloud or a download
// (its request then takes a worker of the waiting lane).
bool route_may_wait(std::string_view path);

// The API route table, for a request that has passed the token gate: the
// first row whose path, method and condition match answers, after the
// network-mode gate of its row; no row gives 404 messages::UNKNOWN_ENDPOINT.
// A route's failure is raised for the request frame to answer.
Reply route_api(const RouteRequest& request, Services& services);
