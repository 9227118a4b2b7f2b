#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Ordered JSON everywhere: replies, records and stored files keep their key
// order as built or as read.
using Json = nlohmann::ordered_json;

// One line, ", " between items and ": " between key and value, characters
// outside ASCII written as themselves (replies, standard output, bootstrap).
std::string json_line(const Json& value);

// Indented by two spaces, ": " between key and value, no final line end
// (runtime record, status records).
std::string json_indented(const Json& value);

// Compact, no spaces at all (update cache).
std::string json_compact(const Json& value);

// Parses JSON text; malformed text raises BadInput with the reader's message.
Json parse_json(std::string_view text);
