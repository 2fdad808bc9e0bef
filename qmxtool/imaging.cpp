// image and region: a picture, or the box beside a bar code, saved to a file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "commands.h"
#include "interrupt.h"
#include "output.h"

namespace qmxtool {
namespace {

// Checks the options, connects, lets the SDK fill a buffer sized from the imager's capabilities,
// and commits the bytes to the output file only after success. Both commands keep that order, so
// malformed options fail before the port is opened; the window's upper bounds have to wait for the
// capabilities. CmdImage also reads the transfer settings, lays window and subsample over them,
// and warns when the line is too slow for the SDK's wait. Cancelled and failed transfers leave by
// a thrown Failure, which skips the commit and closes the Session on the way out.
struct FormatName {
  const char* name;
  uint32_t format;
};
// The one list behind both the lookup and the help text: a format added here is accepted by
// --format and shown by ImageFormatNames, in this order.
constexpr FormatName kFormats[] = {
    {"raw", FORMAT_RAW_8BIT},        {"bits", FORMAT_PACKED_1BIT}, {"tiff", FORMAT_TIFF_1BIT},
    {"tiff-packbits", FORMAT_TIFF_1BIT_PACKBITS}, {"tiff8", FORMAT_TIFF_8BIT}, {"bmp", FORMAT_BMP_8BIT},
    {"jpeg", FORMAT_JPEG}};

// The match is exact, case included. An unknown name ends the command as a usage error that lists
// the valid ones.
uint32_t FormatOrFail(const std::string& name) {
  for (const FormatName& f : kFormats)
    if (name == f.name) return f.format;
  Fail(kExitUsage, "unknown format '" + name + "'", "The formats are: " + ImageFormatNames() + ".");
}

// "a,b,c,d" as count whole numbers; empty when malformed.
std::vector<int32_t> Numbers(const std::string& text, size_t count) {
  std::vector<int32_t> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    // Nine characters at most keep std::stoi within 32 bits: 999999999 still fits, so the
    // conversion below cannot overflow.
    if (part.empty() || part.size() > 9) return {};
    // A minus sign is skipped before the digit check, and a part that is only "-" is turned down.
    size_t i = part[0] == '-' ? 1 : 0;
    if (i == part.size()) return {};
    for (; i < part.size(); ++i)
      if (part[i] < '0' || part[i] > '9') return {};
    out.push_back(std::stoi(part));
  }
  // std::getline yields no empty part after a final comma, so "1,2,3,4," would pass as four
  // numbers without the test of the last character.
  if (out.size() != count || (!text.empty() && text.back() == ',')) return {};
  return out;
}

// Throws on failure, so callers can use the result without a check. The structure's size is filled
// in before the call.
ImagerCapabilities_t Capabilities() {
  ImagerCapabilities_t caps{};
  caps.dwStructSize = sizeof caps;
  if (const Result_t r = qmxReadImagerCapabilities(&caps); r != RESULT_SUCCESS)
    FailSdk(r, "reading the image size");
  return caps;
}

// Room for the largest image of the engine in any format (a converted image
// has a header and a palette; a JPEG of noise can exceed the pixels).
std::vector<unsigned char> ImageBuffer(const ImagerCapabilities_t& caps) {
  // The first factor is a size_t, so the product is not computed in 32 bits. A column or row count
  // below 1 is taken as 1.
  const size_t pixels = static_cast<size_t>(std::max(caps.imageColumns, 1)) * std::max(caps.imageRows, 1);
  // For 640 x 480 the formula gives 679936 bytes, so the floor of 1048576 applies; for 1280 x 1024
  // it gives 2686976.
  return std::vector<unsigned char>(std::max<size_t>(pixels * 2 + 65536, 1u << 20));
}

Json ImageJson(const ImageData_t& image, const std::string& file, const std::string& format) {
  return {{"file", file},
          {"format", format},
          {"width", image.dwWidth},
          {"height", image.dwHeight},
          {"bytes", image.dwImageSize},
          {"bitsPerPixel", image.dwReadInfo1}};
}

std::string ImageText(const ImageData_t& image, const std::string& file, const std::string& format) {
  return "Saved " + file + ": " + std::to_string(image.dwWidth) + " x " + std::to_string(image.dwHeight) + ", " +
         std::to_string(image.dwImageSize) + " bytes, " + format + "\n";
}

// Seconds an image of the transfer settings takes on the line (ten bits a
// byte), and its size.
struct LineTime {
  // Width and height are the pixels left after subsampling, not those of the window.
  int32_t width = 0, height = 0;
  uint64_t bytes = 0;
  double seconds = 0;
};

// An estimate from the pixel data alone. A full 640 x 480 picture at 8 bits is 307200 bytes, about
// 26.7 s at 115200 baud; with a subsample of 2 it is 320 x 240, 76800 bytes and about 6.7 s.
LineTime TimeOnLine(const ImageTransferConfig_t& t, const ImagerCapabilities_t& caps, uint32_t baud, int32_t subsample) {
  LineTime l;
  const int32_t sub = std::max(subsample, 1);
  // Window edges are inclusive, hence the + 1: 0 to 639 is 640 pixels. A right edge below the left
  // one counts as the full width, and the rows work the same way.
  const int32_t w = t.windowRight >= t.windowLeft ? t.windowRight - t.windowLeft + 1 : caps.imageColumns;
  const int32_t h = t.windowBottom >= t.windowTop ? t.windowBottom - t.windowTop + 1 : caps.imageRows;
  // Rounds up, so a partial step still counts as a pixel: 640 columns at a subsample of 3 give
  // 214.
  l.width = (std::max(w, 1) + sub - 1) / sub;
  l.height = (std::max(h, 1) + sub - 1) / sub;
  const int32_t bits = t.bitsPerPixel == 1 ? 1 : 8;
  // Adding 7 rounds bits up to whole bytes, and the 64-bit factors keep a large picture from
  // overflowing.
  l.bytes = (static_cast<uint64_t>(l.width) * static_cast<uint64_t>(l.height) * static_cast<uint64_t>(bits) + 7) / 8;
  l.seconds = baud == 0 ? 0 : static_cast<double>(l.bytes) * 10.0 / baud;
  return l;
}

// The SDK waits 50 s for an image; one that needs longer on the line is worth
// a word before it is asked for, with the ways to make it quicker.
void WarnOfASlowImage(const ImageTransferConfig_t& t, const ImagerCapabilities_t& caps, uint32_t baud) {
  constexpr double kImageWaitSeconds = 50;
  const LineTime now = TimeOnLine(t, caps, baud, t.subsample);
  // A 1280 x 1024 picture at 115200 baud needs about 114 s and gets the warning, which then offers
  // about 14 s at 921600 baud or about 28 s with --subsample 2.
  if (now.seconds <= kImageWaitSeconds) return;
  const int32_t sub = std::max(t.subsample, 1);
  const LineTime fast = TimeOnLine(t, caps, 921600, sub), half = TimeOnLine(t, caps, baud, sub * 2);
  char text[512];
  std::snprintf(text, sizeof text,
                "qmxtool: a %d x %d image (%llu bytes) takes about %.0f s at %u baud, longer than the 50 s the SDK "
                "waits for an image.\n  Quicker: --baud 921600 (%.0f s), --subsample %d (%.0f s), or a part with "
                "--window L,T,R,B.\n",
                now.width, now.height, static_cast<unsigned long long>(now.bytes), now.seconds, baud, fast.seconds,
                sub * 2, half.seconds);
  // The warning goes to standard error because the picture itself may be going to standard output.
  std::fputs(text, stderr);
  std::fflush(stderr);
}

[[noreturn]] void FailCancelled(const std::string& what) {
  // The SDK's reader reads an image under way to its end or its time-out
  // before the connection closes; say so rather than seem to hang.
  std::fprintf(stderr, "qmxtool: %s cancelled; closing the port once the transfer stops (Ctrl-C again ends at once)\n",
               what.c_str());
  // Thrown while the caller's Session is alive, so unwinding closes the port. Both callers get
  // here before their Commit.
  throw Failure{kExitCancelled, RESULT_CANCELLED, what, "Cancelled; no file was written."};
}

}  // namespace

std::string ImageFormatNames() {
  std::string s;
  for (const FormatName& f : kFormats) s += (s.empty() ? "" : ", ") + std::string(f.name);
  return s;
}

// Option errors that need no imager are raised first, those that depend on its picture size after
// the connect.
int CmdImage(const CommonOptions& o, const ImageOptions& io) {
  const uint32_t format = FormatOrFail(io.format);
  std::vector<int32_t> window;
  if (!io.window.empty()) {
    window = Numbers(io.window, 4);
    // Numbers accepts negative values, so the edges are checked here. Equal edges are allowed and
    // select a single column or row.
    if (window.empty() || window[0] < 0 || window[1] < 0 || window[0] > window[2] || window[1] > window[3])
      Fail(kExitUsage, "--window " + io.window + " is no window",
           "Give the edges as L,T,R,B in pixels, left <= right and top <= bottom, for example 0,0,639,479.");
    if (io.autoCrop)
      Fail(kExitUsage, "--window and --auto-crop together", "Auto-crop chooses the part itself: give one of them.");
  }
  // Zero means that no quality was given; the command line accepts only 1 to 100.
  if (io.quality != 0 && format != FORMAT_JPEG)
    Fail(kExitUsage, "--quality is for --format jpeg");
  // Declared before the Session, so it is destroyed after it: on an error the port closes first.
  PendingFile file(io.file);
  Session session(o);
  const ImagerCapabilities_t caps = Capabilities();
  // Edges count from 0, so on a 640 x 480 picture 639 and 479 are the last valid ones.
  if (!window.empty() && (window[2] >= caps.imageColumns || window[3] >= caps.imageRows))
    Fail(kExitUsage, "--window " + io.window + " is off the picture",
         "The imager's picture is " + std::to_string(caps.imageColumns) + " x " + std::to_string(caps.imageRows) +
             ": right edge at most " + std::to_string(caps.imageColumns - 1) + ", bottom at most " +
             std::to_string(caps.imageRows - 1) + ".");
  if (io.subsample > caps.imageColumns)
    Fail(kExitUsage, "--subsample " + std::to_string(io.subsample) + " leaves no pixel");

  // Window and subsample on top of the imager's current transfer settings; only
  // their mask bits go out, so the rest stays as the imager has it.
  ImageTransferConfig_t transfer{};
  ImageTransferConfig_t* ship = nullptr;
  transfer.dwStructSize = sizeof transfer;
  transfer.dwMask = 0xFF3F;
  if (const Result_t r = qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &transfer); r != RESULT_SUCCESS)
    FailSdk(r, "reading the image-transfer settings");
  if (!window.empty() || io.subsample > 0) {
    // The read above used a wide mask. It is cleared so that only the fields changed below are
    // marked; otherwise the other values read would be marked for sending too.
    transfer.dwMask = 0;
    if (!window.empty()) {
      transfer.windowLeft = window[0];
      transfer.windowTop = window[1];
      transfer.windowRight = window[2];
      transfer.windowBottom = window[3];
      transfer.dwMask |= 0x0004;
    }
    if (io.subsample > 0) {
      transfer.subsample = io.subsample;
      transfer.dwMask |= 0x0002;
    }
    // Stays null when neither option was given, and then the transfer settings are used only for
    // the time estimate.
    ship = &transfer;
  }
  // The line runs at the rate the connect set.
  if (!io.autoCrop) WarnOfASlowImage(transfer, caps, o.baud != 0 ? o.baud : 115200);

  std::vector<unsigned char> buffer = ImageBuffer(caps);
  ImageData_t image{};
  image.dwSize = sizeof image;
  // The SDK writes into the vector's memory, so the vector must not be resized or destroyed before
  // the commit.
  image.pBuffer = buffer.data();
  image.dwBufferSize = static_cast<uint32_t>(buffer.size());
  image.dwFormat = format;
  image.dwQuality = static_cast<uint32_t>(io.quality);
  Result_t r;
  {
    // The SDK reports no share of an image as it arrives on this build, so the
    // wait is shown without a percentage.
    Spinner spinner("image", !o.json);
    r = io.autoCrop ? qmxAcquireImageAutoCrop(&image, ship, nullptr, 1) : qmxAcquireImage(&image, ship, nullptr, 1);
  }
  // An interrupt can surface as some other error, so any failure after a signal counts as
  // cancelled. A picture that arrived complete is still saved.
  if (r == RESULT_CANCELLED || (r != RESULT_SUCCESS && Interrupted())) FailCancelled("image");
  if (r != RESULT_SUCCESS) {
    std::string hint;
    if (r == RESULT_UNSUPPORTED_FUNCTION && io.autoCrop)
      hint = "This imager does not crop by itself; nothing was captured. Take the whole picture without "
             "--auto-crop, or choose the part with --window L,T,R,B.";
    else if (r == RESULT_COMPRESS_FAILED)
      hint = "The image did not fit its format; try a lower --quality or another format.";
    FailSdk(r, io.autoCrop ? "auto-cropped image" : "image", hint);
  }
  // Writes the size the SDK reported, not the size of the buffer, which is larger on purpose.
  file.Commit(image.pBuffer, image.dwImageSize);
  if (o.json) {
    Json j = ImageJson(image, io.file, io.format);
    j["port"] = o.port;
    Summary(file, j.dump() + "\n");
  } else {
    Summary(file, ImageText(image, io.file, io.format));
  }
  return kExitOk;
}

int CmdRegion(const CommonOptions& o, const RegionOptions& ro) {
  // This name is what the summary reports, even where the format passed to the SDK is changed
  // below: --one-bit alone asks for raw data but is reported as "bits".
  const std::string formatName = ro.format.empty() ? (ro.oneBit ? "bits" : "tiff8") : ro.format;
  uint32_t format = FormatOrFail(formatName);
  if (ro.oneBit) {
    // The SDK converts 8-bit pixels only; 1-bit data come packed already and
    // are kept as they came.
    if (format != FORMAT_PACKED_1BIT && format != FORMAT_RAW_8BIT)
      Fail(kExitUsage, "--one-bit with --format " + formatName,
           "1-bit data are saved as they come: --format bits (or raw). For a TIFF or BMP, leave out --one-bit.");
    format = FORMAT_RAW_8BIT;
  }
  const std::vector<int32_t> box = Numbers(ro.box, 4);
  // Only width and height must be positive. X and Y are offsets from the bar code and may be
  // negative.
  if (box.empty() || box[2] <= 0 || box[3] <= 0)
    Fail(kExitUsage, "--box " + ro.box + " is no box",
         "Give X,Y,W,H in pixels: the box's centre from the bar code's centre, then its width and height "
         "(both above 0), for example 0,-200,400,150.");
  // 0,0 stands for no --size given; an explicit size has to be above 0 in both parts.
  std::vector<int32_t> size{0, 0};
  if (!ro.size.empty()) {
    size = Numbers(ro.size, 2);
    if (size.empty() || size[0] <= 0 || size[1] <= 0)
      Fail(kExitUsage, "--size " + ro.size + " is no size", "Give the largest image wanted as W,H, for example 200,75.");
  }
  // A negative value means no --timeout was given and becomes the all-ones value; 0 is passed on
  // as 0.
  const uint32_t timeout = ro.timeoutMs < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ro.timeoutMs);
  PendingFile file(ro.file);
  Session session(o);
  const ImagerCapabilities_t caps = Capabilities();
  std::vector<unsigned char> buffer = ImageBuffer(caps);
  ImageData_t image{};
  image.dwSize = sizeof image;
  image.pBuffer = buffer.data();
  image.dwBufferSize = static_cast<uint32_t>(buffer.size());
  image.dwFormat = format;
  IntelligentImage_t request{};
  request.dwSize = sizeof request;
  request.dwParamS = 1;
  request.dwBoxX = box[0];
  request.dwBoxY = box[1];
  request.dwBoxWidth = box[2];
  request.dwBoxHeight = box[3];
  request.dwImageWidth = size[0];
  request.dwImageHeight = size[1];
  request.bFormatF2 = ro.oneBit ? 1 : 0;
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  Result_t r;
  {
    Spinner spinner("region", !o.json);
    r = qmxAcquireIntelligentImage(&request, &code, timeout, &image, 1);
  }
  // The same rule as in CmdImage: a failure after a signal is a cancel, a finished region is kept.
  if (r == RESULT_CANCELLED || (r != RESULT_SUCCESS && Interrupted())) FailCancelled("region");
  if (r != RESULT_SUCCESS) {
    std::string hint;
    if (r == RESULT_NO_BAR_CODE)
      hint = "No bar code was read in time, so there is no box: present one, or give a longer --timeout.";
    else if (r == RESULT_INTELLIGENT_IMAGE_TOO_LARGE)
      hint = "The box does not fit the imager's image buffer: make it smaller.";
    else if (r == RESULT_INTELLIGENT_IMAGE_INVALID)
      hint = "The imager sent no image of the box: it may lie off the picture. Place it nearer the bar code.";
    FailSdk(r, "region", hint);
  }
  file.Commit(image.pBuffer, image.dwImageSize);
  // The reported length is capped at the array's size so the copy cannot run past it. The capped
  // count is also the length given in the JSON.
  const size_t n = std::min<size_t>(code.dwLength, sizeof code.szData);
  const std::string data(code.szData, n);
  // A zero identifier byte is shown as '-', so the text always has three characters and each keeps
  // its position.
  const std::string ids{code.chId0 ? code.chId0 : '-', code.chId1 ? code.chId1 : '-', code.chId2 ? code.chId2 : '-'};
  if (o.json) {
    Json j = {{"port", o.port}, {"barcode", {{"data", Utf8(data)}, {"length", n}, {"ids", Utf8(ids)}}}};
    j["image"] = ImageJson(image, ro.file, formatName);
    Summary(file, j.dump() + "\n");
  } else {
    Summary(file, Visible(ids) + " " + Visible(data) + "\n" + ImageText(image, ro.file, formatName));
  }
  return kExitOk;
}

}  // namespace qmxtool
