#pragma once
#include <mutex>
#include <optional>

// When an API call last passed the token gate, and how many requests are in
// flight: what the idle watch and the tray's countdown ask of the host.
class ActivityClock {
 public:
  // Starts as if a call had just passed.
  ActivityClock();
  ActivityClock(const ActivityClock&) = delete;
  ActivityClock& operator=(const ActivityClock&) = delete;

  // A request has passed the Host check, and its reply is out.
  void begin_request();
  void end_request();
  // An API call has passed the token gate.
  void touch();

  // Seconds since the last touch, or nullopt while any request is in
  // flight: a host that is answering is never idle. One reading of both.
  std::optional<double> idle_for() const;
  // Seconds since the last touch, requests in flight or not.
  double since_touch() const;
  int requests_in_flight() const;

 private:
  mutable std::mutex request_lock;
  double last_activity;  // monotonic seconds, guarded by request_lock
  int active_requests = 0;
};
