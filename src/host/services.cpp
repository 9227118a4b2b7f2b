/*
 * Fills the local-network call table with the functions that do the work.
 */
#include "host/services.hpp"

#include "lan/wifi_list.hpp"

LanCalls real_lan_calls() {
  return LanCalls{.wifi_networks = wifi_networks, .relay_to_device = relay_to_device};
}
