// Measuring the alignment page in a camera image: finds the printed cross-hairs
// of the page made by TruelineBitmapDll and reports where their centre lies
// against the aimer centre, in image pixels and in millimetres on the paper.
// No GUI and no SDK types: the caller brings the image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trueline::measure {

// An 8-bit grey image, rows top to bottom (0 black). Not owned.
struct GreyView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  size_t stride = 0;  // bytes from one row to the next; 0 means width
};

struct PointF {
  double x = 0, y = 0;
};

// The printed geometry of a form: its resolution and its cross-hair bars.
struct FormGeometry {
  int formId = -1;
  double dpi = 0;
  int barLength = 0;     // pixels of the form
  int barThickness = 3;  // three one-pixel strokes
  double barLengthMm() const { return barLength * 25.4 / dpi; }
};
// Product type 0 (RV10) or 1 (RV50), paper 0 (Letter) or 1 (A4); nothing for
// a pair that selects no form.
std::optional<FormGeometry> FormFor(int productType, int paperSize);

enum class Failure {
  None,
  BadInput,       // no image, or the product/paper pair selects no form
  NoCrossHairs,   // nothing in the image looks like the printed cross-hairs
  OutOfView,      // cross-hairs seen, but too little of them to measure
  Ambiguous,      // two crossings that cannot be told apart
};

struct Bar {
  PointF ends[2];          // first: left (horizontal bar) or top (vertical bar)
  bool endInView[2] = {true, true};
  double lengthPx = 0;     // between the ends; only meaningful with both ends in view
  bool complete() const { return endInView[0] && endInView[1]; }
};

struct Measurement {
  Failure failure = Failure::None;
  std::string message;  // why it failed; empty on success
  // The rest is set only when failure is None.
  PointF centrePx;       // printed centre: where the bars' centre lines cross
  PointF aimerPx;        // as given
  PointF offsetPx;       // centre - aimer: x to the right, y down
  PointF offsetMm;       // the same on the paper
  double rotationDeg = 0;  // of the page in the image, clockwise positive (y is down)
  double scalePxPerMm = 0;
  Bar horizontal, vertical;
  std::vector<std::string> notes;  // what is partly out of view, and the like
  std::optional<std::string> symbol;  // the Aztec symbol's text (UTF-8) when one was read
  bool ok() const { return failure == Failure::None; }
  double offsetLengthMm() const;
};

struct Options {
  bool decodeSymbol = true;
};

Measurement MeasureAlignment(const GreyView& image, PointF aimerPx, int productType, int paperSize,
                             const Options& options = {});

// What a symbol says about the page on the tray.
enum class SymbolOwner { None, ThisImager, OtherImager, NotAPage };
struct SymbolVerdict {
  SymbolOwner owner = SymbolOwner::None;
  std::string deviceSerial, engineSerial;  // the page's, for OtherImager
};
// The page's symbol carries "DIAALN" + device serial + " " + engine serial + ".".
SymbolVerdict JudgeSymbol(const std::optional<std::string>& symbol, const std::string& deviceSerial,
                          const std::string& engineSerial);

// The verdict line: "aligned: offset 0.12 mm right, 0.05 mm down, rotation 0.1°" or
// "not aligned: move the tray 1.20 mm left and 0.40 mm up (offset 1.20 mm, 0.40 mm; rotation 0.3°)".
bool IsAligned(const Measurement& m, double toleranceMm);
std::string VerdictLine(const Measurement& m, double toleranceMm);
// The line about the symbol ("page of this imager: ...", a warning, or the other imager's serials).
std::string SymbolLine(const SymbolVerdict& v, const std::string& deviceSerial, const std::string& engineSerial);

}  // namespace trueline::measure
