#pragma once
#include <chrono>
#include <thread>

// Polls a condition until it holds or a deadline passes; true when it held.
// The deadline is generous on purpose: a loaded machine, a sanitizer build
// or Wine can take seconds for what usually takes a millisecond.
template <typename Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
