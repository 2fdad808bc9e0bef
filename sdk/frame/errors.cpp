// Result texts and the frame's small exports.
#include <cstring>

#include "frame/frame.h"
#include "platform/system.h"

namespace qmx {

namespace {

// Maps numeric result codes to fixed English texts and hands them to callers, along with two small
// exports that return constants. The lookup walks a constant table and falls back to a general
// text, so it yields a usable string for any code. The exported getter copies that string into the
// caller's buffer only when it fits whole.
struct ErrorEntry {
  int32_t code;
  const char* text;
};

// The texts are the library's own and are kept as they stand.
constexpr ErrorEntry kErrors[] = {
    {0, "Success"},
    {1, "Bad File Name"},
    {2, "Connection Not Supported."},
    {3, "Invalid Image Region Was Specified."},
    {4, "Failed To Communicate With Imager."},
    {6, "Error Cccurred During A File Operation."},
    {7, "Selected File Is Incompatible With Imager."},
    {8, "Selected File Is Invalid Or Corrupt."},
    {9, "Unable To Allocate Memory."},
    {10, "No Bar Code Found."},
    {11, "Error Opening Selected Port."},
    {12, "No Image Available From Imager."},
    {13, "Critical Error!  Imager Did Not Respond."},
    {14, "Imager Not Connected."},
    {15, "An Invalid Function Parameter Was Specified."},
    {16, "Unsupported Function."},
    {17, "An Error Occurred While Attempting To Upgrade Engine Firmware."},
    {18, "A Menu Symbol Was Decoded."},
    {19, "The Imager Firmware Is Corrupted And Should Be Re-Flashed."},
    {20, "Trigger Released."},
    {21, "The Device Did Not Capture A Valid Image For Intelligent Imaging."},
    {22, "The Captured Image Is Too Large To Perform Intelligent Imaging"},
    {23, "Buffer For Returned Data Too Small"},
    {24, "Port Access Denied, Already In Use"},
    {257, "Start Async Read Thread Failed"},
    {258, "Stop Async Read Thread Failed"},
    {259, "Async Read Thread Not Initialized"},
    {260, "Structure Size Mismatch"},
    {261, "Action Cancelled By User"},
    {262, "Menu Command Failed"},
    {263, "Compress Data Failed"},
    {264, "Decompress Data Failed"},
    {265, "Capture Image Failed"},
    {266, "Retrieve Image Failed"},
    {267, "Connected: Imager Running Boot Code"},
    {268, "Baud Rate Too Fast For Driver"},
    {269, "Data Bits,Parity,Stopbits Combination Not Supported"},
    {270, "Unicode Code Pages Unsupported"},
    {271, "Unspecified Error"},
    {272, "No Intelligent Image Decode"},
    {273, "The Device Did Not Capture A Valid Image For Intelligent Imaging."},
    {274, "Error Transferring Intelligent Image"},
    {275, "DLL File Not Found Or No Useable Functions"},
    {279, "Symbology Has No Max/Min"},
    {280, "Received Barcode Data Corrupt"},
};

}  // namespace

// Searches by code, not by position, because the codes have gaps: 5 has no entry and gives
// "Undefined Error". The result is never null and points to a literal, so it must not be freed.
const char* ErrorText(int32_t code) {
  for (const ErrorEntry& e : kErrors)
    if (e.code == code) return e.text;
  return "Undefined Error";
}

// A true result says nothing about the length of a buffer; callers that use more must check
// further themselves.
bool IsReadable(const void* p) { return plat::isReadable(p); }

}  // namespace qmx

// Copies the text with its terminator or writes nothing; a code without a text still succeeds.
QMX_EXTERN_C QMX_API Result_t qmxGetErrorMessage(Result_t code, char* text, uint32_t size) {
  if (!qmx::IsReadable(text)) return RESULT_INVALID_PARAMETER;
  const char* msg = qmx::ErrorText(code);
  const size_t len = std::strlen(msg);
  // Equality fails too, since the zero needs a byte: "Success" has 7 characters and needs a size
  // of 8. A size of 0 is refused for any text.
  if (len >= size) return RESULT_BUFFER_TOO_SMALL;
  std::memcpy(text, msg, len + 1);
  return RESULT_SUCCESS;
}

// Matches the one-byte char that qmxGetErrorMessage writes.
QMX_EXTERN_C QMX_API int32_t DotNetCharSize(void) { return 1; }

// Exported under its C++ name on purpose: callers bind to the decorated symbol.
QMX_API Result_t qmxSetBarcodeDataCodePage(uint32_t /*codePage*/) { return RESULT_UNICODE_UNSUPPORTED; }
