// A host on 127.0.0.1 that takes connections and never answers: the stand-in
// of a stalled update host. By default the kernel completes them from its
// backlog; one that takes them holds each open and counts them, so a caller
// can wait until its requests have all arrived.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/loopback_http.hpp"

namespace bm::testing {

class SilentHost {
 public:
  enum class Mode { Backlog, Take };

  explicit SilentHost(Mode mode = Mode::Backlog) {
    start_sockets();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (mode == Mode::Take) thread_ = std::thread([this] { take(); });
  }
  ~SilentHost() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    close_socket(fd_);
    if (thread_.joinable()) thread_.join();
    for (socket_t c : held_) close_socket(c);
  }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  std::string url(std::string_view scheme = "http", std::string_view path = "/") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }
  // Connections taken so far (Mode::Take).
  int taken() const { return taken_; }

 private:
  void take() {
    for (;;) {
      socket_t c = ::accept(fd_, nullptr, nullptr);
      if (c == kNoSocket) return;  // closed
      held_.push_back(c);
      ++taken_;
    }
  }

  socket_t fd_;
  int port_ = 0;
  std::atomic<int> taken_{0};
  std::vector<socket_t> held_;  // the accepting thread's until it ends
  std::thread thread_;
};

}  // namespace bm::testing
