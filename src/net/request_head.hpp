#pragma once
#include "net/http_client.hpp"

namespace net {

// Refuses (BadInput) a request header whose name or value holds a byte
// other than visible ASCII, a blank or a tab. Both clients check before
// anything is sent.
void check_request_headers(const Headers& headers);

}  // namespace net
