// The simulated imager's camera: the scene it looks at, the image it captured
// last, and shipping images to the host (docs/wire-protocol.md, section 11).
#pragma once
#include <array>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imgsim {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row by row, one byte a pixel
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

// What the camera looks at: the image, the light page on the dark tray (what
// auto-cropping finds) and the bar code (intelligent-image boxes are placed from its centre).
struct Scene {
  GreyImage image;
  Box page;
  Box symbol;
};
// The default scene for an engine of that size: a dark tray, a light page and a
// Code 128 symbol of "IMGSIM" on it, at fixed places.
Scene syntheticScene(int width, int height);
// An 8-bit grey PGM (P5, maximum 255) or PNG file. The page is the bounding box of
// the light pixels (128 and above); the symbol is taken to be at the centre, a fifth of the size.
std::optional<Scene> loadScene(const std::string& path, std::string* error);

// Parameters of the image commands: each a signed decimal value followed by one
// or two upper-case letters ("2P0L0T639R479B1S0IR"). False when malformed.
bool parseImageParams(std::string_view text, std::vector<std::pair<std::string, long>>& out);

// Failures of an image transfer on request.
struct ImageFaults {
  long cutAfter = -1;          // the transfer stops after this many bytes following the ship header
  int corruptBlock = 0;        // block transfer: this block (1, 2, ...) goes out with a wrong CRC ...
  bool corruptAlways = false;  // ... every time it is sent, not only the first time
  bool noAck = false;          // "IMGSNP" is answered without its ACK
  long trickleMs = 0;          // raw transfer: after the header, one byte every this many ms
  int repeatBlock = 0;         // ships in blocks, and answers each ACK of this block by sending it again
  long noticeLength = -1;      // each read first sends an unasked image notice announcing this length
  bool badHeader = false;      // the ship header names "IMGSHQ"; the image follows as usual
  long trailer = 0;            // raw transfer: this many bytes of noise after the image
};
// "image-cut=BYTES", "image-corrupt=BLOCK[,always]", "image-noack", "image-trickle=MS",
// "image-repeat=BLOCK", "image-notice=LENGTH", "image-badheader", "image-trailer=BYTES".
bool parseImageFault(const std::string& spec, ImageFaults& into, std::string* error);

struct TrayPage;
struct TrayPose;
struct Optics;

// A page on the tray: what the camera shows instead of a scene (tray.h).
struct TraySetup;

class Camera {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kBlockSize = 4096;
  static constexpr int kAnswerMs = 3000;  // a host that answers no block for this long has given up

  Camera();
  void setScene(Scene s);
  const Scene& scene() const { return scene_; }
  const GreyImage& lastImage() const { return last_; }
  // The synthetic scene of the engine's size, unless a scene was given.
  void setEngineSize(int width, int height);
  void setAutoCrop(bool on) { autoCrop_ = on; }
  // 0 ships with the protocol the host asks for; 2 or 3 always with that one.
  void setProtocol(int protocol) { protocol_ = protocol; }
  void setFaults(const ImageFaults& f) { faults_ = f; }
  const ImageFaults& faults() const { return faults_; }
  // The image-notice fault's bytes: the notice, and for a length of 1 to 65535
  // an image of that many pixels in one row (descriptor and pixels) after it.
  std::string unaskedImage() const;
  // A trickling transfer ends on the host's abort or a new frame.
  void stopTrickle() { trickle_.reset(); }
  void setByteTime(std::chrono::nanoseconds t) { byteTime_ = t; }
  // A read decoded a bar code: "IMGBOX" boxes are placed from the scene's symbol.
  void symbolDecoded() { symbolDecoded_ = true; }
  void powerCycle();
  // The engine's aimer centre (where a page laid right has its cross-hairs).
  void setAimer(int x, int y) {
    aimerX_ = x;
    aimerY_ = y;
  }
  // A page on the tray; every snapshot renders it where the tray is then. A
  // timed path starts with the first snapshot.
  void setTray(const TraySetup& tray);
  bool hasTray() const { return tray_ != nullptr; }
  // Moves the tray now (and ends a timed path).
  void setTrayPose(const TrayPose& pose);
  // The image the camera sees now (the tray rendered, or the scene).
  GreyImage view(Clock::time_point now);
  // A read decodes the tray page's Aztec symbol when it is in view.
  std::optional<std::string> readTraySymbol(Clock::time_point now);

  static bool isImageCommand(std::string_view body);
  // Answers an image command (the body without its terminator): what to send.
  std::string command(std::string_view body, char terminator, Clock::time_point now);

  // The block transfer waits for the host's answer to each block.
  bool transferActive() const { return transfer_.has_value(); }
  std::string hostByte(uint8_t b, Clock::time_point now);
  void abortTransfer() { transfer_.reset(); }
  // Time passes: what goes out now (a trickling transfer's next byte).
  std::string tick(Clock::time_point now);
  std::optional<Clock::time_point> deadline() const;
  // Images shipped since start.
  unsigned shipped() const { return shipped_; }

 private:
  struct Transfer {
    std::string payload;  // descriptor and pixels
    size_t offset = 0;    // start of the block that waits for its answer
    size_t length = 0;
    unsigned number = 1;
    unsigned sends = 0;
    Clock::time_point answerBy;
    bool eot = false;     // the EOT went out; waits for the last ACK
  };

  std::string ship(const GreyImage& img, const std::vector<std::pair<std::string, long>>& params,
                   Clock::time_point now);
  std::string sendBlock(Clock::time_point now);
  std::string cut(std::string bytes, size_t headerBytes);

  Scene scene_;
  bool sceneGiven_ = false;
  std::shared_ptr<TraySetup> tray_;
  std::optional<Clock::time_point> trayStart_;
  // The tray's pose (dx, dy, angle) when the last snapshot was taken.
  std::optional<std::array<double, 3>> shotPose_;
  std::array<double, 3> trayPoseAt(Clock::time_point now) const;
  uint32_t frames_ = 0;
  int aimerX_ = 640, aimerY_ = 512;
  GreyImage last_;
  bool autoCrop_ = true;
  int protocol_ = 0;
  ImageFaults faults_;
  std::chrono::nanoseconds byteTime_{0};
  bool symbolDecoded_ = false;
  std::optional<Transfer> transfer_;
  struct Trickle {
    std::string payload;
    size_t offset = 0;
    Clock::time_point next;
  };
  std::optional<Trickle> trickle_;
  size_t sent_ = 0;  // bytes of this transfer after its header, for the cut fault
  unsigned shipped_ = 0;
};

}  // namespace imgsim
