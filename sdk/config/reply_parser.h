// The configuration reply parser and its value readers. A reply lists
// settings as six-character tags followed by their values, each token ended
// by a status byte (ACK, NAK or ENQ) and a separator; ParseReply stores every
// recognised value into the configuration cache and the SDK-side records,
// sets its mask bit and writes one line to the SDK log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmxImgrSdk.h"
#include "transport/menu_command.h"

namespace qmx {

inline constexpr size_t kMaxReplyLength = 16384;  // longer replies are not parsed
inline constexpr size_t kMaxTokenLength = 543;    // longer tokens are cut
inline constexpr size_t kMaxNumberDigits = 47;
inline constexpr size_t kMaxEngineFieldLength = 67;
inline constexpr int kMaxFixedFieldWidth = 31;

// The status bytes (kAck, kNak, kEnq) are those of the menu command exchange.

// 1 when at least one token was read; 0 for a null reply, a length of 0 or
// one above kMaxReplyLength. Never reads past length.
int ParseReply(const char* reply, size_t length);

// The run of decimal digits from index 6 of the token, or -1 when there is no
// digit there. No sign; at most 47 digits are read; values above INT32_MAX
// read as INT32_MAX.
int32_t ReadNumber(const char* token, size_t length);

// Copies the token from index 6 to its end, at most size - 1 characters, and
// zero-terminates. Returns the number copied.
size_t ReadText(const char* token, size_t length, char* destination, size_t size);

// Extracts a revision: the text after "$...:" up to the next '$', or a leading
// run of printable characters when the text starts with a digit. Cut to
// size - 1 characters; returns the length written.
size_t ReadRevisionText(const char* text, size_t length, char* destination, size_t size);

// Reads exactly width characters (at most 31) of a zero-terminated text as a
// hexadecimal or decimal number; -1 when any of them is not a digit of the
// base (the terminator included). Values above INT32_MAX read as INT32_MAX.
int32_t ReadFixedField(const char* text, int width, bool hexadecimal);

// A zero-terminated text read as hexadecimal; -1 when any other character
// occurs (or for null).
int32_t ParseHexText(const char* text);

// Fills g_engineInfo from the value of "ENGFSL" and clears g_bLegacyEngine.
// A field whose number is not two hexadecimal digits, or above 18, is skipped.
void ParseEngineInfo(const char* value, size_t length);
void LogEngineInfo();

// Fills entryCount and entries from the zero-terminated value of "SEQBLK".
// RESULT_INVALID_PARAMETER (entryCount 0) for an unknown code letter, a bad
// length, a bad character pair or a block that ends early.
Result_t ParseSequenceBlock(const char* value, SequenceConfig_t* sequence);

}  // namespace qmx
