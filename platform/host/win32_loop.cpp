// The main thread's event loop: its task queue, the loop Host::run runs and
// the waits that pump it.
#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

namespace {
constexpr const wchar_t* kReceiverClass = L"Host Task Receiver";
// Posted to the receiver window after each post; one message may drain many tasks, and a message
// that finds the queue already empty does nothing.
constexpr UINT kRunTasks = WM_APP + 0x31;
}  // namespace

// The message-only window is created with this queue as its creation parameter, so proc can find
// the queue from the window.
bool TaskQueue::start() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kReceiverClass;
  RegisterClassExW(&wc);
  hwnd_ = CreateWindowExW(0, kReceiverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  return hwnd_ != nullptr;
}

void TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  PostMessageW(hwnd_, kRunTasks, 0, 0);
}

// The lock is released before each task runs, so a task may post more; those run in this same
// drain.
void TaskQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK TaskQueue::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE arrives before any kRunTasks message, so the queue pointer is stored before it is
  // first read.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  } else if (msg == kRunTasks) {
    if (auto* q = reinterpret_cast<TaskQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) q->drain();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void HostShared::run_on_main(std::function<void()> task) {
  if (on_main_thread()) task();
  else tasks.post(std::move(task));
}

int HostShared::run(std::function<void()> on_ready) {
  // Queued before the loop starts, so on_ready runs from within the loop's first dispatches.
  tasks.post(std::move(on_ready));
  MSG msg;
  while (!quit_requested) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    if (translate_accelerator(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  loop.close();
  return exit_code.load();
}

bool HostShared::translate_accelerator(MSG& msg) {
  if (accelerators.empty() || !msg.hwnd) return false;
  // Looked up by the top-level ancestor, so keys sent to a child window still reach its window's
  // menu shortcuts.
  HWND top = GetAncestor(msg.hwnd, GA_ROOT);
  auto it = accelerators.find(top);
  return it != accelerators.end() && TranslateAcceleratorW(top, it->second, &msg) != 0;
}

void HostShared::quit(int code) {
  exit_code = code;
  loop.close();  // what is posted from here on comes after the end
  tasks.post([this] {
    // The exchange makes a repeated quit post WM_QUIT only once; the code is read when the task
    // runs, so the last quit's code is used.
    if (!quit_requested.exchange(true)) PostQuitMessage(exit_code.load());
  });
}

bool pump_until(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // A nested pump swallows WM_QUIT, so it is posted again for run's loop to see.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // the loop above still ends
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

}  // namespace bm::host::win32
