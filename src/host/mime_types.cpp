/*
 * Finds a MIME type by cutting the last extension off a file name or path, lowercasing it and
 * scanning a small fixed table from the top for an exact match.
 */
#include "host/mime_types.hpp"

#include <array>
#include <utility>

#include "common/ascii.hpp"

namespace {

// Every reply carries nosniff, so scripts and style sheets must be named
// exactly for the browser to use them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> TYPES{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain"},
    {".csv", "text/csv"},
    {".xml", "text/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".avif", "image/avif"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
}};

}  // namespace

std::string mime_type_for(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  std::size_t slash = file_name.find_last_of("/\\");
  // A dot ahead of the last slash belongs to a folder: in "a.b/readme" dot is 1 and slash is 3, so
  // the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The dot is kept because the table's keys have it: "app.min.JS" gives ".js", and a name ending
  // in a dot gives ".", which matches no entry.
  std::string extension = to_lower_ascii(file_name.substr(dot));
  for (const auto& [ext, type] : TYPES) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}
