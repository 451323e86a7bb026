// A stand-in for the WebView2 loader DLL: it exports the loader's entry point and answers
// with objects of its own, so the window host's sequence can be run under Wine, where no
// WebView2 runtime exists. It proves our side of the conversation, not the runtime's.
//
// ORVA_WEBVIEW2_LOG   file to which every call is appended, one line each
// ORVA_WEBVIEW2_FAIL  the step that fails (none: every step succeeds):
//   create            the entry point returns E_FAIL
//   environment       the environment handler is told E_FAIL
//   environment-null  the environment handler gets S_OK and no environment
//   controller-call   CreateCoreWebView2Controller returns E_FAIL
//   controller        the controller handler is told E_FAIL
//   webview           get_CoreWebView2 fails
//   settings          get_Settings fails
//   devtools          put_AreDevToolsEnabled fails
//   menus             put_AreDefaultContextMenusEnabled fails
//   navigate          Navigate fails
// After a successful Navigate it plays the user: it resizes the window, activates
// another window and then the host's again, and closes the window.
//
// Built without the entry point (ORVA_NO_ENTRY) it stands for a broken loader.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/webview2.hpp"

using namespace orva::webview2;

namespace {

// Turns a wide string into UTF-8 for the log, and a null pointer into the text "<null>". The first
// call measures the length including the terminator, hence n - 1 bytes. If the conversion fails, n
// is 0 and the result is empty. The terminator that the second call writes lands in the string's
// own terminating slot.
std::string utf8(const wchar_t* w) {
  if (!w) return "<null>";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reopens the file in append mode for each line, so lines from every call stay in order and reach
// the disk even if the process ends abruptly. With ORVA_WEBVIEW2_LOG unset nothing is logged. "b"
// keeps "\n" from becoming CRLF.
void log(const std::string& line) {
  std::string path = env("ORVA_WEBVIEW2_LOG");
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Reads the environment on every call and needs an exact match, so at most one step fails per run.
bool failsAt(const char* step) { return env("ORVA_WEBVIEW2_FAIL") == step; }

// Formats as left,top,right,bottom, for example "0,0,600,700".
std::string rect(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Later steps run from thread timers, which only fire while the host pumps messages,
// as the runtime's answers only arrive then.
std::vector<std::function<void()>>* pending = new std::vector<std::function<void()>>;

// Each SetTimer call with no window makes a new timer, so it is killed at once to fire only once.
// Each firing runs the oldest queued function, which keeps the order in which later() queued them
// whichever timer fires first.
void CALLBACK runLater(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  if (pending->empty()) return;
  auto fn = std::move(pending->front());
  pending->erase(pending->begin());
  fn();
}

// Queues fn and starts a one-shot 20 ms timer. The function therefore runs only once the caller
// has returned and the thread pumps messages.
void later(std::function<void()> fn, UINT ms = 20) {
  pending->push_back(std::move(fn));
  ::SetTimer(nullptr, 0, ms, runLater);
}

// IUnknown for the stand-in objects, logging when the last reference goes.
template <class Iface>
class Object : public Iface {
 public:
  // The count starts at 1, so whoever calls new holds the first reference and must Release it.
  explicit Object(const char* name) : name_(name) {}
  virtual ~Object() = default;
  // Answers only IID_IUnknown. Any other IID, including the object's own interface, gets
  // E_NOINTERFACE with *out set to null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Iface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Returns the count after the decrement. At zero, the name is logged before the delete, while
    // name_ still exists.
    LONG n = --refs_;
    if (n == 0) {
      log(std::string("freed ") + name_);
      delete this;
    }
    return static_cast<ULONG>(n);
  }

 private:
  // Stored as a pointer, not copied. Every caller shown passes a string literal.
  const char* name_;
  LONG refs_ = 1;
};

// Each method declared with this returns E_NOTIMPL without logging. A call to one therefore shows
// up as a failure in the host, not as a line in the log.
#define UNUSED_METHOD \
  { return E_NOTIMPL; }

// Only the two setters log and can be made to fail. Every getter and the other setters are
// E_NOTIMPL.
class Settings final : public Object<ICoreWebView2Settings> {
 public:
  Settings() : Object("settings") {}
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) override UNUSED_METHOD;
  // The BOOL is logged as its integer value, so 1 or 0.
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
    log("settings.put_AreDevToolsEnabled " + std::to_string(on));
    return failsAt("devtools") ? E_FAIL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
    log("settings.put_AreDefaultContextMenusEnabled " + std::to_string(on));
    return failsAt("menus") ? E_FAIL : S_OK;
  }
};

// Keeps the parent window handle without owning it; playUser acts on that window.
class View final : public Object<ICoreWebView2> {
 public:
  explicit View(HWND parent) : Object("webview"), parent_(parent) {}
  // *out is cleared first, so a failure leaves no stale pointer. A new Settings object hands its
  // first reference to the caller.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    log("webview.get_Settings");
    *out = nullptr;
    if (failsAt("settings")) return E_FAIL;
    *out = new Settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override UNUSED_METHOD;
  // On success the user's actions are only queued. They run after Navigate has returned and the
  // host is pumping messages.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    log("webview.Navigate " + utf8(uri));
    if (failsAt("navigate")) return E_FAIL;
    playUser(parent_);
    return S_OK;
  }

 private:
  // The three timers are set together with the same delay; runLater's queue keeps the steps in
  // this order. Step one logs whether the window is visible, then sets the outer size to 600x700
  // without moving or activating it.
  static void playUser(HWND parent) {
    later([parent] {
      log(std::string("shown visible=") + (::IsWindowVisible(parent) ? "1" : "0"));
      log("user resizes to 600x700");
      ::SetWindowPos(parent, nullptr, 0, 0, 600, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
    later([parent] {
      log("user activates another window");
      // A visible top-level window with no parent, so that activating it takes activation away
      // from the host's window.
      HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                     nullptr, nullptr, nullptr);
      ::SetActiveWindow(other);
      log("user activates the window again");
      ::SetActiveWindow(parent);
      ::DestroyWindow(other);
    });
    later([parent] {
      // Posted rather than sent, so WM_CLOSE reaches the host through its own message loop, as a
      // user's close would.
      log("user closes the window");
      ::PostMessageW(parent, WM_CLOSE, 0, 0);
    });
  }
  HWND parent_;
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : Object("controller"), parent_(parent) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override UNUSED_METHOD;
  // Logs the requested bounds next to the parent's current client rectangle. After the 600x700
  // resize a test can check that the two agree.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    RECT client{};
    ::GetClientRect(parent_, &client);
    log("controller.put_Bounds " + rect(bounds) + " client=" + rect(client));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventRegistrationToken*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override UNUSED_METHOD;
  // The reason is logged as its integer value.
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
    log("controller.MoveFocus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventRegistrationToken*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventRegistrationToken*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventRegistrationToken*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, EventRegistrationToken*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override UNUSED_METHOD;
  HRESULT STDMETHODCALLTYPE Close() override {
    log("controller.Close");
    return S_OK;
  }
  // Each successful call makes a new View bound to the same parent.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    log("controller.get_CoreWebView2");
    *out = nullptr;
    if (failsAt("webview")) return E_FAIL;
    *out = new View(parent_);
    return S_OK;
  }

 private:
  HWND parent_;
};

// The parent window as the host made it: title, outer and client size, styles, icon.
std::string describe(HWND w) {
  // The title is read into a fixed 256-character buffer, so longer titles are cut.
  wchar_t title[256] = {};
  ::GetWindowTextW(w, title, 256);
  RECT outer{}, client{};
  ::GetWindowRect(w, &outer);
  ::GetClientRect(w, &client);
  LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
  // True only if every bit of WS_OVERLAPPEDWINDOW is set. A window missing just the maximize box
  // counts as 0.
  bool overlapped = (style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW;
  // Either the large or the small class icon counts.
  bool icon = ::GetClassLongPtrW(w, GCLP_HICON) != 0 || ::GetClassLongPtrW(w, GCLP_HICONSM) != 0;
  return "title=" + utf8(title) + " outer=" + rect(outer) + " screen=" + std::to_string(::GetSystemMetrics(SM_CXSCREEN)) +
         "x" + std::to_string(::GetSystemMetrics(SM_CYSCREEN)) + " overlappedwindow=" + (overlapped ? "1" : "0") +
         " icon=" + (icon ? "1" : "0") + " visible=" + (::IsWindowVisible(w) ? "1" : "0");
}

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment() : Object("environment") {}
  // "controller-call" fails synchronously with nothing queued. Otherwise the handler is AddRef'd
  // so it outlives this call until the timer runs, and S_OK is returned before the handler hears
  // anything.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    log("environment.CreateCoreWebView2Controller " + describe(parent));
    if (failsAt("controller-call")) return E_FAIL;
    handler->AddRef();
    later([parent, handler] {
      if (failsAt("controller")) {
        log("controller handler <- E_FAIL");
        handler->Invoke(E_FAIL, nullptr);
      } else {
        log("controller handler <- controller");
        auto* c = new Controller(parent);
        handler->Invoke(S_OK, c);
        // Drops the creation reference after Invoke. If the handler kept no reference, the
        // controller is freed here and "freed controller" is logged.
        c->Release();
      }
      // Balances the AddRef taken before queuing, whichever way the handler was answered.
      handler->Release();
    });
    return S_OK;
  }
};

#ifndef ORVA_NO_ENTRY
// Reports the COM apartment of the calling thread. CoGetApartmentType fails when COM is not
// initialized on that thread, giving "none".
std::string apartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(::CoGetApartmentType(&type, &qualifier))) return "none";
  switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
      return "sta";
    case APTTYPE_MTA:
      return "mta";
    default:
      return "other";
  }
}
#endif

}  // namespace

#ifndef ORVA_NO_ENTRY
// Logs the arguments and the caller's apartment. "create" fails synchronously. Otherwise the
// handler is answered later with E_FAIL, with S_OK and no environment, or with a new Environment,
// chosen by ORVA_WEBVIEW2_FAIL.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserFolder, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  log("create browserFolder=" + utf8(browserFolder) + " userData=" + utf8(userDataFolder) +
      " options=" + (options ? "set" : "<null>") + " apartment=" + apartment());
  if (failsAt("create")) return E_FAIL;
  handler->AddRef();
  later([handler] {
    if (failsAt("environment")) {
      log("environment handler <- E_FAIL");
      handler->Invoke(E_FAIL, nullptr);
    } else if (failsAt("environment-null")) {
      log("environment handler <- S_OK, no environment");
      handler->Invoke(S_OK, nullptr);
    } else {
      log("environment handler <- environment");
      auto* e = new Environment;
      handler->Invoke(S_OK, e);
      // As with the controller, the creation reference is dropped once the handler has had its
      // chance to keep one.
      e->Release();
    }
    handler->Release();
  });
  return S_OK;
}
#else
// Built with ORVA_NO_ENTRY, the DLL still exports a function, but not
// CreateCoreWebView2EnvironmentWithOptions. It loads, yet a lookup of the entry point fails.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                                                 LPWSTR*) {
  return E_NOTIMPL;
}
#endif
