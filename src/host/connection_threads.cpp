#include "host/connection_threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "host/desktop_server.hpp"
#include "host/socket_connection.hpp"
#include "platform/platform.hpp"

namespace {

constexpr auto IDLE_THREAD_LIFE = std::chrono::seconds(2);
// Connections that have not sent a byte may hold at most a quarter of the
// process's descriptors, so that silent sockets of some local program
// cannot crowd out the console. Windows has no descriptor limit; its cap
// stands for the same share of a common POSIX limit of 1024.
constexpr std::size_t SILENT_SHARE_OF_DESCRIPTORS = 4;
constexpr std::size_t SILENT_CAP_WITHOUT_LIMIT = 256;
constexpr std::size_t SILENT_CAP_LEAST = 4;

std::size_t silent_cap() {
  auto limit = platform::descriptor_limit();
  if (!limit) return SILENT_CAP_WITHOUT_LIMIT;
  return std::max(*limit / SILENT_SHARE_OF_DESCRIPTORS, SILENT_CAP_LEAST);
}

// Runs one connection on its thread; nothing that goes wrong there
// (memory, a broken socket) may leave the thread and end the process.
void serve_connection(DesktopServer& server, SocketConnection& connection) {
  try {
    DesktopHandler handler(server, connection);
    handler.run();
  } catch (...) {
    // The connection closes with its socket; nothing is logged.
  }
}

}  // namespace

struct ConnectionThreads::Handed {
  std::unique_ptr<SocketConnection> connection;
  std::list<SocketConnection*>::iterator entry;
};

struct ConnectionThreads::Pool {
  std::mutex mutex;
  std::condition_variable wake;  // idle threads: a connection came, or the end
  std::condition_variable left;  // the pool's end: a thread left the server
  // Every connection handed over and not yet closed, oldest first.
  std::list<SocketConnection*> live;
  std::deque<Handed> waiting;  // handed over, not yet taken by a thread
  std::size_t idle = 0;        // threads waiting for a connection
  std::size_t in_server = 0;   // connections and detached work not yet ended
  bool closing = false;

  // Under `mutex`: closes the oldest connections that have not sent a byte
  // while there are more of them than the cap allows.
  void shed_silent();
  // Under `mutex`: one user of the server has ended.
  void leave() {
    --in_server;
    left.notify_all();
  }
};

void ConnectionThreads::Pool::shed_silent() {
  const std::size_t cap = silent_cap();
  // Fewer connections than the cap: nothing to count.
  if (live.size() <= cap) return;
  auto silent = [](const SocketConnection* c) { return !c->heard_from() && !c->interrupted(); };
  auto count = static_cast<std::size_t>(std::count_if(live.begin(), live.end(), silent));
  for (auto it = live.begin(); count > cap && it != live.end(); ++it) {
    if (!silent(*it)) continue;
    (*it)->interrupt();
    --count;
  }
}

ConnectionThreads::ConnectionThreads(DesktopServer& server)
    : server_(server), pool_(std::make_shared<Pool>()) {}

ConnectionThreads::~ConnectionThreads() {
  std::deque<Handed> untaken;
  std::unique_lock lock(pool_->mutex);
  pool_->closing = true;
  for (SocketConnection* connection : pool_->live) connection->interrupt();
  untaken.swap(pool_->waiting);
  for (Handed& handed : untaken) {
    pool_->live.erase(handed.entry);
    pool_->leave();
  }
  pool_->wake.notify_all();
  lock.unlock();
  untaken.clear();  // never served: they just close
  lock.lock();
  pool_->left.wait(lock, [&] { return pool_->in_server == 0; });
}

void ConnectionThreads::serve(asio::ip::tcp::socket socket) {
  Handed handed{std::make_unique<SocketConnection>(std::move(socket)), {}};
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->closing) return;
    handed.entry = pool_->live.insert(pool_->live.end(), handed.connection.get());
    ++pool_->in_server;
    pool_->shed_silent();
    if (pool_->idle > pool_->waiting.size()) {
      pool_->waiting.push_back(std::move(handed));
      pool_->wake.notify_one();
      return;
    }
  }
  // Shared until the thread runs, so a failed start still finds it here.
  auto first = std::make_shared<Handed>(std::move(handed));
  try {
    std::thread([pool = pool_, &server = server_, first] {
      work(pool, server, std::move(*first));
    }).detach();
  } catch (...) {
    std::lock_guard lock(pool_->mutex);
    pool_->live.erase(first->entry);
    pool_->leave();
    throw;
  }
}

void ConnectionThreads::run_detached(std::function<void()> job) {
  {
    std::lock_guard lock(pool_->mutex);
    ++pool_->in_server;
  }
  try {
    std::thread([pool = pool_, job = std::move(job)] {
      try {
        job();
      } catch (...) {
      }
      std::lock_guard lock(pool->mutex);
      pool->leave();
    }).detach();
  } catch (...) {
    std::lock_guard lock(pool_->mutex);
    pool_->leave();
    throw;
  }
}

void ConnectionThreads::work(const std::shared_ptr<Pool>& pool, DesktopServer& server,
                             Handed handed) {
  for (;;) {
    serve_connection(server, *handed.connection);
    {
      // Out of the list before the object goes, since others interrupt
      // what the list holds.
      std::lock_guard lock(pool->mutex);
      pool->live.erase(handed.entry);
    }
    handed.connection.reset();
    std::unique_lock lock(pool->mutex);
    pool->leave();
    ++pool->idle;
    pool->wake.wait_for(lock, IDLE_THREAD_LIFE,
                        [&] { return pool->closing || !pool->waiting.empty(); });
    --pool->idle;
    if (pool->closing || pool->waiting.empty()) return;
    handed = std::move(pool->waiting.front());
    pool->waiting.pop_front();
  }
}
