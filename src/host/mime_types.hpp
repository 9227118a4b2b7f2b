#pragma once
#include <string>
#include <string_view>

// The MIME type for a file name by its extension; "application/octet-stream"
// when the table has none.
std::string mime_type_for(std::string_view file_name);
