/* The Windows floor: the calls of one hook run and no JSON work.
 *
 * Built with mingw-w64 and run under wine beside the Windows executable, it
 * makes the calls that one hook run makes for an event whose session file
 * exists: read standard input, find the profile folder through the shell
 * library (loaded on demand, as the executable does), create the store
 * folders, read the session file, write the temporary file and move it
 * over the session file. It writes a fixed document. Any Windows hook
 * command pays at least this much.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <stdio.h>
#include <wchar.h>

typedef HRESULT(WINAPI *GetKnownFolderPath)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR *);
typedef void(WINAPI *FreeTaskMemory)(LPVOID);

int main(void) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  SIZE_T cap = 1 << 16, size = 0;
  char *input = HeapAlloc(GetProcessHeap(), 0, cap);
  for (;;) {
    DWORD got = 0;
    if (size == cap) input = HeapReAlloc(GetProcessHeap(), 0, input, cap *= 2);
    if (!ReadFile(in, input + size, (DWORD)(cap - size), &got, NULL) || got == 0) break;
    size += got;
  }

  HMODULE shell = LoadLibraryExW(L"shell32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE ole = LoadLibraryExW(L"ole32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell == NULL || ole == NULL) return 0;
  GetKnownFolderPath get = (GetKnownFolderPath)(void *)GetProcAddress(shell, "SHGetKnownFolderPath");
  FreeTaskMemory release = (FreeTaskMemory)(void *)GetProcAddress(ole, "CoTaskMemFree");
  PWSTR profile = NULL;
  if (get == NULL || FAILED(get(&FOLDERID_Profile, 0, NULL, &profile))) return 0;

  wchar_t folder[1024], path[1200], temp[1300];
  const wchar_t *parts[] = {L"\\.lanternfly", L"\\indicators", L"\\sessions"};
  swprintf(folder, 1024, L"\\\\?\\%ls", profile);
  for (int i = 0; i < 3; ++i) {
    wcscat(folder, parts[i]);
    CreateDirectoryW(folder, NULL);
  }
  release(profile);
  swprintf(path, 1200, L"%ls\\8f14e45f-ceea-467f-a0e6-7a5c2b1d9e3f.json", folder);

  HANDLE old = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (old != INVALID_HANDLE_VALUE) {
    char bytes[4096];
    DWORD got = 0;
    while (ReadFile(old, bytes, sizeof bytes, &got, NULL) && got > 0) {
    }
    CloseHandle(old);
  }

  static const char doc[] =
      "{\r\n  \"sessionId\": \"8f14e45f-ceea-467f-a0e6-7a5c2b1d9e3f\",\r\n  \"state\": \"working\",\r\n"
      "  \"updatedUtc\": \"2026-01-01T00:00:00.0000000Z\"\r\n}";
  swprintf(temp, 1300, L"%ls.%lu.tmp", path, GetCurrentProcessId());
  HANDLE out = CreateFileW(temp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return 0;
  DWORD wrote = 0;
  WriteFile(out, doc, sizeof doc - 1, &wrote, NULL);
  CloseHandle(out);
  MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  return (int)(size == 0 && input == NULL);
}
