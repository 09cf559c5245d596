// Linux backend of the single-instance endpoint.
//
// The lock is an flock() on "<dir>/<id>-sim"; the receiver is a unix-domain
// stream socket "<dir>/<id>-sic" served by one thread, which reads every
// connected sender at once, each within its own time limit. <dir> is the user's
// runtime directory (or a 0700 fallback under the temporary folder) and must
// be private to the user; both ends also check the peer's uid, so neither a
// foreign sender nor a foreign receiver is ever talked to.
//
// Wire form: the receiver greets with its title and a NUL; the sender then
// writes the tag and the data length (32-bit little-endian each) and the
// data; the receiver answers one byte once the hand-over has been handled,
// and closing without that byte means the same.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/instance/instance.hpp"
#include "platform/os/posix_fd.hpp"

namespace bm::instance {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

void put_u32(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get_u32(const char* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// Blocking I/O of the sender, which waits without a time limit.
bool write_all_blocking(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
ssize_t read_blocking(int fd, char* p, std::size_t n) {
  while (true) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

using os::Fd;

// One accepted sender, kept open until its hand-over has been handled.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  void acknowledge() {
    std::lock_guard lock(mu_);
    if (fd_.fd < 0) return;
    const char ack = 1;
    (void)::send(fd_.fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    fd_.reset();
  }

 private:
  std::mutex mu_;
  Fd fd_;
};

// A sender being read: its greeting is out, its header and data come in as
// they arrive, until its own deadline.
struct Pending {
  Fd fd;
  Clock::time_point deadline;
  char header[8] = {};
  std::size_t header_got = 0;
  std::string data;
};

class LinuxEndpoint final : public Endpoint {
 public:
  LinuxEndpoint(int lock_fd, InstanceNames names, std::filesystem::path dir, HandoffSink sink,
                const EndpointOptions& options)
      : lock_(lock_fd),
        names_(std::move(names)),
        dir_(std::move(dir)),
        sink_(std::move(sink)),
        max_bytes_(options.max_bytes),
        read_limit_(options.read_limit) {}

  ~LinuxEndpoint() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_.fd, &one, sizeof(one));
      thread_.join();
    }
    if (listen_.fd >= 0) {
      // Unlink only the socket this endpoint made, then give up the lock.
      struct stat st {};
      if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_ino == socket_inode_) ::unlink(socket_path_.c_str());
      listen_.reset();
    }
    lock_.reset();
  }

  bool holds_lock() const override { return lock_.fd >= 0; }
  bool has_receiver() const override { return thread_.joinable(); }

  void start_receiver() {
    socket_path_ = dir_ / names_.receiver_name;
    sockaddr_un addr{};
    if (!fill_address(socket_path_, addr)) return;
    // Holding the lock, any socket left there belongs to an instance that died.
    if (holds_lock()) ::unlink(socket_path_.c_str());
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return;
    if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return;
    ::chmod(socket_path_.c_str(), 0600);
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0) socket_inode_ = st.st_ino;
    if (::listen(s.fd, SOMAXCONN) != 0) {
      ::unlink(socket_path_.c_str());
      return;
    }
    wake_.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_.fd < 0) {
      ::unlink(socket_path_.c_str());
      return;
    }
    listen_.fd = s.release();
    thread_ = std::thread([this] { serve(); });
  }

 private:
  enum class Step { More, Drop, Complete };

  // One poll loop for the listener and every sender being read, each sender
  // with a deadline of its own: a sender that stalls holds up nobody else.
  void serve() {
    std::vector<std::unique_ptr<Pending>> pending;
    std::vector<pollfd> fds;
    auto resume_accepting = Clock::time_point::min();
    while (true) {
      // At the cap, new senders wait in the backlog until a slot frees; out of
      // descriptors, they wait a moment rather than have the loop spin.
      const bool paused = Clock::now() < resume_accepting;
      const bool accepting = pending.size() < kMaxPendingSenders && !paused;
      fds.assign({{wake_.fd, POLLIN, 0}, {accepting ? listen_.fd : -1, POLLIN, 0}});
      auto next_deadline = paused ? resume_accepting : Clock::time_point::max();
      for (const auto& p : pending) {
        fds.push_back({p->fd.fd, POLLIN, 0});
        next_deadline = std::min(next_deadline, p->deadline);
      }
      int timeout = -1;
      if (next_deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
      }
      const int r = ::poll(fds.data(), fds.size(), timeout);
      if (r < 0 && errno != EINTR) return;
      if (r > 0 && fds[0].revents != 0) return;

      const auto now = Clock::now();
      std::vector<std::unique_ptr<Pending>> kept;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        auto& p = pending[i];
        Step step = Step::More;
        if (r > 0 && fds[i + 2].revents != 0) step = read_some(*p);
        if (step == Step::Complete) {
          deliver(std::move(p));
        } else if (step == Step::More && now < p->deadline) {
          kept.push_back(std::move(p));
        }  // otherwise closed: refused, broken off or out of time
      }
      pending = std::move(kept);
      if (r > 0 && fds[1].revents != 0 && !accept_senders(pending, now))
        resume_accepting = now + std::chrono::milliseconds(100);
    }
  }

  // False when accepting failed for want of descriptors or memory.
  bool accept_senders(std::vector<std::unique_ptr<Pending>>& pending, Clock::time_point now) {
    while (pending.size() < kMaxPendingSenders) {
      Fd c(::accept4(listen_.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (c.fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      if (!peer_is_same_user(c.fd)) continue;
      const std::string greeting = names_.receiver_title + '\0';
      if (::send(c.fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(greeting.size()))
        continue;
      auto p = std::make_unique<Pending>();
      p->fd.fd = c.release();
      p->deadline = now + read_limit_;
      pending.push_back(std::move(p));
    }
    return true;
  }

  // Reads what has arrived; the data is kept only as it comes, so a claimed
  // length costs nothing until the bytes are there.
  Step read_some(Pending& p) {
    while (true) {
      if (p.header_got == sizeof(p.header) && p.data.size() == get_u32(p.header + 4)) return Step::Complete;
      char buf[65536];
      char* into = buf;
      std::size_t want = sizeof(buf);
      if (p.header_got < sizeof(p.header)) {
        into = p.header + p.header_got;
        want = sizeof(p.header) - p.header_got;
      } else {
        want = std::min<std::size_t>(want, get_u32(p.header + 4) - p.data.size());
      }
      const ssize_t n = ::recv(p.fd.fd, into, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::More;
      if (n <= 0) return Step::Drop;
      if (into == buf) {
        p.data.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      p.header_got += static_cast<std::size_t>(n);
      if (p.header_got == sizeof(p.header) && get_u32(p.header + 4) > max_bytes_) return Step::Drop;  // closed unread
    }
  }

  void deliver(std::unique_ptr<Pending> p) {
    const std::uint32_t tag = get_u32(p->header);
    auto conn = std::make_shared<Connection>(p->fd.release());
    if (tag != kHandoffTag || !sink_) {
      conn->acknowledge();
      return;
    }
    sink_(decode_handoff(p->data), [conn] { conn->acknowledge(); });
  }

  Fd lock_;
  InstanceNames names_;
  std::filesystem::path dir_;
  HandoffSink sink_;
  std::size_t max_bytes_;
  std::chrono::milliseconds read_limit_;
  std::filesystem::path socket_path_;
  ino_t socket_inode_ = 0;
  Fd listen_;
  Fd wake_;
  std::thread thread_;
};

}  // namespace

Result<std::filesystem::path> default_directory(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (is_private_dir(runtime)) return std::filesystem::path(runtime);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::filesystem::path dir = base / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("mkdir"));
  if (!is_private_dir(dir)) return fail("directory is not private to the user: " + dir.string());
  return dir;
}

Status send_to_receiver(const InstanceNames& names, const std::filesystem::path& directory, std::uint32_t tag,
                        std::string_view data) {
  sockaddr_un addr{};
  if (!fill_address(directory / names.receiver_name, addr)) return fail("receiver path too long");
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return fail(errno_text("socket"));
  while (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno != EINTR) return fail(errno_text("connect"));
  }
  if (!peer_is_same_user(s.fd)) return fail("receiver belongs to another user");
  // The greeting names the receiver; anything else at that path is not one.
  std::string greeting;
  char ch;
  while (greeting.size() <= names.receiver_title.size()) {
    if (read_blocking(s.fd, &ch, 1) != 1) return fail("receiver did not answer");
    if (ch == '\0') break;
    greeting += ch;
  }
  if (greeting != names.receiver_title) return fail("not a receiver of this application");
  if (data.size() > 0xFFFFFFFFu) return fail("message too large");
  char header[8];
  put_u32(header, tag);
  put_u32(header + 4, static_cast<std::uint32_t>(data.size()));
  // A receiver that refuses the message closes the connection; the message
  // has been handled all the same as far as the sender is concerned.
  if (write_all_blocking(s.fd, header, sizeof(header))) (void)write_all_blocking(s.fd, data.data(), data.size());
  (void)read_blocking(s.fd, &ch, 1);
  return {};
}

Claim claim_instance(const InstanceNames& names, std::string_view handoff_text, HandoffSink sink,
                     const EndpointOptions& options) {
  std::filesystem::path dir;
  if (options.directory) {
    dir = *options.directory;
  } else {
    // Lock and receiver are named after the identifier; so is the fallback directory.
    std::string_view id = names.lock_name;
    if (id.size() >= 4) id.remove_suffix(4);
    auto d = default_directory(id);
    if (!d) return {ClaimKind::First, std::make_unique<LinuxEndpoint>(-1, names, "", nullptr, EndpointOptions{})};
    dir = std::move(*d);
  }
  // Nothing is locked or served in a directory that other users can reach:
  // the instance then runs alone.
  if (!is_private_dir(dir))
    return {ClaimKind::First, std::make_unique<LinuxEndpoint>(-1, names, dir, nullptr, EndpointOptions{})};

  const std::filesystem::path lock_path = dir / names.lock_name;
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd >= 0 && ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      const bool sent = send_to_receiver(names, dir, kHandoffTag, handoff_text).ok();
      return {sent ? ClaimKind::HandedOver : ClaimKind::NoReceiver, nullptr};
    }
    lock.reset();  // another failure: go on as the first instance, unlocked
  }
  auto endpoint = std::make_unique<LinuxEndpoint>(lock.release(), names, dir, std::move(sink), options);
  endpoint->start_receiver();
  return {ClaimKind::First, std::move(endpoint)};
}

}  // namespace bm::instance
