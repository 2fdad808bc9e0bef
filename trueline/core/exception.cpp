// The exception base: run-time class records, message text, command guard.
#include "core/exception.h"

#include <array>
#include <cstring>

// Links class records into a chain compared by address, and turns a thrown exception pointer into
// shown text. IsKindOf starts at the virtual GetRuntimeClass, so an object is matched from its own
// record up to CObject, whose base is null and ends the walk. RunGuarded gets the text through
// ExceptionText, which relies on the virtual GetErrorMessage.
const CRuntimeClass CObject::classCObject{"CObject", nullptr};
const CRuntimeClass CException::classCException{"CException", &CObject::classCObject};

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

bool CObject::IsKindOf(const CRuntimeClass* pClass) const {
  for (const CRuntimeClass* p = GetRuntimeClass(); p != nullptr; p = p->m_pBaseClass) {
    if (p == pClass) return true;
  }
  return false;
}

const CRuntimeClass* CException::GetRuntimeClass() const { return &classCException; }

bool CException::GetErrorMessage(char* szError, unsigned nMaxError, unsigned* pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = 0;
  if (szError != nullptr && nMaxError > 0) szError[0] = '\0';
  return false;
}

void CException::Delete() { delete this; }

namespace trueline {

std::string ExceptionText(const CException& e) {
  std::array<char, 512> text{};
  e.GetErrorMessage(text.data(), static_cast<unsigned>(text.size()));
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

bool RunGuarded(const std::function<void()>& command, const std::function<void(const std::string&)>& show) {
  try {
    command();
    return true;
  } catch (CException* e) {
    // Copied before Delete frees the object, so show works on its own string. Anything thrown
    // other than a CException* passes through.
    std::string text = ExceptionText(*e);
    e->Delete();
    if (show) show(text);
    return false;
  }
}

}  // namespace trueline
