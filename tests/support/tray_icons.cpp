// tray_icons: prints how many icons the notification area shows, as wine
// draws it on an X display (each icon a window of its own in wine's
// standalone tray), or "no notification area" when the shell has none.
// `tray_icons restart` plays a restart of the shell for the reader's notes:
// it takes their icons away, as a new shell starts without them, and
// broadcasts TaskbarCreated.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <cstdio>
#include <cstring>

namespace {

BOOL CALLBACK CountIcon(HWND window, LPARAM count) {
  wchar_t name[64];
  if (GetClassNameW(window, name, 64) > 0 && lstrcmpW(name, L"__winex11_tray_icon") == 0 &&
      IsWindowVisible(window)) {
    ++*reinterpret_cast<int*>(count);
  }
  return TRUE;
}

// The reader's notes window and the ids its icons take.
void TakeTheNotesAway() {
  HWND notes = FindWindowW(L"lanternfly-sessions-notes", nullptr);
  for (UINT id = 1; notes != nullptr && id <= 64; ++id) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = notes;
    data.uID = id;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) {
    std::puts("no notification area");
    return 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "restart") == 0) {
    TakeTheNotesAway();
    // As the shell does: without waiting for the windows to answer.
    SendNotifyMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    std::puts("restarted");
    return 0;
  }
  int count = 0;
  HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
  if (tray != nullptr) EnumChildWindows(tray, CountIcon, reinterpret_cast<LPARAM>(&count));
  std::printf("%d\n", count);
  return 0;
}
