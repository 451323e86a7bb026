/*
 * Converts between the program's UTF-8 strings and Windows wide strings through the utf8 helpers,
 * and turns Windows error codes into text for Error values.
 */
#include "common/win.hpp"

#include "common/utf8.hpp"

namespace orva::win {

std::wstring wide(std::string_view s) {
  auto u = utf8::toUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view s) {
  return utf8::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // buf, hence the cast of &buf; LocalFree releases it.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    ::LocalFree(buf);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // A code the system has no text for, such as 1234567, gives "error 1234567".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

Error lastError(std::string_view what) {
  DWORD code = ::GetLastError();
  return Error(std::string(what) + ": " + errorText(code));
}

}  // namespace orva::win
