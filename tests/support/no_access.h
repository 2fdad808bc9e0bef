// A page of memory that cannot be read, for the checks that refuse
// unreadable pointers: PROT_NONE on POSIX, PAGE_NOACCESS on Windows.
#pragma once
#include <cstddef>

namespace qmxtest {

class NoAccessPage {
 public:
  NoAccessPage();
  ~NoAccessPage();
  NoAccessPage(const NoAccessPage&) = delete;
  NoAccessPage& operator=(const NoAccessPage&) = delete;
  void* get() const { return p_; }  // null when none could be had
  size_t size() const { return size_; }

 private:
  void* p_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qmxtest
