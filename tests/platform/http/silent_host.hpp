// A host on 127.0.0.1 that takes connections (the kernel completes them
// from its backlog) and never answers: the stand-in of a stalled update host.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/loopback_http.hpp"

namespace bm::testing {

class SilentHost {
 public:
  SilentHost() {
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
  }
  ~SilentHost() { close_socket(fd_); }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  std::string url(std::string_view scheme = "http", std::string_view path = "/") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  socket_t fd_;
  int port_ = 0;
};

}  // namespace bm::testing
