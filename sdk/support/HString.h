// HSTRING and HWSTRING: counted strings of 8-bit and 16-bit characters, the
// buffer type of the communication interfaces. A string may hold any values,
// zeros included; a zero character follows the last one as well, except in a
// caller-owned buffer that is exactly full (there is no room behind it).
#pragma once

#include <cstddef>
#include <cstdint>

// The strings are arguments of the class interfaces' inline members, which a
// program using qmxImager.h compiles itself: libqmxImgrSdk.so exports them
// (PortCore's copy is hidden by its version script).
#define QMX_HSTRING_API __attribute__((visibility("default")))

namespace qmx {

// The fields and growth rules shared by both string classes. The layout is the
// one the communication component sees: growth increment, check counter, five
// 8-bit flags (the sixth byte is the wide-escape flag of HWSTRING and unused
// padding in HSTRING), capacity, buffer, length.
template <typename Ch, uint32_t kStartIncrement, uint8_t kStartWideEscape>
class QMX_HSTRING_API CountedString {
 public:
  using CharType = Ch;
  static constexpr uint32_t kMaxIncrement = 64000;
  static constexpr uint32_t kDefaultCapacity = 200;

  CountedString() : CountedString(kDefaultCapacity, true) {}
  CountedString(uint32_t capacity, bool autoResize);
  // A copy of a zero-terminated text (capacity = length). With callerOwned the
  // text itself becomes the buffer.
  CountedString(const Ch* text, bool autoResize, bool readOnly, bool callerOwned = false);
  // A copy of length characters (capacity = length). With callerOwned the
  // buffer itself is used.
  CountedString(const Ch* buffer, uint32_t length, bool autoResize, bool readOnly,
                bool callerOwned = false);
  CountedString(const CountedString& other, bool autoResize, bool readOnly);
  CountedString(const CountedString& other);
  // Takes the other string's characters and flags; a read-only string stays
  // as it is.
  CountedString& operator=(const CountedString& other);
  ~CountedString();

  uint32_t Length() const { return m_dwLength; }
  uint32_t Capacity() const { return m_dwCapacity; }
  const Ch* Data() const { return m_pBuffer; }
  Ch* Data() { return m_pBuffer; }
  Ch At(uint32_t i) const { return i < m_dwLength ? m_pBuffer[i] : Ch(0); }
  bool IsReadOnly() const { return m_bReadOnly != 0; }
  bool IsCallerOwned() const { return m_bCallerOwned != 0; }
  bool AutoResize() const { return m_bAutoResize != 0; }
  void SetAutoResize(bool on) { m_bAutoResize = on ? 1 : 0; }
  uint32_t GrowthIncrement() const { return m_dwGrowthIncrement; }
  uint32_t GrowthCheckCounter() const { return m_dwGrowthCheckCounter; }
  bool HexEscapeForm() const { return m_bHexEscape != 0; }
  void SetHexEscapeForm(bool on) { m_bHexEscape = on ? 1 : 0; }

  // Makes room for a total of n characters. Fails on a read-only string and
  // when room is missing and the string may not grow.
  bool CheckCapacity(uint32_t n);
  // Sets the capacity to c. Never drops characters; shrinks only when allowed.
  bool Resize(uint32_t c, bool allowShrink);

  bool SetLength(uint32_t n);
  // For a driver that wrote characters straight into Data(): takes n (at most
  // the capacity) as the length without a capacity check.
  bool SetFilledLength(uint32_t n);
  bool Assign(const Ch* buffer, uint32_t length);
  bool Assign(const Ch* text);  // null empties the string
  bool Assign(const CountedString& other) { return Assign(other.m_pBuffer, other.m_dwLength); }
  bool Append(const Ch* buffer, uint32_t length);
  bool Append(const Ch* text);
  bool Append(const CountedString& other) { return Append(other.m_pBuffer, other.m_dwLength); }
  bool AppendChar(Ch c) { return Append(&c, 1); }
  bool AppendRepeated(Ch c, uint32_t n);
  // Copies the whole string into dest (size characters) and adds a zero when
  // it fits. Returns the number of characters copied.
  uint32_t CopyOut(Ch* dest, uint32_t size) const;
  // Compares with a buffer: -1, 0 or 1 as the other sorts below, equal to or
  // above this string; the longer of two with a common part sorts above.
  int Compare(const Ch* buffer, uint32_t length) const;

 protected:
  void Terminate();
  void ResetGrowth() {
    m_dwGrowthIncrement = kStartIncrement;
    m_dwGrowthCheckCounter = 0;
    m_bFirstGrowth = 1;
  }
  static Ch* Allocate(uint32_t capacity);
  static void CheckLayout();

  uint32_t m_dwGrowthIncrement = kStartIncrement;
  uint32_t m_dwGrowthCheckCounter = 0;
  uint8_t m_bFirstGrowth = 1;
  uint8_t m_bAutoResize = 1;
  uint8_t m_bReadOnly = 0;
  uint8_t m_bCallerOwned = 0;
  uint8_t m_bHexEscape = 0;
  uint8_t m_bWideEscape = kStartWideEscape;
  uint32_t m_dwCapacity = 0;
  Ch* m_pBuffer = nullptr;
  uint32_t m_dwLength = 0;
};

extern template class CountedString<unsigned char, 200, 0>;
extern template class CountedString<uint16_t, 40, 1>;

}  // namespace qmx

class HWSTRING;

class QMX_HSTRING_API HSTRING : public qmx::CountedString<unsigned char, 200, 0> {
 public:
  using CountedString::CountedString;
  HSTRING() = default;
  HSTRING(const char* text, bool autoResize, bool readOnly, bool callerOwned = false)
      : CountedString(reinterpret_cast<const unsigned char*>(text), autoResize, readOnly, callerOwned) {}
  HSTRING(const char* buffer, uint32_t length, bool autoResize, bool readOnly, bool callerOwned = false)
      : CountedString(reinterpret_cast<const unsigned char*>(buffer), length, autoResize, readOnly,
                      callerOwned) {}

  const char* Text() const { return reinterpret_cast<const char*>(m_pBuffer); }

  using CountedString::Append;
  using CountedString::Assign;
  using CountedString::Compare;
  bool Append(const char* text) { return Append(reinterpret_cast<const unsigned char*>(text)); }
  bool Append(const char* buffer, uint32_t length) {
    return Append(reinterpret_cast<const unsigned char*>(buffer), length);
  }
  bool Assign(const char* text) { return Assign(reinterpret_cast<const unsigned char*>(text)); }
  bool Assign(const char* buffer, uint32_t length) {
    return Assign(reinterpret_cast<const unsigned char*>(buffer), length);
  }
  int Compare(const char* buffer, uint32_t length) const {
    return Compare(reinterpret_cast<const unsigned char*>(buffer), length);
  }

  // Escapes control and non-ASCII characters: backslash and two upper-case hex
  // digits, with an "x" between when the hex-escape form is selected; a
  // backslash becomes two.
  bool Escape();
};

class QMX_HSTRING_API HWSTRING : public qmx::CountedString<uint16_t, 40, 1> {
 public:
  using CountedString::CountedString;
  HWSTRING() = default;
  bool WideEscapeForm() const { return m_bWideEscape != 0; }
  // One byte per character (narrowing) into an HSTRING.
  bool CopyToHString(HSTRING& out) const;
  bool AssignFromHString(const HSTRING& in);
};

static_assert(sizeof(HSTRING) == sizeof(HWSTRING));
