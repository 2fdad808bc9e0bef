// Image acquisition inside the SDK: the pieces that intelligent imaging and
// the reader thread share with the exported image functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/ship_header.h"
#include "qmxImgrSdk.h"

namespace qmx {

inline constexpr uint32_t kShipHeaderMs = 25000;   // the ship header and the capture's acknowledgement
inline constexpr uint32_t kReaderPauseMs = 5000;   // the reader's cycle ends within this
inline constexpr int kImageWaitRounds = 1001;      // of 50 ms: about 50 s for the image
inline constexpr uint32_t kImageWaitRoundMs = 50;

// Appends a parameter: the value in signed decimal, then its letters.
void AppendImageParam(std::string& text, int32_t value, const char* letters);

// Reads the 15-byte ship header after "IMGSHP", "IMGACP" or "IMGBOX" within
// kShipHeaderMs, and no longer once the bytes cannot begin one (a refusal).
// Valid: every byte as laid out, protocol '2' or '3'; for '2' a length of 8 (the
// descriptor) or more that leaves the pixels within the image buffer.
// Sets g_bImageLengthKnown and g_dwAnnouncedImageLength for the reader.
// The caller holds the line.
bool ReadShipHeader();

// Three ESC bytes ten times, raw: the imager drops what it was doing. What it
// still sends is then dropped until the line is quiet for 100 ms, however long
// that takes, up to the time the image under way (what the last ship header
// announced, else the image buffer's size) takes at the line rate. The caller
// holds the line.
void SendImageAbort();

// The rounds of kImageWaitRoundMs a waiting call gives the image the reader
// reads: about 50 s, or longer when the image's size at the line rate needs it.
int ImageWaitRounds();

// Cancels the image the reader reads or is about to read: the reader gives the
// transfer up within a slice and files nothing; then, holding the line, the
// image entry is set to RESULT_CANCELLED and, with drain, the abort is sent, the
// line drained and the reader's polling resumed (without, it stays stopped).
// false when the reader did not let the line go within kReaderPauseMs.
bool CancelImageTransfer(bool drain);

// Sends a menu command of the SDK's own ("SHOTGN0") raw with the temporary
// terminator, as the image functions need it sent, and reads its reply whole.
void SendRawTemporaryCommand(const char* body);

// The image result of entry 16 into the caller's record: sizes, the copy
// into pBuffer and the conversion to dwFormat.
Result_t FillImageRecord(void* record);

}  // namespace qmx
