// Who listens on a loopback port, as Linux tells it in /proc.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_owner.hpp"

namespace platform {

namespace {

constexpr std::string_view LISTENING = "0A";  // TCP_LISTEN as the tables print it

// An address as the tables print it: the in-memory 32-bit words of the
// address (network byte order), each in hexadecimal.
using Words = std::array<std::uint32_t, 4>;

template <typename Address>
Words words_of(const Address& address) {
  Words words{};
  std::memcpy(words.data(), &address, sizeof address);
  return words;
}

bool read_hex(std::string_view text, std::uint32_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" (tcp) or 32 digits and a port (tcp6).
bool read_local(std::string_view field, std::size_t word_count, Words& words, std::uint32_t& port) {
  if (field.size() != word_count * 8 + 5 || field[word_count * 8] != ':') return false;
  words = {};
  for (std::size_t i = 0; i < word_count; ++i) {
    if (!read_hex(field.substr(i * 8, 8), words[i])) return false;
  }
  return read_hex(field.substr(word_count * 8 + 1), port);
}

struct Listeners {
  std::vector<unsigned long> on_loopback;  // bound to 127.0.0.1 itself
  std::vector<unsigned long> on_any;       // bound to every address
};

void collect(const char* table, std::size_t word_count, const Words& loopback, const Words& any,
             std::uint16_t port, Listeners& found) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    Words words;
    std::uint32_t local_port = 0;
    if (state != LISTENING || !read_local(local, word_count, words, local_port) ||
        local_port != port || inode == 0) {
      continue;
    }
    if (words == loopback) found.on_loopback.push_back(inode);
    if (words == any) found.on_any.push_back(inode);
  }
}

// Whether every one of `inodes` is a socket among the process's descriptors.
bool holds_all(long pid, const std::vector<unsigned long>& inodes) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* descriptors = ::opendir(folder.c_str());
  if (descriptors == nullptr) return false;  // gone, or another user's
  std::set<unsigned long> missing(inodes.begin(), inodes.end());
  while (dirent* entry = ::readdir(descriptors)) {
    char target[64];
    ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    std::string_view link(target, static_cast<std::size_t>(length));
    if (!link.starts_with("socket:[") || !link.ends_with(']')) continue;
    link = link.substr(8, link.size() - 9);
    unsigned long inode = 0;
    auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
    if (ec == std::errc() && end == link.data() + link.size()) missing.erase(inode);
  }
  ::closedir(descriptors);
  return missing.empty();
}

}  // namespace

bool loopback_listener_owned_by(std::uint16_t port, long pid) {
  if (pid <= 0 || pid > INT_MAX || port == 0) return false;
  in_addr loopback4{};
  loopback4.s_addr = htonl(INADDR_LOOPBACK);
  in6_addr loopback6{};
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &loopback6);
  Listeners found;
  collect("/proc/net/tcp", 1, words_of(loopback4), Words{}, port, found);
  collect("/proc/net/tcp6", 4, words_of(loopback6), Words{}, port, found);
  // The system hands a connection to a listener on the address itself
  // before one on every address.
  const auto& answering = found.on_loopback.empty() ? found.on_any : found.on_loopback;
  return !answering.empty() && holds_all(pid, answering);
}

}  // namespace platform
