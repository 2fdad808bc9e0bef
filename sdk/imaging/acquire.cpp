// Image acquisition: qmxAcquireImage, qmxAcquireImageAutoCrop, qmxGetLastImage,
// qmxGetLastImageAutoCrop and the image branch of qmxGetAsyncResult. The
// command goes out while the reader thread is paused; the reader then reads
// the image (transport/reader_thread.cpp) and hands it over through the ring's
// image entry.
#include "imaging/acquire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config_model.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "imaging/image_converter.h"
#include "qmxImager.h"
#include "transport/menu_command.h"
#include "transport/reader_thread.h"
#include "platform/system.h"

namespace qmx {

namespace {

// kAckByte in an answer means the command was accepted. kEnqByte at the end of the answer to the
// auto-crop query means the imager does not have that function.
constexpr unsigned char kAckByte = 0x06, kEnqByte = 0x05;
// Callers may pass either of two record sizes, the shorter one lacking the last four bytes. Fields
// there may be read only after dwStructSize has been checked.
constexpr uint32_t kAcquisitionSize = 64, kAcquisitionShortSize = 60;
constexpr uint32_t kTransferSize = 84, kTransferShortSize = 80;

bool AcquisitionSizeOk(const ImageAcquisitionConfig_t* a) {
  return a->dwStructSize == kAcquisitionSize || a->dwStructSize == kAcquisitionShortSize;
}
bool TransferSizeOk(const ImageTransferConfig_t* t) {
  return t->dwStructSize == kTransferSize || t->dwStructSize == kTransferShortSize;
}

// The checks every image function makes, in this order: pointers, then sizes.
Result_t CheckRecords(const ImageData_t* image, const ImageTransferConfig_t* transfer,
                      const ImageAcquisitionConfig_t* acquisition, bool withAcquisition, int32_t wait) {
  // Image and its buffer matter only to a waiting call, since otherwise nothing is filled in here.
  // Transfer and acquisition may be null in both cases, and the stored defaults then apply. Sizes
  // are compared last because reading them needs a readable record.
  if (wait && (!image || !IsReadable(image))) return RESULT_INVALID_PARAMETER;
  if (transfer && !IsReadable(transfer)) return RESULT_INVALID_PARAMETER;
  if (withAcquisition && acquisition && !IsReadable(acquisition)) return RESULT_INVALID_PARAMETER;
  if (wait && (!image->pBuffer || !IsReadable(image->pBuffer))) return RESULT_INVALID_PARAMETER;
  if (wait && image->dwSize != sizeof(ImageData_t)) return RESULT_STRUCT_SIZE_MISMATCH;
  if (transfer && !TransferSizeOk(transfer)) return RESULT_STRUCT_SIZE_MISMATCH;
  if (withAcquisition && acquisition && !AcquisitionSizeOk(acquisition)) return RESULT_STRUCT_SIZE_MISMATCH;
  return RESULT_SUCCESS;
}

// The "F" value of a transfer record's compression mode.
int32_t FormatValue(const ImageTransferConfig_t& t) {
  switch (t.compressionMode) {
    case 0:
      // One bit per pixel counts only when mask bit 0x0001 is set: bitsPerPixel 1 with the bit
      // gives 2, while the same value without it gives 5.
      return (t.dwMask & 0x0001) && t.bitsPerPixel == 1 ? 2 : 5;
    case 1:
      return 9;
    case 2:
      return 6;
    default:
      return 5;
  }
}

// Each setting is written as its value followed by its letter, and only if its mask bit is set. A
// mask of 0x0002 with subsample 1 gives "IMGSHP2P1S"; with auto-crop it gives "IMGACP2P1S".
std::string ShipCommand(const ImageTransferConfig_t& t, bool autoCrop) {
  std::string c = autoCrop ? "IMGACP" : "IMGSHP";
  AppendImageParam(c, 2, "P");
  const uint32_t m = t.dwMask;
  // The window belongs to the plain ship command. With auto-crop, bit 0x0004 is ignored.
  if (!autoCrop && (m & 0x0004)) {
    AppendImageParam(c, t.windowLeft, "L");
    AppendImageParam(c, t.windowTop, "T");
    AppendImageParam(c, t.windowRight, "R");
    AppendImageParam(c, t.windowBottom, "B");
  }
  if (m & 0x0002) AppendImageParam(c, t.subsample, "S");
  if (m & 0x0010) AppendImageParam(c, t.histogramStretch, "H");
  // Mask bit 0x0001 sends nothing by itself; the pixel depth reaches the imager only through this
  // value, so bit 0x0008 must be set as well.
  if (m & 0x0008) AppendImageParam(c, FormatValue(t), "F");
  if (m & 0x0020) AppendImageParam(c, t.jpegQuality, "J");
  if (m & 0x0100) AppendImageParam(c, t.edgeEnhancement, "E");
  if (m & 0x0200) AppendImageParam(c, t.gammaCorrection, "K");
  if (m & 0x0800) AppendImageParam(c, t.infinityFilter, "A");
  if (m & 0x1000) AppendImageParam(c, t.flipImage ? 2 : 0, "IR");
  // A filter the engine lacks is left out without an error, so the caller is not told that the
  // setting had no effect.
  if ((m & 0x2000) && g_bHasSpeckleFilter) AppendImageParam(c, t.speckleFilter ? 2 : 0, "IF");
  if ((m & 0x4000) && g_bHasUnsharpenFilter) AppendImageParam(c, t.unsharpenFilter ? 2 : 0, "IS");
  // The shorter record has no adaptive text filter, so it is never read from one.
  const bool adaptive = t.dwStructSize >= kTransferSize && (m & 0x8000) && g_bHasAdaptiveTextFilter;
  // At most one of the two text filters is sent, and the adaptive one wins. If it is requested but
  // the engine or the record lacks it, bit 0x0400 can still bring in the ultra filter.
  if (adaptive) AppendImageParam(c, t.adaptiveTextFilter, "IU");
  else if (m & 0x0400) AppendImageParam(c, t.ultraTextFilter, "U");
  return c;
}

// Works like ShipCommand: mask 0x0101 with white value 120 and capture mode 2 gives
// "IMGSNP120W2P".
std::string CaptureCommand(const ImageAcquisitionConfig_t& a) {
  std::string c = "IMGSNP";
  const uint32_t m = a.dwMask;
  if (m & 0x0001) AppendImageParam(c, a.dwWhiteValue, "W");
  if (m & 0x0002) AppendImageParam(c, a.dwWhiteWindow, "D");
  if (m & 0x0004) AppendImageParam(c, a.dwMaxNumExposures, "U");
  if (m & 0x0008) AppendImageParam(c, a.illuminatCycle, "L");
  if (m & 0x0020) AppendImageParam(c, a.dwFixedGain, "G");
  if (m & 0x0040) AppendImageParam(c, a.dwFixedExposure, "E");
  if (m & 0x0080) AppendImageParam(c, a.frameRate, "F");
  if (m & 0x0100) AppendImageParam(c, a.captureMode, "P");
  if (m & 0x0200) AppendImageParam(c, a.sdkSetting1, "T");
  if (m & 0x1000) AppendImageParam(c, a.dwTargetPercentile, "%");
  // No mask bit governs this one; any non-zero sdkSetting2 adds it.
  if (a.sdkSetting2 != 0) AppendImageParam(c, 1, "U");
  return c;
}

bool WriteCommand(const std::string& c) {
  std::string text = c;
  return g_pImager->WriteBulkData(text.data(), static_cast<uint32_t>(text.size()), 0, 0) != 0;
}

// Progress of the transfer: the window from reserved1, the counter from reserved2
// (an address in a 32-bit field: usable on a 32-bit build only).
void SetProgressTargets(const ImageTransferConfig_t& t) {
  g_pImager->SetMessageHwnd(0);
  g_pImager->SetPercentCompletePointer(nullptr);
  if (t.dwMask & 0x0040) g_pImager->SetMessageHwnd(static_cast<HWND>(plat::windowFromField(t.reserved1)));
#if UINTPTR_MAX == 0xFFFFFFFFu
  if (t.dwMask & 0x0080)
    g_pImager->SetPercentCompletePointer(reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(t.reserved2)));
#endif
}

// Bytes of the image under way: descriptor and pixels as the ship header
// announced them, else as many as the image buffer holds.
uint64_t ExpectedImageBytes() {
  return g_bImageLengthKnown ? uint64_t{g_dwAnnouncedImageLength} + 8 : uint64_t{g_dwImageBufferSize};
}

void AbortWith(CComImager* imager, uint64_t bytes) {
  for (int i = 0; i < 10; ++i) {
    char esc[3] = {0x1B, 0x1B, 0x1B};
    imager->WriteBulkData(esc, 3, 0, 1);
  }
  // What the imager had under way still arrives after the abort; left on the
  // line, it would be the start of the next command's reply. It is read and
  // dropped until the line has been quiet for a moment, as long as a device
  // may still be sending that much.
  constexpr uint32_t kQuietMs = 100;
  const uint32_t bound = imager->ImageTransferTimeMs(bytes, 0);
  const uint32_t saved = imager->GetIoTimeOut();
  imager->SetIoTimeOut(kQuietMs);
  unsigned char sink[4096];
  const uint32_t start = plat::tickCount();
  while (plat::tickCount() - start < bound) {
    uint32_t got = 0;
    imager->ReadBulkData(sink, sizeof sink, &got);
    if (got == 0) break;
  }
  imager->SetIoTimeOut(saved);
}

// Waits for the reader to file the image, or for a cancel.
Result_t WaitForImage(void* image) {
  if (!g_hLocalThreadEvent || !g_hCancelEvent) return RESULT_COMMUNICATION_FAILED;
  for (int i = 0, rounds = ImageWaitRounds(); i < rounds; ++i) {
    const int which = plat::Event::waitAny(*g_hLocalThreadEvent, *g_hCancelEvent, kImageWaitRoundMs);
    if (which < 0) continue;
    g_hLocalThreadEvent->reset();
    if (which == 1) {
      g_hCancelEvent->reset();
      // The reader's transfer ends too, and the imager is told to stop shipping.
      CancelImageTransfer(true);
      return RESULT_CANCELLED;
    }
    return FillImageRecord(image);
  }
  g_hLocalThreadEvent->reset();
  // Nothing of the image is filed after the call has given up on it.
  CancelImageTransfer(true);
  return RESULT_COMMUNICATION_FAILED;
}

Result_t Ship(ImageData_t* image, ImageTransferConfig_t* transfer, int32_t wait, bool autoCrop,
              bool paused = false) {
  const ImageTransferConfig_t& t = transfer ? *transfer : g_imageTransfer;
  // A cancel left over from an earlier call does not end this one.
  if (g_hCancelEvent && !paused) g_hCancelEvent->reset();
  const std::string command = ShipCommand(t, autoCrop);
  SetProgressTargets(t);
  Result_t result = RESULT_SUCCESS;
  {
    if (!paused && !PauseReader(kReaderPauseMs)) {
      ResumeReader();
      return RESULT_RETRIEVE_IMAGE_FAILED;
    }
    LineLock line;
    if (!line.held() || !WriteCommand(command)) {
      g_bImagePending = false;
      ResumeReader();
      return RESULT_RETRIEVE_IMAGE_FAILED;
    }
    if (!ReadShipHeader()) {
      g_bImageLengthKnown = false;
      SendImageAbort();
      g_bImagePending = false;
      // No image will follow: the reader is not set to read one.
      ResumeReader();
      return RESULT_RETRIEVE_IMAGE_FAILED;
    }
    g_bImagePending = true;
    if (g_hLocalThreadEvent) g_hLocalThreadEvent->reset();
    g_bSyncCapture = wait != 0;
  }
  if (g_hPollTriggerData) g_hPollTriggerData->set();
  if (wait) {
    result = WaitForImage(image);
  } else {
    // The reader takes the transfer over in its next cycle.
    const uint32_t start = plat::tickCount();
    while (!g_bPolling && !(g_hCancelEvent && g_hCancelEvent->isSet()) &&
           plat::tickCount() - start < kReaderPauseMs)
      plat::sleepMs(1);
  }
  g_bSyncCapture = false;
  return result;
}

// Runs in stages: query auto-crop support if needed, update the VGA setting, pause the reader,
// send the capture command and wait for its acknowledgement, then let Ship fetch the picture.
Result_t Acquire(ImageData_t* image, ImageTransferConfig_t* transfer, ImageAcquisitionConfig_t* acquisition,
                 int32_t wait, bool autoCrop) {
  if (!g_bConnected || !g_pImager) return RESULT_NOT_CONNECTED;
  if (Result_t r = CheckRecords(image, transfer, acquisition, true, wait); r != RESULT_SUCCESS) return r;
  if (autoCrop) {
    char query[] = "imgacp?";
    unsigned char reply[12] = {};
    uint32_t got = 0;
    {
      LineLock line;
      if (!line.held()) return RESULT_NO_RESPONSE;
      g_pImager->WriteReadBulkData(query, sizeof query - 1, reply, sizeof reply, &got);
    }
    if (got == 0) return RESULT_NO_RESPONSE;
    // The mark may be the last byte or the one before it: for 8 bytes received, reply[7] and
    // reply[6] are tested. Zero bytes were handled above, so got - 1 cannot wrap.
    if (reply[got - 1] == kEnqByte || (got >= 2 && reply[got - 2] == kEnqByte)) return RESULT_UNSUPPORTED_FUNCTION;
  }
  const ImageAcquisitionConfig_t& a = acquisition ? *acquisition : g_imgAcqu;
  // Sent only when the value differs from the stored one. The stored value changes only after an
  // acknowledgement, so a failed attempt is repeated by the next call that asks for it.
  if ((a.dwMask & 0x0800) && a.forceVga != g_imgAcqu.forceVga) {
    char frame[32];
    const int n = std::snprintf(frame, sizeof frame, "%cM%cIMGVGA%d!", kSyn, kCr, static_cast<int>(a.forceVga));
    char reply[10] = {};
    uint32_t length = 0;
    if (qmxSendMessage(frame, n, 1, reply, sizeof reply, &length) == RESULT_SUCCESS && length > 6 &&
        static_cast<unsigned char>(reply[6]) == kAckByte)
      g_imgAcqu.forceVga = a.forceVga;
  }
  // Old cancels are dropped here, before the capture, and not again in Ship.
  if (g_hCancelEvent) g_hCancelEvent->reset();
  ImageTransferConfig_t* ship = transfer;
  // In this mode the caller's transfer record is replaced by the debug record, and the flip
  // setting comes from the stored defaults.
  if (a.sdkSetting2 != 0 && (a.dwMask & 0x0400)) {
    g_imageTransferDebug.flipImage = g_imageTransfer.flipImage;
    ship = &g_imageTransferDebug;
  }
  const std::string command = CaptureCommand(a);
  if (!PauseReader(kReaderPauseMs)) {
    ResumeReader();
    return RESULT_CAPTURE_IMAGE_FAILED;
  }
  bool acknowledged = false;
  {
    LineLock line;
    if (!line.held()) {
      ResumeReader();
      return RESULT_CAPTURE_IMAGE_FAILED;
    }
    // Bytes left from earlier traffic could contain an acknowledgement or a '.', and would be
    // taken for the answer to this command.
    g_pImager->FlushInputBuffer();
    if (!WriteCommand(command)) {
      g_bImagePending = false;
      ResumeReader();
      return RESULT_CAPTURE_IMAGE_FAILED;
    }
    const uint32_t start = plat::tickCount();
    // The answer is read byte by byte up to the '.', and other bytes are skipped. An
    // acknowledgement seen before the time runs out is enough, even if no '.' follows.
    while (plat::tickCount() - start < kShipHeaderMs) {
      unsigned char b = 0;
      uint32_t got = 0;
      if (!g_pImager->ReadBulkData(&b, 1, &got, 1) || got != 1) {
        uint32_t error = 0;
        g_pImager->GetLastError(&error);
        // An empty read is retried until the time is up, but with the device gone or the port
        // closed further waiting is pointless.
        if (error == portcore::kErrorDeviceGone || error == portcore::kErrorNotOpen) break;
        continue;
      }
      if (b == kAckByte) acknowledged = true;
      if (b == '.') break;
    }
    if (!acknowledged) {
      SendImageAbort();
      g_bImagePending = false;
      g_bSyncCapture = false;
      ResumeReader();
      return RESULT_CAPTURE_IMAGE_FAILED;
    }
    g_pImager->FlushImageDebugData(a.sdkSetting2);
  }
  // The line is let go before the image is waited for: the reader reads it.
  return Ship(image, ship, wait, autoCrop, true);
}

}  // namespace

// The value comes before its letters: 95 with "J" appends "95J".
void AppendImageParam(std::string& text, int32_t value, const char* letters) {
  text += std::to_string(value);
  text += letters;
}

bool ReadShipHeader() {
  unsigned char h[kShipHeaderLength];
  size_t n = 0;
  const uint32_t start = plat::tickCount();
  while (n < sizeof h && plat::tickCount() - start < kShipHeaderMs) {
    uint32_t got = 0;
    if (g_pImager->ReadBulkData(h + n, 1, &got, 0) && got == 1) {
      ++n;
      if (!ShipHeaderPrefixOk(h, n)) return false;
      continue;
    }
    uint32_t error = 0;
    g_pImager->GetLastError(&error);
    if (error == portcore::kErrorDeviceGone || error == portcore::kErrorNotOpen) return false;
  }
  ShipHeader parsed;
  if (n < sizeof h || !ParseShipHeader(h, g_dwImageBufferSize, parsed)) return false;
  g_bImageLengthKnown = parsed.protocol == '2';
  g_dwAnnouncedImageLength = parsed.pixelBytes;
  return true;
}

void SendImageAbort() { AbortWith(g_pImager, ExpectedImageBytes()); }

void AbortImageTransfer(CComImager* imager) { AbortWith(imager, ExpectedImageBytes()); }

int ImageWaitRounds() {
  const uint64_t bytes = ExpectedImageBytes();
  const uint64_t ms = uint64_t{g_pImager->ImageTransferTimeMs(bytes, g_bImageLengthKnown ? 0 : 1)} + kReaderPauseMs;
  return static_cast<int>(std::clamp<uint64_t>((ms + kImageWaitRoundMs - 1) / kImageWaitRoundMs, kImageWaitRounds,
                                               INT32_MAX));
}

bool CancelImageTransfer(bool drain) {
  constexpr uint32_t kSliceMs = 20;
  // The reader, once out of the transfer, must not take what still comes for data.
  if (g_hPollTriggerData) g_hPollTriggerData->reset();
  g_bImageCancelled = true;
  const uint32_t start = plat::tickCount();
  for (;;) {
    // A transfer clears a cancel made before it began: the cancel is made
    // again every slice until the reader has let the line go.
    g_pImager->CancelCurrentIo();
    LineLock line(kSliceMs);
    if (line.held()) {
      // An image the reader finished meanwhile is not handed out either.
      const bool underWay = g_bImagePending || g_bIntelligentImagePending;
      const int32_t type = !underWay                   ? g_aResultInfo[kImageEntry].type
                           : g_bIntelligentImagePending ? QMX_RESULT_INTELLIGENT_IMAGE
                                                        : QMX_RESULT_IMAGE;
      g_bImagePending = false;
      g_bIntelligentImagePending = false;
      g_aResultInfo[kImageEntry] = {RESULT_CANCELLED, type};
      if (drain) SendImageAbort();
      g_bImageLengthKnown = false;
      g_bImageCancelled = false;
      if (drain) ResumeReader();
      return true;
    }
    if (plat::tickCount() - start >= kReaderPauseMs) {
      g_bImageCancelled = false;
      if (drain) ResumeReader();
      return false;
    }
  }
}

// The body may have at most 59 characters: three bytes go before it, and '!' and the terminating
// zero after it, in a frame of 64. If the line cannot be taken, nothing is sent and the caller is
// not told.
void SendRawTemporaryCommand(const char* body) {
  char frame[64];
  const int n = std::snprintf(frame, sizeof frame, "%cM%c%s!", kSyn, kCr, body);
  LineLock line;
  // Its reply is of no use; it must not be taken for data.
  if (line.held()) ExchangeDiscardingReply(frame, static_cast<uint32_t>(n));
}

Result_t FillImageRecord(void* record) {
  auto* image = static_cast<ImageData_t*>(record);
  if (!image || !IsReadable(image) || image->dwSize != sizeof(ImageData_t)) return RESULT_STRUCT_SIZE_MISMATCH;
  const ResultInfo info = g_aResultInfo[kImageEntry];
  // A failed transfer returns before any field of the caller's record is changed.
  if (info.result != RESULT_SUCCESS) return static_cast<Result_t>(info.result);
  const ImageResult r = g_imageResult;
  image->dwWidth = r.width;
  image->dwHeight = r.height;
  // Size and dimensions are stored before the buffer is checked, so after RESULT_BUFFER_TOO_SMALL
  // from the checks below the caller can read how much the received data need.
  image->dwImageSize = r.length;
  image->dwReadInfo1 = r.value1;
  image->dwReadInfo2 = r.value2;
  if (!image->pBuffer || !IsReadable(image->pBuffer)) return RESULT_BUFFER_TOO_SMALL;
  // Nothing is written past the caller's buffer.
  if (r.length > image->dwBufferSize || !g_pImageBuffer) return RESULT_BUFFER_TOO_SMALL;
  std::memcpy(image->pBuffer, g_pImageBuffer, r.length);
  const uint32_t dimensions[2] = {r.width, r.height};
  switch (image->dwFormat) {
    case FORMAT_PACKED_1BIT:
      // Data that came one bit a pixel (an intelligent image asked for so) are packed already.
      if (g_imageTransfer.bitsPerPixel != 8 || r.value1 == 1) return RESULT_SUCCESS;
      // Converts within the caller's buffer, which already holds the received pixels, and so needs
      // the buffer's full capacity as well as the image size.
      return BinarizeImageChecked(image->pBuffer, image->dwBufferSize, &image->dwImageSize, dimensions);
    case FORMAT_TIFF_1BIT:
    case FORMAT_TIFF_1BIT_PACKBITS:
    case FORMAT_TIFF_8BIT:
    case FORMAT_JPEG:
    case FORMAT_BMP_8BIT: {
      ImageConverter converter;
      // Only JPEG output takes the quality from the record; for other formats the converter keeps
      // its own value.
      if (image->dwFormat == FORMAT_JPEG) converter.m_jpegQuality = image->dwQuality;
      return converter.ConvertImage(image->dwFormat, image->pBuffer, image->dwBufferSize, &image->dwImageSize,
                                    dimensions);
    }
    default:
      return RESULT_SUCCESS;  // the data as received
  }
}

// The index is ignored because the image path has a single entry, kImageEntry.
Result_t FillImageResult(int32_t, void* record) { return FillImageRecord(record); }

}  // namespace qmx

using qmx::Acquire;
using qmx::CheckRecords;
using qmx::Ship;

QMX_EXTERN_C QMX_API Result_t qmxAcquireImage(ImageData_t* image, ImageTransferConfig_t* transfer,
                                              ImageAcquisitionConfig_t* acquisition, int32_t wait) {
  return Acquire(image, transfer, acquisition, wait, false);
}

QMX_EXTERN_C QMX_API Result_t qmxAcquireImageAutoCrop(ImageData_t* image, ImageTransferConfig_t* transfer,
                                                      ImageAcquisitionConfig_t* acquisition, int32_t wait) {
  return Acquire(image, transfer, acquisition, wait, true);
}

QMX_EXTERN_C QMX_API Result_t qmxGetLastImage(ImageData_t* image, ImageTransferConfig_t* transfer, int32_t wait) {
  if (!g_bConnected || !g_pImager) return RESULT_NOT_CONNECTED;
  if (Result_t r = CheckRecords(image, transfer, nullptr, false, wait); r != RESULT_SUCCESS) return r;
  // No capture takes place, so paused keeps its default and Ship pauses the reader and clears old
  // cancels itself.
  return Ship(image, transfer, wait, false);
}

QMX_EXTERN_C QMX_API Result_t qmxGetLastImageAutoCrop(ImageData_t* image, ImageTransferConfig_t* transfer,
                                                      int32_t wait) {
  if (!g_bConnected || !g_pImager) return RESULT_NOT_CONNECTED;
  if (Result_t r = CheckRecords(image, transfer, nullptr, false, wait); r != RESULT_SUCCESS) return r;
  // Support for auto-crop is not queried first here, unlike in qmxAcquireImageAutoCrop.
  return Ship(image, transfer, wait, true);
}
