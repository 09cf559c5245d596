/* The reference of the Windows start-up benchmark: a Win32 program that opens
   one window and does nothing else. */
#include <stdio.h>
#include <windows.h>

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
  WNDCLASSW wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"Minimal Window";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 1440,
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
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
