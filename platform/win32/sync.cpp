// Named mutexes on Windows' own named mutexes ("Global\" names). The handle
// count that NtQueryObject reports tells whether a handle is the last one; a
// second mutex, the guard, orders creation, probing and closing as on POSIX.
#include "platform/sync.h"

#include <windows.h>

#include <mutex>

#include "platform/error_codes.h"
#include "win32_util.h"

namespace plat {

namespace {

std::mutex g_folderLock;
std::string g_folderOverride;

// Tests set a folder of their own to keep their names apart from the machine's;
// here it becomes part of the name.
std::string fullName(const std::string& name, const std::string& suffix) {
  std::string scope;
  {
    std::lock_guard<std::mutex> lk(g_folderLock);
    scope = g_folderOverride;
  }
  std::string n = "Global\\qmx-";
  if (!scope.empty()) {
    // A kernel object name may not hold a backslash after the namespace.
    for (char c : scope) n += (c == '\\' || c == '/' || c == ':') ? '_' : c;
    n += '-';
  }
  for (char c : name) n += c == '\\' ? '_' : c;
  return n + suffix;
}

using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
struct BasicInformation {  // OBJECT_BASIC_INFORMATION
  ULONG Attributes;
  ACCESS_MASK GrantedAccess;
  ULONG HandleCount;
  ULONG PointerCount;
  ULONG Reserved[10];
};

// The number of open handles of the object, 0 when the system does not say.
ULONG handleCount(HANDLE h) {
  static const auto query = reinterpret_cast<NtQueryObjectFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return 0;
  BasicInformation info{};
  ULONG got = 0;
  if (query(h, 0 /* ObjectBasicInformation */, &info, sizeof info, &got) < 0) return 0;
  return info.HandleCount;
}

// Waits for a mutex; an abandoned one (its holder died) is acquired all the same.
bool acquire(HANDLE h, uint32_t ms) {
  const DWORD r = ::WaitForSingleObject(h, ms == kInfinite ? INFINITE : ms);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

struct Guard {
  HANDLE h = nullptr;
  int error = 0;
  Guard(const std::string& name, uint32_t ms) {
    const std::wstring w = win32::widen(fullName(name, ".guard"));
    h = ::CreateMutexW(nullptr, FALSE, w.c_str());
    if (h == nullptr) {
      error = static_cast<int>(::GetLastError());
      return;
    }
    if (!acquire(h, ms)) {
      error = kErrTimedOut;
      ::CloseHandle(h);
      h = nullptr;
    }
  }
  ~Guard() {
    if (h != nullptr) {
      ::ReleaseMutex(h);
      ::CloseHandle(h);
    }
  }
};

}  // namespace

std::string NamedMutex::lockFolder() {
  std::lock_guard<std::mutex> lk(g_folderLock);
  return g_folderOverride;
}

void NamedMutex::setLockFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lk(g_folderLock);
  g_folderOverride = folder;
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, bool initialOwner, bool* existedBefore,
                                               int* error, uint32_t waitMs) {
  if (existedBefore) *existedBefore = false;
  Guard guard(name, waitMs);
  if (guard.h == nullptr) {
    if (error) *error = guard.error != 0 ? guard.error : kErrIo;
    return nullptr;
  }
  const std::wstring w = win32::widen(fullName(name, ""));
  HANDLE h = ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, w.c_str());
  const DWORD e = ::GetLastError();
  if (h == nullptr) {
    if (error) *error = static_cast<int>(e != 0 ? e : ERROR_GEN_FAILURE);
    return nullptr;
  }
  const bool existed = e == ERROR_ALREADY_EXISTS;
  std::unique_ptr<NamedMutex> m(new NamedMutex);
  m->name_ = name;
  m->handle_ = h;
  // Initial ownership comes only with a mutex this call created.
  m->owned_ = initialOwner && !existed;
  if (existedBefore) *existedBefore = existed;
  if (error) *error = 0;
  return m;
}

bool NamedMutex::exists(const std::string& name, uint32_t waitMs) {
  Guard guard(name, waitMs);
  if (guard.h == nullptr) return false;
  const std::wstring w = win32::widen(fullName(name, ""));
  HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, w.c_str());
  if (h == nullptr) return false;
  ::CloseHandle(h);
  return true;
}

NamedMutex::~NamedMutex() {
  if (handle_ == nullptr) return;
  if (owned_) ::ReleaseMutex(static_cast<HANDLE>(handle_));
  ::CloseHandle(static_cast<HANDLE>(handle_));
}

bool NamedMutex::lock(uint32_t ms) {
  if (handle_ == nullptr) return false;
  if (owned_) return true;
  if (!acquire(static_cast<HANDLE>(handle_), ms)) return false;
  owned_ = true;
  return true;
}

void NamedMutex::unlock() {
  if (!owned_) return;
  ::ReleaseMutex(static_cast<HANDLE>(handle_));
  owned_ = false;
}

bool NamedMutex::close(uint32_t waitMs, const std::function<void()>& lastHolder) {
  if (handle_ == nullptr) return false;
  bool last = false;
  {
    Guard guard(name_, waitMs);
    if (guard.h != nullptr) {
      // Under the guard nobody opens the mutex: one handle left is ours.
      last = handleCount(static_cast<HANDLE>(handle_)) == 1;
      if (last && lastHolder) lastHolder();
    }
    if (owned_) ::ReleaseMutex(static_cast<HANDLE>(handle_));
    owned_ = false;
    ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  return last;
}

}  // namespace plat
