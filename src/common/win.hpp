// Small helpers for calls into Windows: UTF-16 text and system error messages.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orva::win {

std::wstring wide(std::string_view s);
std::string narrow(std::wstring_view s);

// The system's text for an error code, without the trailing line break.
std::string errorText(DWORD code);

// "what: <system text>" for GetLastError().
Error lastError(std::string_view what);

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace orva::win

#endif
