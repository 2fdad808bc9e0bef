// Readers of a reply's items beyond the tag parser: the status of one item,
// the sequence block's value, the configuration stream's filter and the
// length ranges. Each reads only within the length it is given, whatever the
// imager sent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmx {

// The status byte that follows the item that begins with tag (at the start of
// the reply or after a ';'), or 0 when the tag is not there.
char StatusOf(const char* reply, size_t length, const char* tag);

// The value of the "SEQBLK" item, zero-terminated and cut to size - 1; false
// when the reply has none.
bool SequenceValue(const char* reply, size_t length, char* out, size_t size);

// The configuration stream without the entries that belong to the line, the
// data mode, the revisions and the image size (prefixes 232, DLX_XX, HIBAUD,
// REV_, IMGMXY, IMGMXX, IMGBPP, BUFMOD, SHWNRD, DECHDR). A ';' inside double
// quotes belongs to its value; no separator is left at the end. Writes at most
// size - 1 bytes and returns how many (no terminator).
size_t FilterStream(const char* reply, size_t length, char* out, size_t size);

// The answers to range queries ("XXXMIN*"): for each item answered ACK whose
// tag is stems[i] + "MIN", the two numbers of its "low-high" value go to
// lowest[i] and highest[i] (a number missing there leaves -1 in its place).
// Matched by tag, so a refused item anywhere moves no other. stems[i] may be
// null. True when at least one highest value was stored.
bool WalkRanges(const char* reply, size_t length, const char* const* stems, int count, int32_t* lowest,
                int32_t* highest);

}  // namespace qmx
