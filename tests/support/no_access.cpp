/*
 * Maps one page without access rights, sized by the system's page size, and releases it in the
 * destructor.
 */
#include "support/no_access.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qmxtest {

NoAccessPage::NoAccessPage() {
#ifdef _WIN32
  SYSTEM_INFO si{};
  ::GetSystemInfo(&si);
  size_ = si.dwPageSize;
  p_ = ::VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
  size_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  p_ = ::mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, while the destructor tests for null.
  if (p_ == MAP_FAILED) p_ = nullptr;
#endif
}

NoAccessPage::~NoAccessPage() {
  if (p_ == nullptr) return;
#ifdef _WIN32
  ::VirtualFree(p_, 0, MEM_RELEASE);
#else
  ::munmap(p_, size_);
#endif
}

}  // namespace qmxtest
