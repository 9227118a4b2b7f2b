#include "host/worker_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "host/socket_connection.hpp"
#include "platform/socket_io.hpp"

namespace {

constexpr auto IDLE_THREAD_LIFE = std::chrono::seconds(2);
// Requests that wait on a device or the cloud: a shop's console drives a
// few displays at a time, the cap leaves room for many more.
constexpr std::size_t WAITING_WORKERS = 32;
constexpr std::size_t QUICK_WORKERS_LEAST = 2;

}  // namespace

struct WorkerPool::Shared {
  struct LaneState {
    std::deque<Handoff> queue;
    std::size_t busy = 0;
    std::size_t cap = 0;
    bool can_take() const { return !queue.empty() && busy < cap; }
  };

  std::mutex mutex;
  std::condition_variable wake;  // idle threads: a request came, or the end
  std::condition_variable left;  // the pool's end: a thread left the server
  LaneState lanes[2];
  // Every connection a worker serves, so that the end can interrupt it.
  std::list<SocketConnection*> live;
  std::size_t threads = 0;    // running workers, idle ones included
  std::size_t idle = 0;       // workers waiting for a request
  std::size_t in_server = 0;  // workers and detached work not yet ended
  bool closing = false;

  LaneState& lane(Lane which) { return lanes[which == Lane::Quick ? 0 : 1]; }
  std::size_t thread_cap() const { return lanes[0].cap + lanes[1].cap; }
  // Under `mutex`: how many queued requests workers may take now.
  std::size_t takeable_count() const {
    std::size_t count = 0;
    for (const LaneState& l : lanes)
      if (l.busy < l.cap) count += std::min(l.queue.size(), l.cap - l.busy);
    return count;
  }
  // Under `mutex`: the next request some worker may take, quick ones first.
  LaneState* takeable() {
    for (LaneState& l : lanes)
      if (l.can_take()) return &l;
    return nullptr;
  }
  void leave() {
    --in_server;
    left.notify_all();
  }
};

WorkerPool::WorkerPool(DesktopServer& server, std::size_t cores)
    : server_(server), shared_(std::make_shared<Shared>()) {
  shared_->lane(Lane::Quick).cap = std::max(cores, QUICK_WORKERS_LEAST);
  shared_->lane(Lane::Waiting).cap = WAITING_WORKERS;
}

WorkerPool::~WorkerPool() {
  std::deque<Handoff> untaken;
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  for (SocketConnection* connection : shared_->live) connection->interrupt();
  for (auto& lane : shared_->lanes) {
    for (Handoff& handoff : lane.queue) untaken.push_back(std::move(handoff));
    lane.queue.clear();
  }
  shared_->wake.notify_all();
  lock.unlock();
  // Never served: they just close.
  for (Handoff& handoff : untaken) platform::close_socket(handoff.socket);
  untaken.clear();
  lock.lock();
  shared_->left.wait(lock, [&] { return shared_->in_server == 0; });
}

void WorkerPool::submit(Lane lane, Handoff handoff) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->closing) {
    lock.unlock();
    platform::close_socket(handoff.socket);
    return;
  }
  shared_->lane(lane).queue.push_back(std::move(handoff));
  // An idle worker counts as idle until it runs again, so after a quick
  // burst of requests some idle ones are already spoken for: enough of them
  // for what is queued, or a new one.
  if (shared_->idle >= shared_->takeable_count()) {
    shared_->wake.notify_one();
    return;
  }
  if (shared_->idle > 0) shared_->wake.notify_one();
  if (shared_->threads >= shared_->thread_cap()) return;  // a busy worker takes it later
  ++shared_->threads;
  ++shared_->in_server;
  try {
    std::thread([shared = shared_, &server = server_] { work(shared, server); }).detach();
  } catch (...) {
    --shared_->threads;
    shared_->leave();
    // No thread to serve it now: it waits for a worker that ends its request,
    // or, with none, closes.
    if (shared_->threads == 0) {
      auto& queue = shared_->lane(lane).queue;
      Handoff dropped = std::move(queue.back());
      queue.pop_back();
      lock.unlock();
      platform::close_socket(dropped.socket);
    }
  }
}

void WorkerPool::run_detached(std::function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->in_server;
  }
  try {
    std::thread([shared = shared_, job = std::move(job)] {
      try {
        job();
      } catch (...) {
      }
      std::lock_guard lock(shared->mutex);
      shared->leave();
    }).detach();
  } catch (...) {
    std::lock_guard lock(shared_->mutex);
    shared_->leave();
    throw;
  }
}

void WorkerPool::work(const std::shared_ptr<Shared>& shared, DesktopServer& server) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    Shared::LaneState* lane = shared->takeable();
    if (!lane) {
      ++shared->idle;
      bool woken = shared->wake.wait_for(
          lock, IDLE_THREAD_LIFE, [&] { return shared->closing || shared->takeable() != nullptr; });
      --shared->idle;
      if (!woken || shared->closing) break;
      continue;
    }
    Handoff handoff = std::move(lane->queue.front());
    lane->queue.pop_front();
    ++lane->busy;
    lock.unlock();
    serve(*shared, server, std::move(handoff));
    lock.lock();
    --lane->busy;
  }
  --shared->threads;
  shared->leave();
}

void WorkerPool::serve(Shared& shared, DesktopServer& server, Handoff handoff) {
  // Nothing that goes wrong here (memory, a broken socket) may leave the
  // thread and end the process.
  try {
    SocketConnection connection(handoff.socket);
    std::list<SocketConnection*>::iterator entry;
    {
      std::lock_guard lock(shared.mutex);
      entry = shared.live.insert(shared.live.end(), &connection);
      if (shared.closing) connection.interrupt();
    }
    try {
      wire::RequestReader reader(connection, std::move(handoff.received));
      DesktopHandler handler(server, connection, reader, std::move(handoff.head),
                             std::move(handoff.in_flight));
      handler.run();
      // The reply is out: the request no longer counts, lingering or not.
      handler.release_in_flight();
      connection.finish(handler.left_unread());
    } catch (...) {
    }
    // Out of the list before the object goes, since the end interrupts what
    // the list holds.
    std::lock_guard lock(shared.mutex);
    shared.live.erase(entry);
  } catch (...) {
    // The connection closes with its socket; nothing is logged.
  }
}
