#pragma once
// Windows only: a handle that closes itself, and the buffer calls of the
// Windows API, shared by the platform layer's Windows files.
#include <windows.h>

#include <algorithm>
#include <string>

namespace platform::windows {

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : value(other.value) { other.value = nullptr; }
  ~Handle() { reset(); }
  void reset() {
    if (value) ::CloseHandle(value);
    value = nullptr;
  }
  explicit operator bool() const { return value != nullptr; }
};

// A Windows call that fills a buffer of wide characters and returns the
// length it needed (more than the buffer: call again with that much).
template <typename Call>
std::wstring filled(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(std::max<std::size_t>(length, buffer.size() * 2));
  }
}

}  // namespace platform::windows
