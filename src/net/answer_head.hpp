#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_client.hpp"

namespace net {

// One header line of an answer's head (its line end removed, not empty)
// added to `headers`: a folded line continues the previous value, a line
// without a colon is passed over. Both clients read heads through this.
void add_head_line(Headers& headers, std::string_view line);

// The body length that an answer's head announces; nullopt when it names
// none that can be read. Content-Length values that disagree (in repeated
// fields or in one list) leave the end of the body in doubt, and the answer
// is refused: NetworkError naming `host`. Both clients check every head.
std::optional<std::uint64_t> announced_length(const Headers& headers, std::string_view host);

}  // namespace net
