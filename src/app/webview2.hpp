// The few WebView2 COM interfaces the window host calls, declared here in their published
// method order (each vtable only as far as its last method we use; the controller's in
// full). Only the loader's one entry point is looked up, by name, at run time.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace orva::webview2 {

// Only the add_ and remove_ event methods of the controller pass this token. The window host calls
// none of them, but their slots must stay so the later methods keep their vtable offsets.
struct EventRegistrationToken {
  INT64 value;
};

// The value crosses into the runtime as an int, so these numbers must not change. The host passes
// the programmatic reason from WM_ACTIVATE to hand keyboard focus to the page.
enum MoveFocusReason : int {
  kMoveFocusProgrammatic = 0,
  kMoveFocusNext = 1,
  kMoveFocusPrevious = 2,
};

// The host calls only put_AreDevToolsEnabled and put_AreDefaultContextMenusEnabled. Every earlier
// getter and setter must stay in this order, because dropping or moving any line shifts those two
// to the wrong vtable slot.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
};

// The view ends at Navigate, the last slot the host uses. get_Source is never called and only
// holds its place between get_Settings and Navigate.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
};

// Event handler interfaces we never implement are passed as plain IUnknown pointers.
struct ICoreWebView2Controller : IUnknown {
  // The controller is complete, so every slot down to get_CoreWebView2 lines up. The host uses
  // put_Bounds on each WM_SIZE, MoveFocus on activation, Close in Window's destructor and
  // get_CoreWebView2 once after setup.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Window's destructor calls this before it releases the view, settings, controller and
  // environment references, and it clears Host's controller pointer first so the window procedure
  // no longer reaches it.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The view comes back with a reference the caller owns. Window receives it through Com::out(),
  // so it is released on every way out of show.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// Completion implements this, and the runtime calls Invoke through the message loop. Invoke
// records the HRESULT, AddRefs the controller through adopt, and sets done, which waitFor is
// polling.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

// Only the first method is declared: it makes a controller whose view is a child of the given
// window, and its answer arrives later through the handler.
struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

// Completion implements this as well, for the loader's entry point. show keeps its own reference
// until waitFor returns, then releases it.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

// The interface ids of the two handlers we implement.
inline constexpr IID kEnvironmentCompletedHandlerId = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// Completion::QueryInterface answers this id and IID_IUnknown for the controller handler, and the
// environment handler's id likewise. Any other id gets E_NOINTERFACE.
inline constexpr IID kControllerCompletedHandlerId = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// The loader's entry point: browser folder, user-data folder, options (none), handler.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserFolder, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// This name must match the loader's export exactly. GetProcAddress finds it, and the result is
// cast to CreateEnvironmentWithOptions, so that signature must stay in step with the export.
inline constexpr const char* kLoaderEntry = "CreateCoreWebView2EnvironmentWithOptions";
// show loads this from the executable's own folder by full path, with the search limited to that
// folder and System32.
inline constexpr const wchar_t* kLoaderDll = L"WebView2Loader.dll";

}  // namespace orva::webview2
