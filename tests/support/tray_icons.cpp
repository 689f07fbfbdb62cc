// tray_icons: prints how many icons the notification area shows, as wine
// draws it on an X display (each icon a window of its own in wine's
// standalone tray), or "no notification area" when the shell has none.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>

namespace {

BOOL CALLBACK CountIcon(HWND window, LPARAM count) {
  wchar_t name[64];
  if (GetClassNameW(window, name, 64) > 0 && lstrcmpW(name, L"__winex11_tray_icon") == 0 &&
      IsWindowVisible(window)) {
    ++*reinterpret_cast<int*>(count);
  }
  return TRUE;
}

}  // namespace

int main() {
  if (FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) {
    std::puts("no notification area");
    return 1;
  }
  int count = 0;
  HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
  if (tray != nullptr) EnumChildWindows(tray, CountIcon, reinterpret_cast<LPARAM>(&count));
  std::printf("%d\n", count);
  return 0;
}
