// A library that must never be loaded: it answers like the IP Helper would, with one
// adapter named "planted" and echo replies of 1 ms, so a test notices at once if the
// product picked it up from the program's folder instead of the system folder.
#include <winsock2.h>
#include <windows.h>
#include <iptypes.h>
#include <iprtrmib.h>

#include <cstring>

namespace {

struct Block {
  IP_ADAPTER_ADDRESSES entry;
  wchar_t name[16];
};

}  // namespace

extern "C" {

__declspec(dllexport) ULONG WINAPI GetAdaptersAddresses(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES out, PULONG size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (!out || *size < sizeof(Block)) {
    *size = sizeof(Block);
    return ERROR_BUFFER_OVERFLOW;
  }
  auto* b = reinterpret_cast<Block*>(out);
  std::memset(b, 0, sizeof(Block));
  std::memcpy(b->name, L"planted", sizeof L"planted");
  b->entry.IfIndex = 42;
  b->entry.FriendlyName = b->name;
  b->entry.Description = b->name;
  return NO_ERROR;
}

__declspec(dllexport) DWORD WINAPI GetIfEntry(PMIB_IFROW row) {
  row->dwInOctets = 1;
  row->dwOutOctets = 1;
  return NO_ERROR;
}

__declspec(dllexport) HANDLE WINAPI IcmpCreateFile() { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x1234)); }

__declspec(dllexport) BOOL WINAPI IcmpCloseHandle(HANDLE) { return TRUE; }

__declspec(dllexport) DWORD WINAPI IcmpSendEcho(HANDLE, ULONG, LPVOID, WORD, PVOID, LPVOID reply, DWORD size, DWORD) {
  if (size < 12) return 0;
  auto* p = static_cast<unsigned char*>(reply);
  std::memset(p, 0, size);
  p[8] = 1;  // 1 ms, status 0
  return 1;
}
}
