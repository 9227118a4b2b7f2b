// Routes of the console's device list, which the host keeps.
#include "common/messages.hpp"
#include "host/route_adapters.hpp"
#include "host/services.hpp"
#include "lan/device_list.hpp"

namespace routes {

Reply device_list(const RouteRequest&, Services& services) {
  return json_reply(200, services.device_list->state());
}

Reply device_list_replace(const RouteRequest& request, Services& services) {
  // Read before the service is called: a length over the limit raises BadInput and replace never
  // runs, while an empty body arrives as nullopt.
  auto body = request.read_body(device_list::MAX_LIST_BODY, messages::LIST_TOO_LARGE);
  return services.device_list->replace(body);
}

Reply device_list_entry(const RouteRequest& request, Services& services) {
  // One entry has its own size limit but shares the whole list's message.
  auto body = request.read_body(device_list::MAX_ENTRY_BODY, messages::LIST_TOO_LARGE);
  return json_reply(200, services.device_list->change_entry(body));
}

}  // namespace routes
