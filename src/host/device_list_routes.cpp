// Route adapters of the console's device list, which the host keeps.
#include "host/desktop_server.hpp"
#include "host/route_adapters.hpp"
#include "lan/device_list.hpp"

namespace routes {

void device_list(DesktopHandler& h) {
  h.send(200, h.server().device_list.state());
}

void device_list_replace(DesktopHandler& h) {
  auto body = h.read_body(device_list::MAX_LIST_BODY, device_list::TOO_LARGE);
  h.send(h.server().device_list.replace(body));
}

void device_list_entry(DesktopHandler& h) {
  auto body = h.read_body(device_list::MAX_ENTRY_BODY, device_list::TOO_LARGE);
  h.send(200, h.server().device_list.change_entry(body));
}

}  // namespace routes
