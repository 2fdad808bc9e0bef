// Counted strings: construction, the capacity check and resize rules, and the
// few toolkit operations the library uses.
#include "support/HString.h"

#include <cstring>
#include <new>

namespace qmx {

namespace {

template <typename Ch>
uint32_t textLength(const Ch* text) {
  uint32_t n = 0;
  if (text)
    while (text[n] != 0) ++n;
  return n;
}

}  // namespace

// Needs no caller: the explicit instantiations at the end of the file compile every member, so a
// moved or resized field stops the build for both character types.
template <typename Ch, uint32_t I, uint8_t W>
void CountedString<Ch, I, W>::CheckLayout() {
  // The component and the library exchange these objects by pointer; keep the
  // field order and widths fixed.
  static_assert(offsetof(CountedString, m_dwGrowthIncrement) == 0);
  static_assert(offsetof(CountedString, m_dwGrowthCheckCounter) == 4);
  static_assert(offsetof(CountedString, m_bFirstGrowth) == 8);
  static_assert(offsetof(CountedString, m_bAutoResize) == 9);
  static_assert(offsetof(CountedString, m_bReadOnly) == 10);
  static_assert(offsetof(CountedString, m_bCallerOwned) == 11);
  static_assert(offsetof(CountedString, m_bHexEscape) == 12);
  static_assert(offsetof(CountedString, m_bWideEscape) == 13);
  static_assert(offsetof(CountedString, m_dwCapacity) == 16);
  static_assert(offsetof(CountedString, m_pBuffer) == (sizeof(void*) == 8 ? 24 : 20));
  static_assert(offsetof(CountedString, m_dwLength) == (sizeof(void*) == 8 ? 32 : 24));
}

// Reserves two characters beyond the capacity, so an owned string whose length equals its capacity
// still has room for its closing zero. Failure shows as std::bad_alloc, never as null.
template <typename Ch, uint32_t I, uint8_t W>
Ch* CountedString<Ch, I, W>::Allocate(uint32_t capacity) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(capacity) + 2, sizeof(Ch), &bytes))
    throw std::bad_alloc();
  Ch* p = static_cast<Ch*>(::operator new(bytes));
  p[0] = 0;
  return p;
}

template <typename Ch, uint32_t I, uint8_t W>
CountedString<Ch, I, W>::CountedString(uint32_t capacity, bool autoResize)
    : m_bAutoResize(autoResize ? 1 : 0), m_dwCapacity(capacity), m_pBuffer(Allocate(capacity)) {}

template <typename Ch, uint32_t I, uint8_t W>
CountedString<Ch, I, W>::CountedString(const Ch* text, bool autoResize, bool readOnly, bool callerOwned)
    : CountedString(text, textLength(text), autoResize, readOnly, callerOwned && text != nullptr) {}

// The text and copy constructors delegate here. Capacity equals length, so there is no spare room.
// A null buffer also clears the caller-owned flag, so the string gets a buffer of its own.
template <typename Ch, uint32_t I, uint8_t W>
CountedString<Ch, I, W>::CountedString(const Ch* buffer, uint32_t length, bool autoResize,
                                       bool readOnly, bool callerOwned)
    : m_bAutoResize(autoResize ? 1 : 0),
      m_bReadOnly(readOnly ? 1 : 0),
      m_bCallerOwned(callerOwned && buffer ? 1 : 0),
      m_dwCapacity(buffer ? length : 0),
      m_dwLength(buffer ? length : 0) {
  // Without a buffer there is nothing to copy or to wrap: an empty string.
  if (!buffer) length = 0;
  // The wrapped buffer must outlive the string, which never frees it. No closing zero is written,
  // as the buffer may end right at length.
  if (m_bCallerOwned) {
    m_pBuffer = const_cast<Ch*>(buffer);
    return;
  }
  m_pBuffer = Allocate(length);
  if (length) std::memcpy(m_pBuffer, buffer, length * sizeof(Ch));
  m_pBuffer[length] = 0;
}

template <typename Ch, uint32_t I, uint8_t W>
CountedString<Ch, I, W>::CountedString(const CountedString& other, bool autoResize, bool readOnly)
    : CountedString(other.m_pBuffer, other.m_dwLength, autoResize, readOnly, false) {}

template <typename Ch, uint32_t I, uint8_t W>
CountedString<Ch, I, W>::CountedString(const CountedString& other)
    : CountedString(other.m_pBuffer, other.m_dwLength, other.m_bAutoResize != 0,
                    other.m_bReadOnly != 0, false) {}

template <typename Ch, uint32_t I, uint8_t W>
CountedString<Ch, I, W>& CountedString<Ch, I, W>::operator=(const CountedString& other) {
  // A read-only string refuses assignment as it refuses every change.
  if (this == &other || m_bReadOnly) return *this;
  if (m_bCallerOwned) {
    // Not ours to replace: copy what fits the rules.
    Assign(other);
    return *this;
  }
  // Allocated before the old buffer is deleted, so a std::bad_alloc leaves this string as it was.
  Ch* p = Allocate(other.m_dwLength);
  if (other.m_dwLength) std::memcpy(p, other.m_pBuffer, other.m_dwLength * sizeof(Ch));
  p[other.m_dwLength] = 0;
  ::operator delete(m_pBuffer);
  m_pBuffer = p;
  m_dwCapacity = m_dwLength = other.m_dwLength;
  m_bAutoResize = other.m_bAutoResize;
  m_bReadOnly = other.m_bReadOnly;
  return *this;
}

template <typename Ch, uint32_t I, uint8_t W>
CountedString<Ch, I, W>::~CountedString() {
  if (!m_bCallerOwned) ::operator delete(m_pBuffer);
}

template <typename Ch, uint32_t I, uint8_t W>
void CountedString<Ch, I, W>::Terminate() {
  // An owned buffer has room for capacity + 2 characters; a caller's buffer
  // may end right after its capacity.
  if (m_pBuffer && (m_dwLength < m_dwCapacity || !m_bCallerOwned)) m_pBuffer[m_dwLength] = 0;
}

// n must lie strictly below the capacity: a fixed string of capacity 10 takes at most 9 characters
// through Assign or Append. Checks that pass are counted too, which is how the growth rule below
// learns how often the string grows.
template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::CheckCapacity(uint32_t n) {
  if (m_bReadOnly) return false;
  ++m_dwGrowthCheckCounter;
  if (n < m_dwCapacity) return true;
  if (!m_bAutoResize || m_bCallerOwned) return false;
  uint64_t target = n;
  // The first growth gives exactly n, later ones add spare room, and fewer than 100 checks since
  // the last growth raise the increment. A default HSTRING filled one character at a time has
  // capacity 200: at 200 characters the first growth asks for 200, which changes nothing; at 201
  // the counter is 1, so the increment becomes 200 * 100 / 1 = 20000 and the capacity 20201. After
  // 150 checks the candidate would be 133 and the increment would stay 200.
  if (!m_bFirstGrowth) {
    // A string that grows on nearly every check gets a larger increment.
    uint32_t candidate = static_cast<uint32_t>(uint64_t(m_dwGrowthIncrement) * 100 / m_dwGrowthCheckCounter);
    if (candidate > m_dwGrowthIncrement) m_dwGrowthIncrement = candidate;
    if (m_dwGrowthIncrement > kMaxIncrement) m_dwGrowthIncrement = kMaxIncrement;
    target += m_dwGrowthIncrement;
  }
  if (target > 0xFFFFFFFDull) throw std::bad_alloc();
  if (!Resize(static_cast<uint32_t>(target), false)) return false;
  m_bFirstGrowth = 0;
  m_dwGrowthCheckCounter = 0;
  return true;
}

// True does not mean that the capacity is now c: a c below the length, or below the capacity
// without allowShrink, changes nothing. A c equal to the capacity or below the length is accepted
// before the flags are looked at, so it succeeds on a read-only string too.
template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::Resize(uint32_t c, bool allowShrink) {
  if (c == m_dwCapacity) return true;
  if (c < m_dwLength) return true;
  if (m_bReadOnly || m_bCallerOwned) return false;
  if (c < m_dwCapacity) {
    if (!allowShrink) return true;
    ResetGrowth();
  }
  Ch* p = Allocate(c);
  if (m_dwLength) std::memcpy(p, m_pBuffer, m_dwLength * sizeof(Ch));
  ::operator delete(m_pBuffer);
  m_pBuffer = p;
  m_dwCapacity = c;
  Terminate();
  return true;
}

template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::SetLength(uint32_t n) {
  if (!CheckCapacity(n)) return false;
  m_dwLength = n;
  Terminate();
  return true;
}

// n may equal the capacity here, while SetLength needs it to be smaller or the string to grow.
template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::SetFilledLength(uint32_t n) {
  if (m_bReadOnly || n > m_dwCapacity) return false;
  m_dwLength = n;
  Terminate();
  return true;
}

template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::Assign(const Ch* buffer, uint32_t length) {
  if (length && !buffer) return false;
  if (!CheckCapacity(length)) return false;
  if (length) std::memmove(m_pBuffer, buffer, length * sizeof(Ch));
  m_dwLength = length;
  Terminate();
  return true;
}

template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::Assign(const Ch* text) {
  return Assign(text, textLength(text));
}

template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::Append(const Ch* buffer, uint32_t length) {
  if (length && !buffer) return false;
  // Summed in 64 bits: in 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass the check for
  // room.
  uint64_t total = uint64_t(m_dwLength) + length;
  if (total > 0xFFFFFFFDull) return false;
  if (!CheckCapacity(static_cast<uint32_t>(total))) return false;
  if (length) std::memmove(m_pBuffer + m_dwLength, buffer, length * sizeof(Ch));
  m_dwLength = static_cast<uint32_t>(total);
  Terminate();
  return true;
}

template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::Append(const Ch* text) {
  return Append(text, textLength(text));
}

template <typename Ch, uint32_t I, uint8_t W>
bool CountedString<Ch, I, W>::AppendRepeated(Ch c, uint32_t n) {
  uint64_t total = uint64_t(m_dwLength) + n;
  if (total > 0xFFFFFFFDull) return false;
  if (!CheckCapacity(static_cast<uint32_t>(total))) return false;
  for (uint32_t i = 0; i < n; ++i) m_pBuffer[m_dwLength + i] = c;
  m_dwLength = static_cast<uint32_t>(total);
  Terminate();
  return true;
}

template <typename Ch, uint32_t I, uint8_t W>
uint32_t CountedString<Ch, I, W>::CopyOut(Ch* dest, uint32_t size) const {
  if (!dest) return 0;
  uint32_t n = m_dwLength < size ? m_dwLength : size;
  if (n) std::memcpy(dest, m_pBuffer, n * sizeof(Ch));
  if (n < size) dest[n] = 0;
  return n;
}

// The sign tells where the buffer sorts, the reverse of a strcmp with this string first: "ABC"
// compared with a string holding "AB" gives 1. Characters are unsigned, so 0xE9 sorts above 'z'.
template <typename Ch, uint32_t I, uint8_t W>
int CountedString<Ch, I, W>::Compare(const Ch* buffer, uint32_t length) const {
  uint32_t common = m_dwLength < length ? m_dwLength : length;
  for (uint32_t i = 0; i < common; ++i) {
    if (buffer[i] != m_pBuffer[i]) return buffer[i] < m_pBuffer[i] ? -1 : 1;
  }
  if (length == m_dwLength) return 0;
  return length < m_dwLength ? -1 : 1;
}

// The members are defined in this file and the header declares these two instantiations extern, so
// another character type needs a line here to link.
template class CountedString<unsigned char, 200, 0>;
template class CountedString<uint16_t, 40, 1>;

}  // namespace qmx

// Builds the escaped text in a separate string, since one character can become four, and then
// hands it to Assign. If this string may not grow and the result does not fit, it keeps its old
// text and the call returns false.
bool HSTRING::Escape() {
  if (m_bReadOnly) return false;
  static const char kHex[] = "0123456789ABCDEF";
  HSTRING out(m_dwLength + 16, true);
  for (uint32_t i = 0; i < m_dwLength; ++i) {
    unsigned char c = m_pBuffer[i];
    if (c == '\\') {
      out.Append(reinterpret_cast<const unsigned char*>("\\\\"), 2);
    } else if (c < 0x20 || c >= 0x7F) {
      // Byte 0x0A gives \0A, or \x0A in the hex-escape form. There is no closing zero; n carries
      // the length, 3 or 4.
      unsigned char esc[4];
      uint32_t n = 0;
      esc[n++] = '\\';
      if (m_bHexEscape) esc[n++] = 'x';
      esc[n++] = static_cast<unsigned char>(kHex[c >> 4]);
      esc[n++] = static_cast<unsigned char>(kHex[c & 0x0F]);
      out.Append(esc, n);
    } else {
      out.AppendChar(c);
    }
  }
  return Assign(out);
}

bool HWSTRING::CopyToHString(HSTRING& out) const {
  // SetLength(0) also fails on a string of capacity 0 that may not grow. An out that is already
  // empty is accepted all the same, so copying an empty string succeeds.
  if (!out.SetLength(0) && out.Length() != 0) return false;
  for (uint32_t i = 0; i < m_dwLength; ++i) {
    // The low byte is kept: 0x20AC becomes 0xAC. On failure out holds the characters appended so
    // far.
    if (!out.AppendChar(static_cast<unsigned char>(m_pBuffer[i] & 0xFF))) return false;
  }
  return true;
}

// Bytes keep their value, 0xE9 becoming 0x00E9. Each one passes its own capacity check, so a
// failure leaves the part that fitted.
bool HWSTRING::AssignFromHString(const HSTRING& in) {
  if (!SetLength(0) && m_dwLength != 0) return false;
  for (uint32_t i = 0; i < in.Length(); ++i) {
    if (!AppendChar(in.Data()[i])) return false;
  }
  return true;
}
