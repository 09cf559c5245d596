// The single-instance endpoint on this system: the message, the lock, the
// receiver and its refusals.
#include "platform/instance/instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace bm::instance {
namespace {

using namespace std::chrono_literals;

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

std::string header(std::uint32_t tag, std::uint32_t length) {
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return out;
}

// How a sender can stall: what it writes before it goes quiet.
const std::string kStalls[] = {
    "",                                       // nothing at all
    std::string("\x06\x06\x00", 3),           // part of the header
    header(kHandoffTag, 100) + "part of it",  // the header and part of the data
};

// A connected sender that writes `bytes` and then nothing; -1 on failure.
int stalled_sender(const std::filesystem::path& socket, const std::string& bytes) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = unix_address(socket);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    ::close(s);
    return -1;
  }
  return s;
}

// Whether the receiver has closed `fd` (its greeting read past) within `limit`.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[256];
  while (true) {
    // All that has arrived: the greeting, then the end once it has come.
    while (true) {
      const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == 0) return true;
      if (n > 0 || errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(left.count()));
  }
}

// A private directory per test, and a first instance recording hand-overs.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bm-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    options.directory = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  HandoffSink recording_sink() {
    return [this](Handoff h, Done done) {
      {
        std::lock_guard lock(mu);
        received.push_back(std::move(h));
      }
      cv.notify_all();
      done();
    };
  }
  Claim claim(const std::vector<std::string>& args, HandoffSink sink = nullptr) {
    return claim_instance(names, encode_handoff("/w", args), std::move(sink), options);
  }
  // `count` stalled senders, taking turns at the ways of stalling.
  std::vector<int> stall(std::size_t count) {
    std::vector<int> fds;
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = stalled_sender(dir / names.receiver_name, kStalls[i % std::size(kStalls)]);
      if (fd < 0) break;
      fds.push_back(fd);
    }
    return fds;
  }
  std::vector<Handoff> snapshot() {
    std::lock_guard lock(mu);
    return received;
  }

  InstanceNames names = instance_names("test.instance");
  std::filesystem::path dir;
  EndpointOptions options;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Handoff> received;
};

TEST_F(EndpointTest, SecondLaunchHandsOverAndWaitsForTheCallback) {
  std::atomic<bool> handled{false};
  auto first = claim({"bm"}, [&](Handoff h, Done done) {
    std::thread([&, h, done] {
      std::this_thread::sleep_for(100ms);
      {
        std::lock_guard lock(mu);
        received.push_back(h);
      }
      handled = true;
      done();
    }).detach();
  });
  ASSERT_EQ(first.kind, ClaimKind::First);
  EXPECT_TRUE(first.endpoint->holds_lock());
  EXPECT_TRUE(first.endpoint->has_receiver());
  struct stat st {};
  ASSERT_EQ(::stat((dir / names.receiver_name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = claim({"bm", "brellowmint://auth/callback?code=1"});
  EXPECT_EQ(second.kind, ClaimKind::HandedOver);
  EXPECT_TRUE(handled.load());  // the sender returned only after the callback ran
  auto got = snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].working_directory, "/w");
  EXPECT_EQ(got[0].arguments, (std::vector<std::string>{"bm", "brellowmint://auth/callback?code=1"}));
}

TEST_F(EndpointTest, ReleaseLetsTheNextLaunchBeFirst) {
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  first.endpoint.reset();
  EXPECT_FALSE(std::filesystem::exists(dir / names.receiver_name));
  auto next = claim({"bm"}, recording_sink());
  EXPECT_EQ(next.kind, ClaimKind::First);
  EXPECT_TRUE(next.endpoint->has_receiver());
}

TEST_F(EndpointTest, StaleReceiverOfADeadInstanceIsReplaced) {
  {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto addr = unix_address(dir / names.receiver_name);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(s);  // left behind, nobody listening
  }
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  EXPECT_TRUE(first.endpoint->has_receiver());
  EXPECT_EQ(claim({"bm", "x"}).kind, ClaimKind::HandedOver);
}

TEST_F(EndpointTest, LockHeldWithoutReceiverRunsOn) {
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  // The first instance before its receiver exists: only the lock is there.
  std::filesystem::remove(dir / names.receiver_name);
  EXPECT_EQ(claim({"bm", "x"}).kind, ClaimKind::NoReceiver);
  EXPECT_TRUE(snapshot().empty());
}

TEST_F(EndpointTest, DirectoryOthersCanReachIsNotUsed) {
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  auto first = claim({"bm"}, recording_sink());
  EXPECT_EQ(first.kind, ClaimKind::First);
  EXPECT_FALSE(first.endpoint->holds_lock());
  EXPECT_FALSE(first.endpoint->has_receiver());
  EXPECT_FALSE(std::filesystem::exists(dir / names.lock_name));
}

TEST_F(EndpointTest, OtherTagsAndOversizedMessagesAreRefused) {
  options.max_bytes = 1024;
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);

  EXPECT_TRUE(send_to_receiver(names, dir, 7, encode_handoff("/w", {"bm", "x"})).ok());
  EXPECT_TRUE(send_to_receiver(names, dir, kHandoffTag, std::string(4096, 'a')).ok());  // closed unread
  EXPECT_TRUE(snapshot().empty());

  // The receiver is unharmed.
  EXPECT_EQ(claim({"bm", "after"}).kind, ClaimKind::HandedOver);
  auto got = snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arguments.back(), "after");
}

TEST_F(EndpointTest, SilentSenderDoesNotBlockRelease) {
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = unix_address(dir / names.receiver_name);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  std::this_thread::sleep_for(50ms);  // the receiver now waits for a header
  const auto start = std::chrono::steady_clock::now();
  first.endpoint.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ::close(s);
}

TEST_F(EndpointTest, StalledSendersDoNotDelayAHandOver) {
  options.read_limit = 60s;  // longer than the test: only the hand-over can end the wait
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  const std::vector<int> stalled = stall(9);
  ASSERT_EQ(stalled.size(), 9u);
  EXPECT_EQ(claim({"bm", "brellowmint://auth/callback?code=now"}).kind, ClaimKind::HandedOver);
  auto got = snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arguments.back(), "brellowmint://auth/callback?code=now");
  // Handled while every stalled sender is still connected.
  for (int fd : stalled) {
    EXPECT_FALSE(closed_within(fd, 0ms));
    ::close(fd);
  }
}

TEST_F(EndpointTest, StalledSendersAreDroppedAtTheirLimitEvenBeyondTheCap) {
  options.read_limit = 300ms;
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  // More than are read at once: the last ones wait to be accepted.
  const std::vector<int> stalled = stall(kMaxPendingSenders + 3);
  ASSERT_EQ(stalled.size(), kMaxPendingSenders + 3);
  EXPECT_EQ(claim({"bm", "after"}).kind, ClaimKind::HandedOver);
  for (int fd : stalled) {
    EXPECT_TRUE(closed_within(fd, 10s));
    ::close(fd);
  }
  auto got = snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arguments.back(), "after");
}

TEST_F(EndpointTest, ConcurrentLaunchesAreAllHandedOver) {
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  constexpr int kLaunches = 50;
  std::vector<std::thread> launches;
  std::atomic<int> handed_over{0};
  for (int i = 0; i < kLaunches; ++i) {
    launches.emplace_back([&, i] {
      if (claim({"bm", "brellowmint://auth/callback?code=" + std::to_string(i)}).kind == ClaimKind::HandedOver)
        handed_over.fetch_add(1);
    });
  }
  for (auto& t : launches) t.join();
  EXPECT_EQ(handed_over.load(), kLaunches);
  std::set<std::string> links;
  for (const auto& h : snapshot()) links.insert(h.arguments.at(1));
  EXPECT_EQ(links.size(), static_cast<std::size_t>(kLaunches));
}

// Only meaningful as root: a process of another user that reaches the socket
// (here through loosened permissions) is turned away by the uid check.
TEST_F(EndpointTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto first = claim({"bm"}, recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / names.receiver_name).c_str(), 0666), 0);
  const std::string path = (dir / names.receiver_name).string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto addr = unix_address(path);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(3);
    char c;
    // Refused: the connection closes without the greeting.
    ::_exit(::recv(s, &c, 1, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(claim({"bm", "x"}).kind, ClaimKind::HandedOver);
}

}  // namespace
}  // namespace bm::instance
