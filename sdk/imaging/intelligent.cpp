// Intelligent imaging: a bar code is read, then the imager ships an image of a
// box placed relative to it ("IMGBOX"), reduced in the SDK to the size wanted.
#include <algorithm>
#include <cstring>
#include <string>

#include "config/config_model.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "imaging/acquire.h"
#include "qmxImager.h"
#include "transport/capture.h"
#include "transport/menu_command.h"
#include "transport/reader_thread.h"

namespace qmx {

namespace {

constexpr uint32_t kRequestSize = 36, kShortRequestSize = 32;

IntelligentImage_t g_intelRequest{};  // the last request, its wanted size corrected

bool DecodeMultiple() { return g_configCache.decoder.decodeMultiple != 0; }

void SendExposure(bool forCapture) {
  char text[24];
  std::strcpy(text, forCapture ? "EXPTAR150;EXPCNF1" : "EXPTAR90;EXPCNF0");
  LineLock line;
  if (line.held()) ExchangeDiscardingReply(text, static_cast<uint32_t>(std::strlen(text)));
  g_bExposureOwed = forCapture;
}

// The wanted size against the imager's columns and rows; a size that is not
// above 0 or exceeds them is invalid.
void CorrectWantedSize(IntelligentImage_t& r) {
  const int64_t columns = g_capabilities.imageColumns, rows = g_capabilities.imageRows;
  const bool widthBad = r.dwImageWidth <= 0 || r.dwImageWidth > columns;
  const bool heightBad = r.dwImageHeight <= 0 || r.dwImageHeight > rows;
  if (widthBad && heightBad) {
    r.dwImageWidth = static_cast<int32_t>(columns);
    r.dwImageHeight = static_cast<int32_t>(rows);
  } else if (heightBad) {
    r.dwImageHeight = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, g_dwImageBufferSize / r.dwImageWidth));
  } else if (widthBad) {
    r.dwImageWidth = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, g_dwImageBufferSize / r.dwImageHeight));
  }
  g_dwIntelligentTargetWidth = static_cast<uint32_t>(std::max<int32_t>(r.dwImageWidth, 1));
  g_dwIntelligentTargetHeight = static_cast<uint32_t>(std::max<int32_t>(r.dwImageHeight, 1));
}

// "IMGBOX" for the request kept: the highest resolution whose box fits the image buffer.
Result_t BoxCommand() {
  const IntelligentImage_t& q = g_intelRequest;
  if (q.dwBoxWidth <= 0 || q.dwBoxHeight <= 0) return RESULT_INTELLIGENT_IMAGE_TOO_LARGE;
  int resolution = 0;
  for (int r = 3; r >= 1 && !resolution; --r)
    if (int64_t{q.dwBoxWidth} * q.dwBoxHeight * 2 * r < int64_t{g_dwImageBufferSize}) resolution = r;
  if (!resolution) return RESULT_INTELLIGENT_IMAGE_TOO_LARGE;
  std::string text = "IMGBOX";
  AppendImageParam(text, 2, "P");
  AppendImageParam(text, q.dwSize >= kRequestSize && q.bFormatF2 ? 2 : 6, "F");
  AppendImageParam(text, q.dwParamS, "S");
  AppendImageParam(text, q.dwBoxX, "X");
  AppendImageParam(text, q.dwBoxY, "Y");
  AppendImageParam(text, q.dwBoxWidth, "W");
  AppendImageParam(text, q.dwBoxHeight, "H");
  AppendImageParam(text, resolution, "R");
  g_pImager->SetMessageHwnd(0);
  g_pImager->SetPercentCompletePointer(nullptr);
  LineLock line;
  if (!line.held() || !g_pImager->WriteBulkData(text.data(), static_cast<uint32_t>(text.size()), 0, 0)) {
    g_bIntelligentImagePending = false;
    if (g_hPollTriggerData) g_hPollTriggerData->set();
    return RESULT_RETRIEVE_IMAGE_FAILED;
  }
  if (!ReadShipHeader()) {
    // Whatever the imager ships after a header that is no header is dropped, not filed.
    g_bImageLengthKnown = false;
    SendImageAbort();
    g_bIntelligentImagePending = false;
    g_bSyncCapture = false;
    if (g_hPollTriggerData) g_hPollTriggerData->set();
    return RESULT_INTELLIGENT_IMAGE_INVALID;
  }
  // Only now can an image follow.
  g_bIntelligentImagePending = true;
  return RESULT_SUCCESS;
}

}  // namespace

// The reader filed the bar code of an asynchronous intelligent image: it asks
// for the box itself. A waiting call asks for it on its own thread.
Result_t StartIntelligentImageRead() {
  if (g_bSyncCapture) return RESULT_SUCCESS;
  return BoxCommand();
}

Result_t RawAcquireIntelligentImage(IntelligentImage_t* request, BarcodeData_t* barcode, uint32_t timeout,
                                    ImageData_t* image, int32_t wait) {
  if (!g_bConnected || !g_pImager) return RESULT_NOT_CONNECTED;
  if (!request || !IsReadable(request)) return RESULT_INVALID_PARAMETER;
  if (wait && (!barcode || !IsReadable(barcode) || !image || !IsReadable(image))) return RESULT_INVALID_PARAMETER;
  if (request->dwSize != kRequestSize && request->dwSize != kShortRequestSize) return RESULT_STRUCT_SIZE_MISMATCH;
  // The request is read to its own size only.
  g_intelRequest = {};
  std::memcpy(&g_intelRequest, request, request->dwSize);
  CorrectWantedSize(g_intelRequest);

  const bool multiple = DecodeMultiple();
  if (multiple) SendRawTemporaryCommand("SHOTGN0");
  SendExposure(true);
  g_bIntelligentCapture = true;
  Result_t result = Capture(barcode, timeout, wait);
  // A waiting call puts the exposure back itself, before the box is asked for;
  // without waiting, the reader does once it has the bar code.
  if (wait && g_bExposureOwed) SendExposure(false);
  bool restored = false;  // the reader sends "SHOTGN1" after an image it read
  if (wait && result == RESULT_SUCCESS) {
    if (!PauseReader(kReaderPauseMs)) {
      result = RESULT_COMMUNICATION_FAILED;
    } else {
      g_bSyncCapture = true;
      if (g_hLocalThreadEvent) g_hLocalThreadEvent->reset();
      result = BoxCommand();
      if (result == RESULT_SUCCESS) {
        if (g_hPollTriggerData) g_hPollTriggerData->set();
        result = RESULT_COMMUNICATION_FAILED;
        bool ended = false;
        for (int i = 0, rounds = ImageWaitRounds(); i < rounds && g_hLocalThreadEvent && g_hCancelEvent; ++i) {
          const int which = plat::Event::waitAny(*g_hLocalThreadEvent, *g_hCancelEvent, kImageWaitRoundMs);
          if (which < 0) continue;
          g_hLocalThreadEvent->reset();
          if (which == 1) {
            g_hCancelEvent->reset();
            CancelImageTransfer(true);
            result = RESULT_CANCELLED;
          } else {
            restored = true;
            result = FillImageRecord(image);
          }
          ended = true;
          break;
        }
        // Nothing of the image is filed after the call has given up on it.
        if (!ended) CancelImageTransfer(true);
      }
    }
    if (g_hPollTriggerData) g_hPollTriggerData->set();
  }
  if (result != RESULT_SUCCESS && g_bExposureOwed) SendExposure(false);
  // Without waiting, the reader files the bar code as the intelligent image's and clears the flag.
  if (wait || result != RESULT_SUCCESS) g_bIntelligentCapture = false;
  // Decode-multiple mode comes back on every way out; after an image the reader has done it.
  if (multiple && !restored && (wait || result != RESULT_SUCCESS)) SendRawTemporaryCommand("SHOTGN1");
  g_bSyncCapture = false;
  return result;
}

}  // namespace qmx

QMX_EXTERN_C QMX_API Result_t qmxRawAcquireIntelligentImage(IntelligentImage_t* request, BarcodeData_t* barcode,
                                                            uint32_t timeout, ImageData_t* image, int32_t wait) {
  return qmx::RawAcquireIntelligentImage(request, barcode, timeout, image, wait);
}

QMX_EXTERN_C QMX_API Result_t qmxAcquireIntelligentImage(IntelligentImage_t* request, BarcodeData_t* barcode,
                                                         uint32_t timeout, ImageData_t* image, int32_t wait) {
  if (!wait) return qmx::RawAcquireIntelligentImage(request, nullptr, timeout, nullptr, 0);
  if (!g_bConnected || !g_pImager) return RESULT_NOT_CONNECTED;
  if (!barcode || !qmx::IsReadable(barcode)) return RESULT_INVALID_PARAMETER;
  if (barcode->dwSize != sizeof(BarcodeData_t)) return RESULT_STRUCT_SIZE_MISMATCH;
  BarcodeData_t copy{};
  copy.dwSize = sizeof copy;
  const Result_t r = qmx::RawAcquireIntelligentImage(request, &copy, timeout, image, wait);
  if (r == RESULT_SUCCESS) *barcode = copy;
  return r;
}
