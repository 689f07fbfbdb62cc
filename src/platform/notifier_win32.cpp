// Desktop notifications on Windows: each note is an icon of its own in the
// shell's notification area, added from a hidden window of this process,
// with the note as its balloon (Windows 10 and 11 show the balloon as a
// toast). The icon stays until the note is closed, so that a waiting
// session stays in sight. A click on it brings nothing forward, since there
// is no pane to focus here. The window and shell libraries are loaded only
// here, so that the reader's other runs do not pay for them at start.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <algorithm>
#include <map>

#include "platform/notifier.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"lanternfly-sessions-notes";

// The calls of user32 and shell32 that the notes need, loaded from the
// system folder.
struct WindowCalls {
  decltype(&::RegisterClassW) registerClass = nullptr;
  decltype(&::CreateWindowExW) createWindow = nullptr;
  decltype(&::DestroyWindow) destroyWindow = nullptr;
  WNDPROC defaultProcedure = nullptr;
  decltype(&::FindWindowW) findWindow = nullptr;
  decltype(&::PeekMessageW) peekMessage = nullptr;
  decltype(&::DispatchMessageW) dispatchMessage = nullptr;
  decltype(&::RegisterWindowMessageW) registerMessage = nullptr;
  decltype(&::LoadIconW) loadIcon = nullptr;
  decltype(&::Shell_NotifyIconW) notifyIcon = nullptr;

  template <typename Call>
  static void Load(HMODULE module, const char* name, Call& call) {
    call = module == nullptr
               ? nullptr
               : reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }

  // False when a library or one of its calls is missing.
  bool LoadAll() {
    HMODULE user = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    Load(user, "RegisterClassW", registerClass);
    Load(user, "CreateWindowExW", createWindow);
    Load(user, "DestroyWindow", destroyWindow);
    Load(user, "DefWindowProcW", defaultProcedure);
    Load(user, "FindWindowW", findWindow);
    Load(user, "PeekMessageW", peekMessage);
    Load(user, "DispatchMessageW", dispatchMessage);
    Load(user, "RegisterWindowMessageW", registerMessage);
    Load(user, "LoadIconW", loadIcon);
    Load(shell, "Shell_NotifyIconW", notifyIcon);
    return registerClass && createWindow && destroyWindow && defaultProcedure && findWindow &&
           peekMessage && dispatchMessage && registerMessage && loadIcon && notifyIcon;
  }
};

// `text` cut to fit `size` UTF-16 units with its terminator, never in the
// middle of a surrogate pair, with an ellipsis when it was cut.
template <std::size_t size>
void CopyCut(wchar_t (&target)[size], const std::wstring& text) {
  std::wstring cut = text;
  if (cut.size() >= size) {
    std::size_t keep = size - 2;
    if (keep > 0 && cut[keep - 1] >= 0xD800 && cut[keep - 1] <= 0xDBFF) --keep;
    cut = cut.substr(0, keep) + L"\u2026";
  }
  std::copy(cut.begin(), cut.end(), target);
  target[cut.size()] = L'\0';
}

// Note bodies come as notification markup; a balloon shows plain text.
std::string PlainText(const std::string& markup) {
  std::string out;
  for (std::size_t i = 0; i < markup.size(); ++i) {
    static constexpr std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool replaced = false;
    for (const auto& [entity, character] : kEntities) {
      const std::string_view name(entity);
      if (markup.compare(i, name.size(), name) == 0) {
        out.push_back(character);
        i += name.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(markup[i]);
  }
  return out;
}

// What the notes' window procedure needs: the system's own procedure and
// the message that tells of a restarted shell, which comes as a sent
// message, straight to the procedure. One notifier serves the process.
WNDPROC gDefaultProcedure = nullptr;
UINT gTaskbarCreated = 0;
bool gShellRestarted = false;

LRESULT CALLBACK NotesProcedure(HWND window, UINT message, WPARAM word, LPARAM value) {
  if (message == gTaskbarCreated && gTaskbarCreated != 0) {
    gShellRestarted = true;
    return 0;
  }
  return gDefaultProcedure(window, message, word, value);
}

class ShellNotifier final : public Notifier {
 public:
  explicit ShellNotifier(const WindowCalls& calls) : calls_(calls) {
    gDefaultProcedure = calls_.defaultProcedure;
    gTaskbarCreated = calls_.registerMessage(L"TaskbarCreated");
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = NotesProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    calls_.registerClass(&windowClass);
    // A top-level window that is never shown hears the shell restart
    // (TaskbarCreated goes to top-level windows only); a message-only
    // window still serves where no desktop lets one be made.
    window_ = calls_.createWindow(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (window_ == nullptr) {
      window_ = calls_.createWindow(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
    }
  }
  ShellNotifier(const ShellNotifier&) = delete;
  ShellNotifier& operator=(const ShellNotifier&) = delete;
  ~ShellNotifier() override {
    for (const auto& [id, note] : notes_) Remove(id);
    if (window_ != nullptr) calls_.destroyWindow(window_);
  }

  std::unique_ptr<NoteCall> Probe(TimePoint now) noexcept override {
    try {
      CallOutcome outcome;
      if (Reachable()) {
        outcome.end = CallEnd::Answered;
      } else {
        outcome.problem = problem_;
      }
      return std::make_unique<FinishedCall>(std::move(outcome), now);
    } catch (...) {
      return nullptr;
    }
  }

  // The notification area answers at once: the call is done as it starts.
  std::unique_ptr<NoteCall> Show(std::uint32_t replaces, const DesktopNote& note,
                                 TimePoint now) noexcept override {
    try {
      CallOutcome outcome;
      outcome.id = ShowNow(replaces, note);
      if (outcome.id) {
        outcome.end = CallEnd::Answered;
      } else {
        outcome.problem = problem_;
      }
      return std::make_unique<FinishedCall>(std::move(outcome), now);
    } catch (...) {
      return nullptr;
    }
  }

  void Close(std::uint32_t id, TimePoint) noexcept override {
    if (notes_.erase(id) > 0) Remove(id);
  }

  // Clicks are not passed on: there is no pane to bring forward here, and
  // the icon's messages are only drained. A restart of the shell brings
  // the icons back.
  std::vector<NoteEvent> TakeEvents(TimePoint) noexcept override {
    if (window_ == nullptr) return {};
    MSG message;
    while (calls_.peekMessage(&message, window_, 0, 0, PM_REMOVE)) {
      if (message.message != kIconMessage) calls_.dispatchMessage(&message);
    }
    if (gShellRestarted) {
      gShellRestarted = false;
      cameBack_ = true;
      for (const auto& [id, note] : notes_) Send(NIM_ADD, id, note);
    }
    return {};
  }

  bool CameBack() noexcept override {
    const bool came = cameBack_;
    cameBack_ = false;
    return came;
  }

  std::vector<int> WakeDescriptors() const noexcept override { return {}; }

  std::optional<TimePoint> NextDeadline() const noexcept override { return std::nullopt; }

 private:
  bool Reachable() {
    if (calls_.findWindow(L"Shell_TrayWnd", nullptr) != nullptr) return true;
    problem_ = "the Windows shell shows no notification area";
    return false;
  }

  std::optional<std::uint32_t> ShowNow(std::uint32_t replaces, const DesktopNote& note) {
    try {
      if (window_ == nullptr) {
        problem_ = "no window for the notification area";
        return std::nullopt;
      }
      const auto shown = notes_.find(replaces);
      const std::uint32_t id = shown != notes_.end() ? replaces : nextId_;
      if (!Send(shown != notes_.end() ? NIM_MODIFY : NIM_ADD, id, note)) {
        // An icon that cannot be changed is gone (the shell restarted):
        // the note comes back as a new one.
        if (shown != notes_.end()) notes_.erase(shown);
        problem_ = Reachable() ? "the notification area takes no icon" : problem_;
        return std::nullopt;
      }
      if (shown == notes_.end()) {
        ++nextId_;
        NOTIFYICONDATAW version = Base(id);
        version.uVersion = NOTIFYICON_VERSION_4;
        calls_.notifyIcon(NIM_SETVERSION, &version);
      }
      notes_[id] = note;
      return id;
    } catch (...) {
      problem_ = "out of memory";
      return std::nullopt;
    }
  }

  NOTIFYICONDATAW Base(std::uint32_t id) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = id;
    return data;
  }

  bool Send(DWORD operation, std::uint32_t id, const DesktopNote& note) {
    NOTIFYICONDATAW data = Base(id);
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_MESSAGE | NIF_SHOWTIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = calls_.loadIcon(nullptr, MAKEINTRESOURCEW(32516));  // IDI_INFORMATION
    const std::wstring summary = Wide(note.summary);
    const std::wstring body = Wide(PlainText(note.body));
    CopyCut(data.szTip, summary);
    CopyCut(data.szInfoTitle, summary);
    CopyCut(data.szInfo, body.empty() ? summary : body);
    data.dwInfoFlags = NIIF_INFO;
    return calls_.notifyIcon(operation, &data) != FALSE;
  }

  void Remove(std::uint32_t id) noexcept {
    NOTIFYICONDATAW data = Base(id);
    calls_.notifyIcon(NIM_DELETE, &data);
  }

  WindowCalls calls_;
  HWND window_ = nullptr;
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, DesktopNote> notes_;
  bool cameBack_ = false;
  std::string problem_;
};

}  // namespace

std::unique_ptr<Notifier> MakeDesktopNotifier(std::string& whyNot) {
  try {
    WindowCalls calls;
    if (!calls.LoadAll()) {
      whyNot = "--notify needs the notification area of the Windows shell (user32, shell32)";
      return nullptr;
    }
    return std::make_unique<ShellNotifier>(calls);
  } catch (...) {
    whyNot = "out of memory";
    return nullptr;
  }
}

}  // namespace platform
