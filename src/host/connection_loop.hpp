#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "host/desktop_server.hpp"
#include "host/http_wire.hpp"
#include "platform/event_poll.hpp"
#include "platform/resource_folder.hpp"
#include "platform/socket.hpp"

class Listener;

// What the event loops of one server share. How many connections still send
// their heads, and how many may: near the cap, and whenever the process runs
// out of descriptors, the oldest unfinished heads close to make room, so a
// crowd of connections that never complete a request cannot keep the
// console out. And when the last request came, so that the loop that trims
// memory knows when all of them are quiet.
struct LoopsShared {
  explicit LoopsShared(std::size_t head_cap) : head_cap(head_cap) {}
  const std::size_t head_cap;
  std::atomic<std::size_t> reading{0};
  std::atomic<std::chrono::steady_clock::rep> last_request{0};
  std::atomic<bool> served_since_trim{false};
};

// One event loop. It owns every connection it accepted until the request
// head is complete, with the head's time limit, at the cost of a descriptor
// and a small buffer each; then it answers what needs nothing but local
// files itself (files sent by the system straight from the open file), and
// hands the rest to the workers. Replies it writes as the socket takes them.
class ConnectionLoop {
 public:
  ConnectionLoop(DesktopServer& server, Listener& listener, LoopsShared& shared);
  // Closes every connection the loop still holds.
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Serves until `stop` is set, looking at it at least every 0.1 s. With
  // `trims_memory`, the loop also hands freed memory back to the system
  // once requests have paused.
  void run(const std::atomic<bool>& stop, bool trims_memory);

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { Reading, Writing, Lingering, Gone };
  struct Conn {
    platform::SocketHandle socket;
    State state = State::Reading;
    bool watched = false;  // in the poll
    Clock::time_point deadline;
    std::string received;  // a head that came in pieces, so far
    std::optional<wire::HeadParser> parser;
    // The reply, as the socket takes it: bytes, then a file.
    std::string out;
    std::size_t out_sent = 0;
    std::unique_ptr<platform::FileForSending> file;
    std::uint64_t file_sent = 0;
    std::optional<InFlight> in_flight;
    bool linger_after = false;
    std::list<Conn>::iterator self;  // its node, in whichever list holds it
  };
  using Conns = std::list<Conn>;

  void accept_waiting();
  void start(platform::SocketHandle socket);
  void on_event(Conn& conn, const platform::PollEvent& event);
  void read_head(Conn& conn);
  // `received`: every byte of the connection so far.
  void head_complete(Conn& conn, std::string_view received);
  void answer_here(Conn& conn, wire::RequestHead head, std::string rest);
  void write(Conn& conn);
  void done_writing(Conn& conn);
  void drain(Conn& conn);
  void want(Conn& conn, platform::Interest interest);
  // Moves a connection out of the reading list, into `to`.
  void leave_reading(Conn& conn, Conns& to, State state);
  void close(Conn& conn);
  // Closes the oldest connection still sending its head; false when none.
  bool shed_oldest();
  void turn_one_away();
  void pause_accepting();
  void sweep(Clock::time_point now);
  void note_request();
  bool quiet_since_requests(Clock::time_point now) const;
  Conns& list_of(const Conn& conn);

  DesktopServer& server_;
  Listener& listener_;
  LoopsShared& shared_;
  platform::EventPoll poll_;
  platform::DescriptorReserve spare_;
  Conns reading_;    // oldest first
  Conns finishing_;  // writing a reply, or lingering after it
  Conns gone_;       // closed during this round of events; freed after it
  std::optional<Clock::time_point> accepting_paused_until_;
  std::array<char, 16 * 1024> scratch_{};
};
