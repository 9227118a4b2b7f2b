#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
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

// The deepest nesting of arrays and objects that parsing accepts. Copying,
// comparing and writing a value recurse once per level, so text from files,
// devices or the cloud may not choose the depth.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses JSON text. Every failure raises BadInput with the reader's message:
// malformed text, a number beyond a double's range, nesting deeper than
// MAX_JSON_DEPTH.
Json parse_json(std::string_view text);

// The same for readers that treat bad text as absent: nullopt where
// parse_json would raise.
std::optional<Json> try_parse_json(std::string_view text);
