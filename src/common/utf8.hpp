#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8: checking, cutting by code points, and decoding with replacement.

// First `max_code_points` code points of UTF-8 text; never splits a sequence.
std::string cut_code_points(std::string_view text, std::size_t max_code_points);

bool valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, putting U+FFFD in place of each malformed part.
std::string utf8_with_replacement(std::string_view bytes);
