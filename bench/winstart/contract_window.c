/* The second reference of the Windows start-up benchmark: a Win32 program
   that takes exactly the fixed steps of the program's start-up contract and
   nothing else: a named thread with an 8 MiB stack reserve, started and
   joined before anything else; the hidden receiver window of the
   second-instance hand-over, under the single-instance mutex; then the main
   window. What the program takes beyond this is its own cost. */
#include <stdio.h>
#include <windows.h>

static DWORD WINAPI context_thread(void* arg) {
  (void)arg;
  return 0;
}

static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, PWSTR cmd, int show) {
  (void)prev;
  (void)cmd;
  HANDLE thread = CreateThread(NULL, 8 << 20, context_thread, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
  if (!thread) return 1;
  typedef HRESULT(WINAPI * DescribeFn)(HANDLE, PCWSTR);
  DescribeFn describe = (DescribeFn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  if (describe) describe(thread, L"generated kelvo context creation");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);

  HANDLE mutex = CreateMutexW(NULL, TRUE, L"contract-reference-mutex");
  WNDCLASSW receiver = {0};
  receiver.lpfnWndProc = DefWindowProcW;
  receiver.hInstance = instance;
  receiver.lpszClassName = L"contract-reference-sic";
  RegisterClassW(&receiver);
  HWND handoff =
      CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW, receiver.lpszClassName,
                      L"contract-reference-siw", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 0, 0, NULL, NULL, instance, NULL);
  if (!handoff) return 1;

  WNDCLASSW wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"Contract Window";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Contract", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 1440,
                              900, NULL, NULL, instance, NULL);
  if (!hwnd) return 1;
  /* The moment of creation, in seconds since 1970, for the benchmark. */
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  printf("%.6f\n", (double)(t.QuadPart - 116444736000000000ULL) / 1e7);
  fflush(stdout);
  ShowWindow(hwnd, show);
  DestroyWindow(hwnd);
  DestroyWindow(handoff);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
