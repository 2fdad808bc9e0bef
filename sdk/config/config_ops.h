// The configuration operations that call one another: the item, symbology and
// defaults functions use these internal forms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmxImgrSdk.h"

namespace qmx {

// The sequence block text of a record: per entry the code identifier's
// character code ("%02x"), the length ("%04d"), each match character
// ("%02x") and "FF"; a further "FF" at the end; "FFFF" when there is no
// entry. RESULT_INVALID_PARAMETER for null pointers, an entryCount outside 0
// to 12, a symbology outside the table, a length outside 0 to 9999, a match
// character 0xFF, or a text longer than maxLength (or than the destination).
// Match strings are read within their field, at most 31 characters.
Result_t BuildSequenceBlock(const SequenceConfig_t* sequence, char* text, size_t size,
                            size_t maxLength = 256);

// The line-settings command of a record into g_szCommand: "232BAD" with the
// rate's index, "232CTS1" under hardware flow control, "232WRD" with the word
// format's index. RESULT_PORT_SETTINGS_UNSUPPORTED for a word format outside
// the table, RESULT_INVALID_PARAMETER for a rate outside it.
Result_t ComposeSerialPortCommand(const ConnectConfig_t& record, uint32_t* length);

// The text of an OCR field as it is sent: in double quotes, its own double
// quotes removed. false (nothing written) for a byte outside the printable
// range (it could end or start a frame) or a destination too small.
bool QuoteText(const char* text, size_t fieldSize, char* out, size_t outSize);

// Recomputes g_bSymbologySupported from g_capabilities and g_bLegacyEngine.
void RecomputeSupportedSymbologies();

}  // namespace qmx
