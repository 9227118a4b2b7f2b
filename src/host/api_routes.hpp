#pragma once
#include <span>
#include <string_view>

class DesktopHandler;

// The API route table: tried from the top, the first row whose path, method
// and condition match takes the request.
struct ApiRoute {
  enum class PathRule { Exact, AccountFamily };
  enum class MethodRule { Any, Get, Post };

  PathRule path_rule;
  std::string_view path;  // for Exact
  MethodRule method;
  // When it gives false the request goes on down the table.
  bool (*applies)(DesktopHandler&) = nullptr;
  // Rows that need network mode answer 409 "请先开启联网" while it is off.
  bool needs_network = false;
  // The row's handler; a row without one is passed over.
  void (*handle)(DesktopHandler&) = nullptr;
};

std::span<const ApiRoute> api_routes();

// Whether a route may wait minutes on a device, the cloud or a download
// (its request then takes a worker of the waiting lane).
bool route_may_wait(std::string_view path);

// Walks the table for a request that has passed the token gate.
void route_api(DesktopHandler& handler);
