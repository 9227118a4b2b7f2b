#pragma once
#include <initializer_list>
#include <optional>
#include <string_view>

#include "common/json.hpp"

// Reading the fields of device answers and stored lists.

// The JSON notion of "not set" used by every field lookup of device answers
// and stored lists: null, false, zero, "", [] and {}.
bool empty_field(const Json& value);

// Strict JSON: one value with only JSON white space around it; a leading
// byte-order mark or any other text gives nullopt.
std::optional<Json> strict_json(std::string_view text);

// The first of `fields` whose value is not empty (see empty_field), or null.
Json first_set_field(const Json& object, std::initializer_list<const char*> fields);
