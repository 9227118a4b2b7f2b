#pragma once
#include <string_view>

#include "net/http_client.hpp"

namespace net {

// One header line of an answer's head (its line end removed, not empty)
// added to `headers`: a folded line continues the previous value, a line
// without a colon is passed over. Both clients read heads through this.
void add_head_line(Headers& headers, std::string_view line);

}  // namespace net
