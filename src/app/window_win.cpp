// Windows: the page in a top-level window hosting the WebView2 control, reached through
// the WebView2 loader DLL beside the executable; when any step fails the page opens in
// the default browser through the shell's URL handler.
#include <windows.h>

#include <string>

#include "app/desktop.hpp"
#include "app/webview2.hpp"
#include "app/window_place.hpp"
#include "common/win.hpp"
#include "vpn/args.hpp"
#include "vpn/detect.hpp"

namespace orva::app {
namespace {

using namespace orva::webview2;

// How long the runtime may take to hand over the environment and the controller.
constexpr UINT kSetupLimitMs = 30000;
constexpr UINT_PTR kSetupTimer = 1;
constexpr wchar_t kWindowClass[] = L"OrvaCairnWindow";
// The page's darkest background, shown until the view paints.
constexpr COLORREF kBackground = RGB(0x0b, 0x14, 0x24);

HRESULT comInit = E_FAIL;

template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  void adopt(T* p) {  // takes a new reference of its own
    if (p) p->AddRef();
    reset();
    p_ = p;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A completion handler that keeps the result for the waiting host: done, the HRESULT,
// and a reference to the object handed over.
template <class Iface, class Obj>
class Completion final : public Iface {
 public:
  explicit Completion(const IID& id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, id_)) {
      *out = static_cast<Iface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Obj* handed) override {
    done = true;
    hr = result;
    obj.adopt(handed);
    return S_OK;
  }

  bool done = false;
  HRESULT hr = E_PENDING;
  Com<Obj> obj;

 private:
  ~Completion() = default;
  const IID id_;
  LONG refs_ = 1;
};

// What the window procedure needs while the window lives.
struct Host {
  ICoreWebView2Controller* controller = nullptr;
  bool expired = false;    // the runtime took too long
  bool closed = false;     // the window has been destroyed
  bool abandoning = false; // being destroyed because setup failed
};

void fitView(HWND hwnd, Host* host) {
  if (!host || !host->controller) return;
  RECT rc;
  if (::GetClientRect(hwnd, &rc)) host->controller->put_Bounds(rc);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* host = reinterpret_cast<Host*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_SIZE:
      fitView(hwnd, host);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && host && host->controller) {
        host->controller->MoveFocus(kMoveFocusProgrammatic);
      }
      return 0;
    case WM_TIMER:
      if (wp == kSetupTimer && host) {
        ::KillTimer(hwnd, kSetupTimer);
        host->expired = true;
        return 0;
      }
      break;
    case WM_DESTROY:
      if (host) {
        host->closed = true;
        if (!host->abandoning) ::PostQuitMessage(0);
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

std::wstring folderOf(const std::wstring& path) {
  auto sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? L"." : path.substr(0, sep);
}

std::wstring fileOf(const std::wstring& path) {
  auto sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

Status hresult(const char* what, HRESULT hr) {
  if (SUCCEEDED(hr)) return {};
  return fail(std::string(what) + ": " + win::errorText(static_cast<DWORD>(hr)));
}

// Everything the window needs, released in reverse order on every way out.
class Window {
 public:
  ~Window() {
    host_.controller = nullptr;
    if (controller_) controller_->Close();
    settings_.reset();
    view_.reset();
    controller_.reset();
    environment_.reset();
    if (hwnd_ && !host_.closed) {
      host_.abandoning = true;
      ::DestroyWindow(hwnd_);
    }
    if (registered_) ::UnregisterClassW(kWindowClass, ::GetModuleHandleW(nullptr));
    if (brush_) ::DeleteObject(brush_);
    if (loader_) ::FreeLibrary(loader_);
  }

  Status show(const std::string& address) {
    if (FAILED(comInit)) return hresult("COM", comInit);
    auto exe = vpn::executablePath();
    if (!exe) return fail(exe.error());
    std::wstring exePath = win::wide(*exe);

    // 1. The loader beside the executable, and its entry point by name.
    std::wstring dll = folderOf(exePath) + L"\\" + kLoaderDll;
    loader_ = ::LoadLibraryExW(dll.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loader_) return fail(win::lastError("loading WebView2Loader.dll"));
    auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(::GetProcAddress(loader_, kLoaderEntry)));
    if (!create) return fail(win::lastError("finding CreateCoreWebView2EnvironmentWithOptions"));

    // 2. The user-data folder: the executable's file name inside AppData.
    wchar_t appData[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableW(L"AppData", appData, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fail("AppData is not set");
    std::wstring userData = std::wstring(appData, n) + L"\\" + fileOf(exePath);

    // 3. The window, hidden until the view is in it.
    if (auto st = makeWindow(); !st) return st;

    // 4. The environment, then the controller: each answer comes through the message loop.
    auto* envDone = new Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   ICoreWebView2Environment>(kEnvironmentCompletedHandlerId);
    HRESULT hr = create(nullptr, userData.c_str(), nullptr, envDone);
    if (FAILED(hr)) {
      envDone->Release();
      return hresult("creating the WebView2 environment", hr);
    }
    Status waited = waitFor([&] { return envDone->done; });
    HRESULT envHr = envDone->hr;
    environment_.adopt(envDone->obj.get());
    envDone->Release();
    if (!waited) return waited;
    if (FAILED(envHr)) return hresult("creating the WebView2 environment", envHr);
    if (!environment_) return fail("creating the WebView2 environment: no environment");

    auto* ctlDone = new Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   ICoreWebView2Controller>(kControllerCompletedHandlerId);
    hr = environment_->CreateCoreWebView2Controller(hwnd_, ctlDone);
    if (FAILED(hr)) {
      ctlDone->Release();
      return hresult("creating the WebView2 controller", hr);
    }
    waited = waitFor([&] { return ctlDone->done; });
    HRESULT ctlHr = ctlDone->hr;
    controller_.adopt(ctlDone->obj.get());
    ctlDone->Release();
    if (!waited) return waited;
    if (FAILED(ctlHr)) return hresult("creating the WebView2 controller", ctlHr);
    if (!controller_) return fail("creating the WebView2 controller: no controller");
    ::KillTimer(hwnd_, kSetupTimer);

    // 5. The view and its settings: no developer tools, no default context menus.
    if (auto st = hresult("getting the web view", controller_->get_CoreWebView2(view_.out())); !st) return st;
    if (!view_) return fail("getting the web view: none");
    if (auto st = hresult("getting the settings", view_->get_Settings(settings_.out())); !st) return st;
    if (!settings_) return fail("getting the settings: none");
    if (auto st = hresult("turning developer tools off", settings_->put_AreDevToolsEnabled(FALSE)); !st) return st;
    if (auto st = hresult("turning context menus off", settings_->put_AreDefaultContextMenusEnabled(FALSE)); !st) {
      return st;
    }

    // 6. The view fills the client area; the page is loaded; the window is shown.
    host_.controller = controller_.get();
    fitView(hwnd_, &host_);
    if (auto st = hresult("navigating", view_->Navigate(win::wide(address).c_str())); !st) return st;
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_);
    ::SetForegroundWindow(hwnd_);

    // 7. Until the window is closed.
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return {};
  }

  // True when the user closed the window while it was being set up.
  bool closedEarly() const { return host_.closed && !host_.abandoning; }

 private:
  Status makeWindow() {
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    brush_ = ::CreateSolidBrush(kBackground);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = inst;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = brush_;
    wc.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&wc)) return fail(win::lastError("registering the window class"));
    registered_ = true;
    int x = centredOffset(::GetSystemMetrics(SM_CXSCREEN), kWindowWidth);
    int y = centredOffset(::GetSystemMetrics(SM_CYSCREEN), kWindowHeight);
    hwnd_ = ::CreateWindowExW(0, kWindowClass, win::wide(kWindowTitle).c_str(), WS_OVERLAPPEDWINDOW, x, y,
                              kWindowWidth, kWindowHeight, nullptr, nullptr, inst, &host_);
    if (!hwnd_) return fail(win::lastError("creating the window"));
    ::SetTimer(hwnd_, kSetupTimer, kSetupLimitMs, nullptr);
    return {};
  }

  // Pumps messages until the runtime has answered, the window is gone or time is up.
  template <class Pred>
  Status waitFor(Pred answered) {
    MSG msg;
    while (!answered()) {
      if (host_.closed) return fail("the window was closed during set-up");
      if (host_.expired) return fail("the WebView2 runtime did not answer in time");
      BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        host_.closed = true;
        return fail("the window was closed during set-up");
      }
      if (got < 0) return fail(win::lastError("waiting for the WebView2 runtime"));
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return {};
  }

  Host host_;
  HMODULE loader_ = nullptr;
  HBRUSH brush_ = nullptr;
  bool registered_ = false;
  HWND hwnd_ = nullptr;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  Com<ICoreWebView2Settings> settings_;
};

}  // namespace

void prepareMainThread() { comInit = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

Status showWindow(const std::string& address) {
  Window window;
  auto shown = window.show(address);
  // Closing the window before the page was in it is still the user closing it.
  if (!shown && window.closedEarly()) return {};
  return shown;
}

const char* fallbackLine() { return "WebView2 runtime not found; opening in the default browser\n"; }

void openBrowser(const std::string& address) {
  wchar_t sys[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring exe = std::wstring(sys, n) + L"\\rundll32.exe";
  std::wstring cmd = L"\"" + exe + L"\" url.dll,FileProtocolHandler " + win::wide(vpn::quoteWindowsArg(address));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
}

}  // namespace orva::app
