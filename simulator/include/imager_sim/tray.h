// The simulated imager's tray: an alignment page laid on it and what the
// camera makes of it through a model of the optics (docs/wire-protocol.md,
// section "The tray and the optics model").
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imager_sim/imaging.h"

namespace imgsim {

// A page written by `trueline page`: 1 = black, row by row. Its form follows
// from its size (1100 x 850, 2428 x 1876 or 3508 x 2480 pixels).
struct TrayPage {
  int width = 0, height = 0;
  std::vector<uint8_t> black;
  int formId = -1;
  double dpi = 0;
  bool isBlack(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && black[static_cast<size_t>(y) * width + x] != 0;
  }
};
// An uncompressed 1-bit BMP of one of the three forms' sizes.
std::optional<TrayPage> loadTrayPage(const std::string& path, std::string* error);
std::optional<TrayPage> trayPageFromBmp(const std::vector<uint8_t>& bytes, std::string* error);

// Where the page is: moved by (dx, dy) mm from where it lies exactly right and
// turned by angle degrees (clockwise as the camera sees it) about its printed
// cross-hair centre.
struct TrayPose {
  double dxMm = 0, dyMm = 0, angleDeg = 0;
};

// The optics: page millimetres to image pixels at a fixed scale, then focus
// blur, uneven illumination, a small barrel distortion about the image centre
// and sensor noise (deterministic: seed and frame number).
struct Optics {
  double pxPerMm = 12.0;
  double blurSigma = 1.0;   // pixels
  double noiseSigma = 3.0;  // grey levels
  double vignette = 0.30;   // light lost at the image's corners
  double gradient = 0.20;   // light falling from left to right
  double k1 = 2e-8;         // radial distortion per pixel squared
  uint8_t paper = 215, ink = 30, tray = 40;
  uint32_t seed = 1;
};
// The scale of a product's optics: rv10 8 px/mm, the others 12 px/mm.
double productPxPerMm(const std::string& profile);

// The printed cross-hair centre of the page `trueline page` makes for an engine
// with that aimer centre, in the page's pixels (a pixel's centre is at +0.5).
std::pair<double, double> crossHairOnPage(int formId, int aimerX, int aimerY);

// The camera image of the page on the tray: width x height, the engine's aimer
// centre at (aimerX, aimerY). frame varies the noise.
GreyImage renderTray(const TrayPage& page, const TrayPose& pose, const Optics& optics, int width, int height,
                     int aimerX, int aimerY, uint32_t frame);
// Where the page's printed cross-hair centre appears in that image (distortion included).
std::pair<double, double> trayCrossHairInImage(const TrayPage& page, const TrayPose& pose, const Optics& optics,
                                               int width, int height, int aimerX, int aimerY);

struct TraySetup {
  TrayPage page;
  Optics optics;
  // Poses from these times on (milliseconds since the host's first snapshot); one entry at 0 for a tray that stays.
  std::vector<std::pair<long, TrayPose>> path{{0, TrayPose{}}};
  TrayPose poseAt(long ms) const;
};

// A tray moved over time: lines "MS DX DY [ANGLE]" (milliseconds since the
// host's first snapshot, the pose from then on); '#' starts a comment.
bool parseTrayPath(const std::string& text, std::vector<std::pair<long, TrayPose>>& out, std::string* error);

// The Aztec symbol in an image, as the reader decodes it (the raw bytes of its data).
std::optional<std::string> decodeAztec(const GreyImage& image, int aimerX, int aimerY);

}  // namespace imgsim
