#include "host/activity_clock.hpp"

#include <chrono>

namespace {

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ActivityClock::ActivityClock() : last_activity(monotonic_seconds()) {}

void ActivityClock::begin_request() {
  std::lock_guard lock(request_lock);
  ++active_requests;
}

void ActivityClock::end_request() {
  std::lock_guard lock(request_lock);
  --active_requests;
}

void ActivityClock::touch() {
  std::lock_guard lock(request_lock);
  last_activity = monotonic_seconds();
}

std::optional<double> ActivityClock::idle_for() const {
  std::lock_guard lock(request_lock);
  if (active_requests != 0) return std::nullopt;
  return monotonic_seconds() - last_activity;
}

double ActivityClock::since_touch() const {
  std::lock_guard lock(request_lock);
  return monotonic_seconds() - last_activity;
}

int ActivityClock::requests_in_flight() const {
  std::lock_guard lock(request_lock);
  return active_requests;
}
