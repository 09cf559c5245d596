// A plain-HTTP server on 127.0.0.1 for client tests: each connection gets one
// answer from the handler, then is closed. Requests are recorded.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#endif

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bm::testing {

#ifdef _WIN32
// Winsock under the names used below; started once per process.
using socket_t = SOCKET;
inline int close_socket(socket_t s) { return ::closesocket(s); }
inline int strncasecmp(const char* a, const char* b, std::size_t n) { return ::_strnicmp(a, b, n); }
// POSIX names for the Winsock values, so serve() compiles unchanged; MSG_NOSIGNAL is 0 and adds no
// flag to send here.
inline constexpr int SHUT_WR = SD_SEND, SHUT_RDWR = SD_BOTH, MSG_NOSIGNAL = 0;
inline constexpr socket_t kNoSocket = INVALID_SOCKET;
inline void start_sockets() {
  // A function-local static runs WSAStartup once per process, even when several threads construct
  // servers; its result is not used.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using socket_t = int;
inline int close_socket(socket_t s) { return ::close(s); }
inline constexpr socket_t kNoSocket = -1;
inline void start_sockets() {}
#endif

struct SeenRequest {
  std::string target;  // the request line's path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (auto& [n, v] : headers)
      if (n.size() == name.size() && strncasecmp(n.c_str(), name.data(), n.size()) == 0) out.push_back(v);
    return out;
  }
};

class LoopbackHttp {
 public:
  // The handler returns the whole raw answer (status line, headers, body),
  // or sends it in pieces itself through `send` and returns "".
  using Handler = std::function<std::string(const SeenRequest&, const std::function<void(std::string_view)>& send)>;

  // The address is value-initialised, so sin_port is 0 and the system picks a free port;
  // getsockname then reads back that port.
  explicit LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
    start_sockets();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The serving thread starts only after port_ is set, so url() is usable as soon as
    // construction returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    // Shutting down and closing the listening socket makes the blocking accept fail, and serve()
    // returns before the join.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    close_socket(fd_);
    thread_.join();
  }

  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }
  std::vector<SeenRequest> requests() const {
    std::lock_guard l(mu_);
    return seen_;
  }

  static std::string answer(int status, std::string_view reason, std::string_view body,
                            std::string_view extra_headers = "") {
    // answer(200, "OK", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection:
    // close\r\n\r\nhi". Each extra header must end in "\r\n" itself.
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           std::string(extra_headers) + "\r\n" + std::string(body);
  }

 private:
  void serve() {
    while (!stop_) {
      socket_t c = ::accept(fd_, nullptr, nullptr);
      if (c == kNoSocket) return;
      std::string in;
      char buf[4096];
      // Reading stops at the blank line ending the head or when the peer stops sending; a request
      // body is not parsed.
      while (in.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, std::size_t(n));
      }
      SeenRequest r;
      auto line_end = in.find("\r\n");
      auto first = in.substr(0, line_end);
      auto s1 = first.find(' '), s2 = first.rfind(' ');
      // The target lies between the first and last spaces: "GET /a?b HTTP/1.1" gives "/a?b".
      if (s1 != std::string::npos && s2 > s1) r.target = first.substr(s1 + 1, s2 - s1 - 1);
      std::size_t pos = line_end + 2;
      while (pos < in.size()) {
        auto e = in.find("\r\n", pos);
        // The empty line ending the head, or a head cut off before one, ends the header scan.
        if (e == std::string::npos || e == pos) break;
        auto line = in.substr(pos, e - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          auto v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.erase(0, 1);
          r.headers.emplace_back(line.substr(0, colon), v);
        }
        pos = e + 2;
      }
      {
        std::lock_guard l(mu_);
        seen_.push_back(r);
      }
      // send can write less than asked, so the loop resends the rest and gives up on the first
      // error.
      auto send = [c](std::string_view bytes) {
        while (!bytes.empty()) {
          auto n = ::send(c, bytes.data(), static_cast<int>(bytes.size()), MSG_NOSIGNAL);
          if (n <= 0) return;
          bytes.remove_prefix(std::size_t(n));
        }
      };
      // Whatever the handler returns is sent after any pieces it sent itself; returning "" sends
      // nothing more.
      std::string out = handler_(r, send);
      send(out);
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {}
      close_socket(c);
    }
  }

  Handler handler_;
  socket_t fd_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

}  // namespace bm::testing
