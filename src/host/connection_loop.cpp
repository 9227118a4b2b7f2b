#include "host/connection_loop.hpp"

#include <algorithm>
#include <array>

#include "common/url.hpp"
#include "host/api_routes.hpp"
#include "host/listener.hpp"
#include "host/worker_pool.hpp"
#include "platform/process_tuning.hpp"
#include "platform/socket_io.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::IoStatus;

constexpr auto ROUND_LIMIT = std::chrono::milliseconds(100);
// Deadlines are looked at this often; a limit may pass by as much.
constexpr auto SWEEP_INTERVAL = std::chrono::milliseconds(100);
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);
// Connections taken per wake-up, so a flood of them cannot starve the
// connections already accepted.
constexpr int ACCEPT_BURST = 32;
constexpr std::size_t EVENTS_PER_ROUND = 128;
// How long a closed reply waits for the client's leftover bytes.
constexpr auto LINGER_LIMIT = std::chrono::seconds(2);
constexpr std::chrono::seconds WRITE_TIME_BASE{30};
constexpr std::size_t WRITE_MIN_RATE = 64 * 1024;
constexpr std::uint64_t FILE_BYTES_PER_TURN = 1024 * 1024;
// Freed memory goes back to the system once requests have paused this long.
constexpr auto TRIM_AFTER_QUIET = std::chrono::seconds(1);

// The reply of a request the loop answers itself, kept until the socket
// takes it. Such requests read no body.
class KeptReply : public wire::Connection {
 public:
  std::size_t read_some(char*, std::size_t, std::chrono::milliseconds) override { return 0; }
  void write_all(std::string_view bytes) override { bytes_ += bytes; }
  void write_file(std::string_view head, std::unique_ptr<platform::FileForSending> file) override {
    bytes_ += head;
    file_ = std::move(file);
  }
  std::string bytes_;
  std::unique_ptr<platform::FileForSending> file_;
};

}  // namespace

ConnectionLoop::ConnectionLoop(DesktopServer& server, Listener& listener, LoopsShared& shared)
    : server_(server), listener_(listener), shared_(shared) {
  poll_.watch_listener(listener_.handle(), &listener_);
}

ConnectionLoop::~ConnectionLoop() {
  for (Conns* list : {&reading_, &finishing_}) {
    for (Conn& conn : *list) {
      if (conn.state == State::Reading) shared_.reading.fetch_sub(1, std::memory_order_relaxed);
      platform::close_socket(conn.socket);
    }
  }
}

void ConnectionLoop::run(const std::atomic<bool>& stop, bool trims_memory) {
  std::array<platform::PollEvent, EVENTS_PER_ROUND> events;
  auto last_sweep = Clock::now();
  while (!stop.load(std::memory_order_relaxed)) {
    std::size_t count = poll_.wait(events, ROUND_LIMIT);
    for (std::size_t i = 0; i < count; ++i) {
      if (events[i].tag == &listener_) {
        accept_waiting();
      } else {
        on_event(*static_cast<Conn*>(events[i].tag), events[i]);
      }
    }
    // Nothing of this round refers to them any more.
    gone_.clear();
    auto now = Clock::now();
    if (now - last_sweep >= SWEEP_INTERVAL) {
      sweep(now);
      last_sweep = now;
    }
    if (trims_memory && count == 0 && quiet_since_requests(now)) {
      shared_.served_since_trim.store(false, std::memory_order_relaxed);
      platform::release_free_memory();
    }
  }
}

void ConnectionLoop::note_request() {
  shared_.last_request.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  shared_.served_since_trim.store(true, std::memory_order_relaxed);
}

bool ConnectionLoop::quiet_since_requests(Clock::time_point now) const {
  if (!shared_.served_since_trim.load(std::memory_order_relaxed)) return false;
  Clock::duration since(now.time_since_epoch().count() -
                        shared_.last_request.load(std::memory_order_relaxed));
  return since >= TRIM_AFTER_QUIET;
}

void ConnectionLoop::accept_waiting() {
  if (accepting_paused_until_) return;
  for (int i = 0; i < ACCEPT_BURST; ++i) {
    platform::Accepted accepted = platform::accept_connection(listener_.handle());
    if (accepted.status == IoStatus::WouldBlock) return;
    if (accepted.status == IoStatus::Done) {
      start(accepted.socket);
      continue;
    }
    if (!accepted.out_of_descriptors) {
      pause_accepting();
      return;
    }
    // Out of descriptors: an unfinished head makes room for the newcomer,
    // or, with none here, the newcomer hears a close instead of waiting.
    if (shed_oldest()) continue;
    turn_one_away();
    return;
  }
}

void ConnectionLoop::turn_one_away() {
  if (!spare_.release()) {
    pause_accepting();
    return;
  }
  platform::Accepted accepted = platform::accept_connection(listener_.handle());
  if (accepted.status == IoStatus::Done) platform::close_socket(accepted.socket);
  spare_.restore();
}

void ConnectionLoop::pause_accepting() {
  // The listener stays ready while its connection waits: it leaves the poll
  // for a moment, or the loop would spin on it.
  poll_.forget(listener_.handle());
  accepting_paused_until_ = Clock::now() + ACCEPT_PAUSE;
}

void ConnectionLoop::start(platform::SocketHandle socket) {
  Conn& conn = reading_.emplace_back();
  conn.self = std::prev(reading_.end());
  conn.socket = socket;
  conn.deadline = Clock::now() + wire::HEAD_TIME_LIMIT;
  shared_.reading.fetch_add(1, std::memory_order_relaxed);
  // The head has often arrived with the connection: read before waiting.
  read_head(conn);
  if (conn.state == State::Reading && !conn.watched) want(conn, platform::Interest::Read);
  // Past the cap, the oldest unfinished heads make room.
  while (shared_.reading.load(std::memory_order_relaxed) > shared_.head_cap &&
         reading_.size() > 1 && &reading_.front() != &conn) {
    shed_oldest();
  }
}

void ConnectionLoop::on_event(Conn& conn, const platform::PollEvent& event) {
  switch (conn.state) {
    case State::Reading:
      if (event.readable) read_head(conn);
      break;
    case State::Writing:
      if (event.writable) write(conn);
      break;
    case State::Lingering:
      if (event.readable) drain(conn);
      break;
    case State::Gone:
      break;
  }
}

void ConnectionLoop::read_head(Conn& conn) {
  platform::IoResult got = platform::receive_some(conn.socket, scratch_.data(), scratch_.size());
  if (got.status == IoStatus::WouldBlock) return;
  if (got.status != IoStatus::Done) {
    close(conn);  // gone before its head was complete: nothing to answer
    return;
  }
  // A head that came in one read is parsed where it was read; only one in
  // pieces is kept.
  const bool first_piece = conn.received.empty();
  if (!first_piece) conn.received.append(scratch_.data(), got.count);
  std::string_view received =
      first_piece ? std::string_view(scratch_.data(), got.count) : std::string_view(conn.received);
  if (!conn.parser) conn.parser.emplace();
  switch (conn.parser->feed(received)) {
    case wire::HeadParser::Step::More:
      if (first_piece) conn.received.assign(received);
      return;
    case wire::HeadParser::Step::Refused: {
      std::string reply = wire::layer_error_reply(conn.parser->refusal());
      leave_reading(conn, finishing_, State::Writing);
      conn.out = std::move(reply);
      conn.linger_after = true;  // the rest of the head is still on its way
      conn.deadline = Clock::now() + WRITE_TIME_BASE;
      write(conn);
      return;
    }
    case wire::HeadParser::Step::Done:
      head_complete(conn, received);
      return;
  }
}

namespace {

// The quick lane takes only requests that are all there: one whose body is
// still on its way may wait for it up to the body's time limit, and a burst
// of those must not hold every quick worker while a complete request queues.
WorkerPool::Lane worker_lane(const wire::RequestHead& head, const std::string& rest) {
  if (route_may_wait(split_url(head.target).path)) return WorkerPool::Lane::Waiting;
  std::optional<long long> length = parse_decimal(head.header("Content-Length").value_or("0"));
  bool body_here = length && *length <= static_cast<long long>(rest.size());
  return body_here ? WorkerPool::Lane::Quick : WorkerPool::Lane::Waiting;
}

}  // namespace

void ConnectionLoop::head_complete(Conn& conn, std::string_view received) {
  note_request();
  wire::HeadParser& parser = *conn.parser;
  wire::RequestHead head = parser.take_head();
  std::string rest(received.substr(parser.head_size()));
  if (!needs_worker(server_, head)) {
    answer_here(conn, std::move(head), std::move(rest));
    return;
  }
  // The request counts from here, also while it waits for a worker.
  InFlight counted(server_);
  auto lane = worker_lane(head, rest);
  platform::SocketHandle socket = conn.socket;
  if (conn.watched) poll_.forget(socket);
  leave_reading(conn, gone_, State::Gone);
  server_.workers().submit(lane,
                           Handoff{socket, std::move(head), std::move(rest), std::move(counted)});
}

void ConnectionLoop::answer_here(Conn& conn, wire::RequestHead head, std::string rest) {
  KeptReply reply;
  wire::RequestReader reader(reply, std::move(rest));
  DesktopHandler handler(server_, reply, reader, std::move(head));
  handler.run();
  leave_reading(conn, finishing_, State::Writing);
  conn.in_flight = handler.release_in_flight();
  conn.linger_after = handler.left_unread();
  conn.out = std::move(reply.bytes_);
  conn.file = std::move(reply.file_);
  if (conn.file) platform::send_full_packets(conn.socket);
  std::uint64_t size = conn.out.size() + (conn.file ? conn.file->size() : 0);
  conn.deadline = Clock::now() + WRITE_TIME_BASE + std::chrono::seconds(size / WRITE_MIN_RATE);
  write(conn);
}

void ConnectionLoop::write(Conn& conn) {
  // A file or the end of the stream always follows these bytes: they may
  // wait to share a packet with it.
  while (conn.out_sent < conn.out.size()) {
    platform::IoResult put = platform::send_some(conn.socket, conn.out.data() + conn.out_sent,
                                                 conn.out.size() - conn.out_sent, true);
    if (put.status == IoStatus::WouldBlock) return want(conn, platform::Interest::Write);
    if (put.status != IoStatus::Done) return close(conn);
    conn.out_sent += put.count;
  }
  // Each turn sends a share of a file, so that clients fetching large files
  // at once progress side by side and the loop gets back to the others.
  for (std::uint64_t turn = 0; conn.file && conn.file_sent < conn.file->size();) {
    if (turn >= FILE_BYTES_PER_TURN) return want(conn, platform::Interest::Write);
    std::uint64_t left = std::min(conn.file->size() - conn.file_sent, FILE_BYTES_PER_TURN - turn);
    platform::IoResult put =
        conn.file->send_some(conn.socket, conn.file_sent, static_cast<std::size_t>(left));
    if (put.status == IoStatus::WouldBlock) return want(conn, platform::Interest::Write);
    // A file cut short while it was sent: the reply can only end here.
    if (put.status != IoStatus::Done) return close(conn);
    conn.file_sent += put.count;
    turn += put.count;
  }
  done_writing(conn);
}

void ConnectionLoop::done_writing(Conn& conn) {
  conn.in_flight.reset();
  conn.file.reset();
  std::string().swap(conn.out);
  if (!conn.linger_after) {
    close(conn);  // the end of the stream leaves with the last bytes
    return;
  }
  // Bytes of the request remain: the stream ends first, and the client gets
  // a little time to take the reply and send them, so they do not reset the
  // connection under the reply.
  platform::shutdown_sending(conn.socket);
  conn.state = State::Lingering;
  conn.deadline = Clock::now() + LINGER_LIMIT;
  want(conn, platform::Interest::Read);
  drain(conn);
}

void ConnectionLoop::drain(Conn& conn) {
  for (;;) {
    platform::IoResult got = platform::receive_some(conn.socket, scratch_.data(), scratch_.size());
    if (got.status == IoStatus::WouldBlock) return;
    if (got.status != IoStatus::Done) return close(conn);
  }
}

void ConnectionLoop::want(Conn& conn, platform::Interest interest) {
  try {
    if (conn.watched) {
      poll_.change(conn.socket, &conn, interest);
    } else {
      poll_.watch(conn.socket, &conn, interest);
      conn.watched = true;
    }
  } catch (const std::exception&) {
    close(conn);  // the system refuses to watch it: it cannot be served
  }
}

ConnectionLoop::Conns& ConnectionLoop::list_of(const Conn& conn) {
  return conn.state == State::Reading ? reading_ : conn.state == State::Gone ? gone_ : finishing_;
}

void ConnectionLoop::leave_reading(Conn& conn, Conns& to, State state) {
  shared_.reading.fetch_sub(1, std::memory_order_relaxed);
  to.splice(to.end(), reading_, conn.self);
  conn.state = state;
  conn.parser.reset();
  std::string().swap(conn.received);
}

void ConnectionLoop::close(Conn& conn) {
  if (conn.state == State::Gone) return;
  if (conn.watched) poll_.before_close(conn.socket);
  platform::close_socket(conn.socket);
  if (conn.state == State::Reading) {
    leave_reading(conn, gone_, State::Gone);
  } else {
    gone_.splice(gone_.end(), list_of(conn), conn.self);
    conn.state = State::Gone;
  }
  conn.in_flight.reset();
  conn.file.reset();
}

bool ConnectionLoop::shed_oldest() {
  if (reading_.empty()) return false;
  close(reading_.front());
  return true;
}

void ConnectionLoop::sweep(Clock::time_point now) {
  if (accepting_paused_until_ && now >= *accepting_paused_until_) {
    accepting_paused_until_.reset();
    try {
      poll_.watch_listener(listener_.handle(), &listener_);
    } catch (const std::exception&) {
      pause_accepting();  // tried again after the next pause
    }
  }
  // Heads were started in this order, so their deadlines come in it too.
  while (!reading_.empty() && reading_.front().deadline <= now) close(reading_.front());
  for (auto it = finishing_.begin(); it != finishing_.end();) {
    Conn& conn = *it++;
    if (conn.deadline <= now) close(conn);
  }
  gone_.clear();
}
