// The flat functions: the page sequence on one instance shared by the process.
#include <cstring>
#include <new>

#include "TruelineBitmapDll.h"
#include "platform/error.h"
#include "platform/error_codes.h"

namespace {

constexpr char kVersion[] = "$ProjectRevision: Last Checkpoint: 1.2 $";
// The 40 leaves out the terminating null, so the array takes 41 bytes.
static_assert(sizeof kVersion - 1 == 40);

CBitmapFuncs* g_shared = nullptr;

// Unloading the library (or ending the process) destroys the shared instance.
struct SharedInstanceOwner {
  ~SharedInstanceOwner() {
    delete g_shared;
    g_shared = nullptr;
  }
} g_owner;

CBitmapFuncs* shared() {
  // A failed allocation leaves the pointer null, so the next call tries again.
  if (g_shared == nullptr) {
    g_shared = new (std::nothrow) CBitmapFuncs;
    if (g_shared == nullptr) plat::setLastError(plat::kErrNoMemory);
  }
  return g_shared;
}

}  // namespace

extern "C" {

int SetBaseFormID(int productType, int paperSize) {
  CBitmapFuncs* b = shared();
  // && binds tighter than ?:, so a missing instance gives 0 without being dereferenced.
  return b != nullptr && b->SetBaseFormID(productType, paperSize) ? 1 : 0;
}

int LoadBaseForm(void) {
  CBitmapFuncs* b = shared();
  return b != nullptr && b->LoadBaseForm() ? 1 : 0;
}

int AddBarcodeAndCrossHairsToBitmap(const char* symbolText, const char* captionText, TruelinePoint* aimer) {
  CBitmapFuncs* b = shared();
  return b != nullptr && b->AddBarcodeAndCrossHairsToBitmap(symbolText, captionText, aimer) ? 1 : 0;
}

int SaveBitmap(const char* path) {
  CBitmapFuncs* b = shared();
  return b != nullptr && b->SaveBitmap(path) ? 1 : 0;
}

int GetLastBitmapError(void) {
  CBitmapFuncs* b = shared();
  // Without an instance there is no m_lastError to read; shared() has just put kErrNoMemory in the
  // platform's error instead.
  return b != nullptr ? static_cast<int>(b->m_lastError) : plat::lastError();
}

int GetDllVersion(char* buffer, int bufferSize) {
  // The cast keeps the comparison signed; unsigned, a negative bufferSize would turn huge and
  // pass. A size of 40 gives -1 with nothing written, 41 is enough.
  if (buffer == nullptr || bufferSize < static_cast<int>(sizeof kVersion)) return -1;
  std::memcpy(buffer, kVersion, sizeof kVersion);
  return static_cast<int>(sizeof kVersion - 1);
}

}  // extern "C"
