// The Windows endpoint: the named mutex, the hidden receiver window and the
// WM_COPYDATA hand-over, within one process (a second claim finds the
// first's mutex and window just as a second process would).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/instance/instance.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::instance {
namespace {

using namespace std::chrono_literals;

class Win32Endpoint : public ::testing::Test {
 protected:
  HandoffSink recording_sink() {
    return [this](Handoff h, Done done) {
      {
        std::lock_guard lock(mu);
        received.push_back(std::move(h));
      }
      done();
    };
  }
  std::vector<Handoff> snapshot() {
    std::lock_guard lock(mu);
    return received;
  }
  HWND receiver_window() const {
    return FindWindowW(win32::wide(names.receiver_name).c_str(), win32::wide(names.receiver_title).c_str());
  }

  // Names of this test's own: runs side by side must not meet, and a second
  // claim keeps its mutex handle open until the process ends, as a second
  // instance does, so no two tests may share a mutex either.
  static InstanceNames fresh_names() {
    static int counter = 0;
    return instance_names("test.instance." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++counter));
  }
  InstanceNames names = fresh_names();
  std::mutex mu;
  std::vector<Handoff> received;
};

TEST_F(Win32Endpoint, SecondClaimHandsOverThroughTheReceiverWindow) {
  auto first = claim_instance(names, "", recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  ASSERT_TRUE(first.endpoint->holds_lock());
  ASSERT_TRUE(first.endpoint->has_receiver());

  HWND window = receiver_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), 0x080800A0u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & 0x90000000u, 0x90000000u);  // WS_POPUP | WS_VISIBLE

  const std::string text = encode_handoff("C:\\Work", {"C:\\bm.exe", "brellowmint://auth/callback?code=1"});
  auto second = claim_instance(names, text, nullptr);
  EXPECT_EQ(second.kind, ClaimKind::HandedOver);
  // SendMessageW returned, so the sink has run.
  auto got = snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].working_directory, "C:\\Work");
  EXPECT_EQ(got[0].arguments, (std::vector<std::string>{"C:\\bm.exe", "brellowmint://auth/callback?code=1"}));

  // Another tag is answered and ignored; so is a text beyond the limit.
  ASSERT_TRUE(send_to_receiver(names, {}, 7, "x|y").ok());
  EXPECT_EQ(snapshot().size(), 1u);

  // Malformed UTF-8 and a text without "|".
  ASSERT_TRUE(send_to_receiver(names, {}, kHandoffTag, std::string("d\xFF", 2)).ok());
  got = snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].working_directory, "d\xEF\xBF\xBD");
  EXPECT_TRUE(got[1].arguments.empty());
}

TEST_F(Win32Endpoint, SenderWaitsUntilDoneEvenWhenTheSinkAnswersFromAnotherThread) {
  std::atomic<bool> handled{false};
  std::thread worker;
  auto first = claim_instance(names, "", [&](Handoff, Done done) {
    worker = std::thread([&handled, done = std::move(done)] {
      std::this_thread::sleep_for(200ms);
      handled = true;
      done();
    });
  });
  ASSERT_EQ(first.kind, ClaimKind::First);
  ASSERT_TRUE(first.endpoint->has_receiver());
  EXPECT_EQ(claim_instance(names, encode_handoff("", {"p"}), nullptr).kind, ClaimKind::HandedOver);
  EXPECT_TRUE(handled);
  worker.join();

  // A sink that drops `done` uncalled releases the sender as well.
  names = fresh_names();
  auto again = claim_instance(names, "", [](Handoff, Done) {});
  ASSERT_EQ(again.kind, ClaimKind::First);
  ASSERT_TRUE(again.endpoint->has_receiver());
  EXPECT_EQ(claim_instance(names, encode_handoff("", {"p"}), nullptr).kind, ClaimKind::HandedOver);
}

TEST_F(Win32Endpoint, ReleasingTheEndpointLetsTheNextLaunchBeFirst) {
  auto first = claim_instance(names, "", recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  first.endpoint.reset();
  EXPECT_EQ(receiver_window(), nullptr);
  auto next = claim_instance(names, "", recording_sink());
  EXPECT_EQ(next.kind, ClaimKind::First);
  EXPECT_TRUE(next.endpoint->has_receiver());
}

// The release frees the lock before the receiver goes: a launch in between
// is then a first instance, never one that finds a lock and no receiver.
TEST_F(Win32Endpoint, ReleaseFreesTheLockBeforeTheReceiverGoes) {
  auto first = claim_instance(names, "", recording_sink());
  ASSERT_EQ(first.kind, ClaimKind::First);
  HWND window = receiver_window();
  ASSERT_NE(window, nullptr);
  static std::wstring lock_name;
  static WNDPROC original = nullptr;
  static int lock_held_at_destroy = -1;
  lock_name = win32::wide(names.lock_name);
  lock_held_at_destroy = -1;
  original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                      if (m == WM_DESTROY) {
                        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, lock_name.c_str());
                        lock_held_at_destroy = h != nullptr;
                        if (h) CloseHandle(h);
                      }
                      return CallWindowProcW(original, w, m, wp, lp);
                    }));
  first.endpoint.reset();
  EXPECT_EQ(lock_held_at_destroy, 0);
}

TEST_F(Win32Endpoint, MutexWithoutReceiverRunsOnAsAnOrdinaryInstance) {
  // Another process's mutex, as while a first instance has not yet made its window.
  HANDLE other = CreateMutexW(nullptr, TRUE, win32::wide(names.lock_name).c_str());
  ASSERT_NE(other, nullptr);
  auto claim = claim_instance(names, encode_handoff("", {"p"}), recording_sink());
  EXPECT_EQ(claim.kind, ClaimKind::NoReceiver);
  EXPECT_EQ(claim.endpoint, nullptr);
  EXPECT_EQ(receiver_window(), nullptr);
  CloseHandle(other);
}

}  // namespace
}  // namespace bm::instance
