// One imager looked at for verification: its identity (read as `trueline read`
// reads it), an SDK connection (the SDK loaded at run time) and measured frames.
// Used by `trueline verify` and the dialog's verify window.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/identity_query.h"
#include "measure/alignment_measure.h"

namespace trueline {

// What one image showed.
struct VerifyFrame {
  std::vector<uint8_t> pixels;  // 8-bit grey, width x height
  int width = 0, height = 0;
  int originX = 0, originY = 0;  // where the image's first pixel lies in the engine's full image
  measure::Measurement measurement;
  measure::SymbolVerdict symbol;
  bool symbolFromImager = false;  // read by the imager, not found in the image
};

class VerifySession {
 public:
  VerifySession();
  ~VerifySession();
  VerifySession(const VerifySession&) = delete;
  VerifySession& operator=(const VerifySession&) = delete;

  // Reads the identity, loads the SDK and connects at baud. False with the
  // text (the port's or the SDK's) in error. Below kFullImageBaud the images
  // are a window of kWindowSide pixels a side around the aimer: a whole
  // 1280 x 1024 image would take 114 s at 115200 baud.
  bool Open(const std::string& port, unsigned baud, std::string& error);
  // Takes an image and measures it. False with the SDK's text when no image
  // came. The picture is shipped in bands of rows (see kBandMs). With askImager, a symbol the image does not show is read by the
  // imager (ConfirmSymbol).
  bool Capture(int productType, int paperSize, VerifyFrame& frame, std::string& error, bool askImager = true);
  // A measured frame without a symbol: the imager reads it itself, as it
  // confirms its page; once a session (the page stays while the tray moves).
  void ConfirmSymbol(VerifyFrame& frame);
  // Ends the Capture under way on another thread soon (the SDK's qmxCancelIo:
  // the transfer is aborted and the line drained); it returns false with the
  // SDK's text. A cancel that comes before the capture waits for its image
  // may be missed: the caller repeats it until Capture has returned. Never
  // concurrent with Open or Close.
  void Cancel();
  void Close();
  const ImagerIdentity& Identity() const { return id_; }
  static constexpr unsigned kFullImageBaud = 460800;
  static constexpr int kWindowSide = 640;
  // About how long each band of rows of an image takes on the line.
  static constexpr uint32_t kBandMs = 3000;
  // How long the imager reads for the symbol when the image did not show it.
  static constexpr uint32_t kReadMs = 2000;

 private:
  struct Sdk;
  std::unique_ptr<Sdk> sdk_;
  ImagerIdentity id_;
  std::string port_;
  unsigned baud_ = 0;
  std::vector<uint8_t> buffer_;
  bool connected_ = false;
  bool window_ = false;
  std::optional<std::string> imagerSymbol_;  // what the imager read, once a session
  bool imagerRead_ = false;
  std::atomic<bool> cancelled_{false};
};

// Measures an image of the imager with that identity; the figures are in the
// engine's full image (the frame's origin added).
void MeasureFrame(const ImagerIdentity& id, int productType, int paperSize, VerifyFrame& frame);

// The image in RGB with the found bars (green), the aimer centre (red) and the
// move from the printed centre to the aimer (yellow) drawn over it.
std::vector<uint8_t> OverlayRgb(const VerifyFrame& frame, double aimerX, double aimerY);

}  // namespace trueline
