// The exception base of the alignment program. It keeps the shape of the class
// library the program was designed on: exceptions are created with new, thrown
// by pointer, asked for their text with GetErrorMessage, and released by the
// handler with Delete().
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const CRuntimeClass* pClass) const;
  static const CRuntimeClass classCObject;
};

class CException : public CObject {
 public:
  const CRuntimeClass* GetRuntimeClass() const override;
  static const CRuntimeClass classCException;

  // Copies the message text into szError (at most nMaxError bytes with the
  // terminating zero) and stores the help context (always 0 here) when
  // pnHelpContext is not null. False, with an empty text, when there is none.
  virtual bool GetErrorMessage(char* szError, unsigned nMaxError, unsigned* pnHelpContext = nullptr) const;

  // Releases a heap-allocated exception; the handler calls it instead of delete.
  void Delete();

 protected:
  CException() = default;
  ~CException() override = default;
};

namespace trueline {

// The message text of an exception, as GetErrorMessage gives it (up to 511 bytes).
std::string ExceptionText(const CException& e);

// Stands for the class library's command handling: runs a command and, when a
// CException* leaves it, passes the exception's text to show (a message box in
// the dialog, standard error on the command line) and deletes the exception.
// Returns false when an exception was handled.
bool RunGuarded(const std::function<void()>& command, const std::function<void(const std::string&)>& show);

}  // namespace trueline
