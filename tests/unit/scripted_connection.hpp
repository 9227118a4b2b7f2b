#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "host/http_wire.hpp"

// Hands out scripted pieces, one per read (cut to what the reader asks for),
// then the end of the stream. The unit tests and the head reader's fuzz
// target cut requests with it.
class ScriptedConnection : public wire::Connection {
 public:
  explicit ScriptedConnection(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  std::size_t read_some(char* buffer, std::size_t max, std::chrono::milliseconds) override {
    while (next_ < pieces_.size() && pieces_[next_].empty()) ++next_;
    if (next_ == pieces_.size()) return 0;
    std::string& piece = pieces_[next_];
    std::size_t n = std::min(max, piece.size());
    std::copy_n(piece.data(), n, buffer);
    piece.erase(0, n);
    return n;
  }
  void write_all(std::string_view) override {}
  void write_file(std::string_view, std::unique_ptr<platform::FileForSending>) override {}

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};
