// The alignment measurement on camera images of composed pages, against the
// optics model's truth: where the page was laid is known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "TruelineBitmapDll.h"
#include "imager_sim/tray.h"
#include "measure/alignment_measure.h"
#include "support/env.h"

namespace {

using trueline::measure::Failure;
using trueline::measure::MeasureAlignment;

constexpr int kW = 1280, kH = 1024;
constexpr int kAimerX = 640, kAimerY = 512;
const char* const kDevice = "RV50000042";
const char* const kEngine = "5X80R50042";

struct FormCase {
  int form, product, paper;
  const char* profile;
};
constexpr FormCase kForms[] = {{0, 0, 0, "rv10"}, {1, 1, 0, "rv50"}, {2, 1, 1, "rv50"}};
void PrintTo(const FormCase& f, std::ostream* os) { *os << "form " << f.form; }

// A page as `trueline page` writes it, composed for that aimer and those serials.
const imgsim::TrayPage& Page(const FormCase& f, int ax = kAimerX, int ay = kAimerY, const std::string& device = kDevice,
                             const std::string& engine = kEngine) {
  static std::map<std::string, imgsim::TrayPage> cache;
  const std::string key = std::to_string(f.form) + "/" + std::to_string(ax) + "," + std::to_string(ay) + "/" + device;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const std::string dir = qmxtest::MakeTempDir("measure_test");
  EXPECT_FALSE(dir.empty());
  const std::string path = dir + "/page.bmp";
  CBitmapFuncs b;
  EXPECT_TRUE(b.SetBaseFormID(f.product, f.paper));
  EXPECT_TRUE(b.LoadBaseForm());
  const std::string text = device + " " + engine;
  const std::string caption = device + "\n" + engine;
  // The point `trueline page` gives the composer for that aimer centre.
  TruelinePoint p = f.form == 0 ? TruelinePoint{ax - 51, ay - 51} : f.form == 1 ? TruelinePoint{ax - 51, ay - 15} : TruelinePoint{ax, ay};
  EXPECT_TRUE(b.AddBarcodeAndCrossHairsToBitmap(const_cast<char*>(text.c_str()), const_cast<char*>(caption.c_str()), &p));
  EXPECT_TRUE(b.SaveBitmap(path.c_str()));
  std::string error;
  auto page = imgsim::loadTrayPage(path, &error);
  EXPECT_TRUE(page.has_value()) << error;
  std::filesystem::remove_all(dir);
  return cache.emplace(key, std::move(*page)).first->second;
}

imgsim::Optics OpticsFor(const FormCase& f, uint32_t seed = 7) {
  imgsim::Optics o;
  o.pxPerMm = imgsim::productPxPerMm(f.profile);
  o.seed = seed;
  return o;
}

trueline::measure::Measurement Measure(const imgsim::GreyImage& img, const FormCase& f, bool symbol = false) {
  trueline::measure::Options opt;
  opt.decodeSymbol = symbol;
  return MeasureAlignment({img.pixels.data(), img.width, img.height, 0}, {kAimerX, kAimerY}, f.product,
                          f.paper, opt);
}

// Offsets across +-10 mm in both axes and rotations across +-3 degrees, every form
// (a test each), default noise: the offset within 0.05 mm and the rotation within 0.1 degree.
class MeasureForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(MeasureForms, AgreeWithTheTrayAcrossOffsetsAndRotations) {
  struct Pose {
    double dx, dy, angle;
  };
  const Pose poses[] = {{0, 0, 0},     {10, 0, 0},    {-10, 0, 1.5},  {0, 10, -3},   {0, -10, 3},
                        {10, 10, 3},   {-10, -10, -3}, {7.3, -4.1, 0.7}, {-2.25, 9.6, -1.2}, {0.3, 0.2, 2.4}};
  double worstMm = 0, worstDeg = 0;
  {
    const FormCase& f = GetParam();
    const imgsim::Optics o = OpticsFor(f);
    int frame = 0;
    for (const Pose& p : poses) {
      SCOPED_TRACE("form " + std::to_string(f.form) + " pose " + std::to_string(p.dx) + "," + std::to_string(p.dy) + " " +
                   std::to_string(p.angle));
      const imgsim::TrayPose pose{p.dx, p.dy, p.angle};
      const imgsim::GreyImage img = imgsim::renderTray(Page(f), pose, o, kW, kH, kAimerX, kAimerY, static_cast<uint32_t>(frame++));
      const auto m = Measure(img, f);
      ASSERT_TRUE(m.ok()) << m.message;
      if (std::getenv("MEASURE_DUMP") && frame == 1) {
        const auto dump = std::filesystem::temp_directory_path() / ("measure_f" + std::to_string(f.form) + ".pgm");
        FILE* out = std::fopen(dump.string().c_str(), "wb");
        ASSERT_NE(out, nullptr) << dump;
        std::fprintf(out, "P5 %d %d 255\n", img.width, img.height);
        std::fwrite(img.pixels.data(), 1, img.pixels.size(), out);
        std::fclose(out);
      }
      if (std::getenv("MEASURE_DEBUG")) {
        const auto [qx, qy] = imgsim::trayCrossHairInImage(Page(f), pose, o, kW, kH, kAimerX, kAimerY);
        std::printf("f%d %6.2f %6.2f %5.2f | c %8.3f %8.3f truth %8.3f %8.3f | mm %7.3f %7.3f rot %6.3f | sc %.4f L %.2f %.2f\n",
                    f.form, p.dx, p.dy, p.angle, m.centrePx.x, m.centrePx.y, qx, qy, m.offsetMm.x, m.offsetMm.y,
                    m.rotationDeg, m.scalePxPerMm, m.horizontal.lengthPx, m.vertical.lengthPx);
      }
      EXPECT_NEAR(m.offsetMm.x, p.dx, 0.05);
      EXPECT_NEAR(m.offsetMm.y, p.dy, 0.05);
      EXPECT_NEAR(m.rotationDeg, p.angle, 0.1);
      const auto [tx, ty] = imgsim::trayCrossHairInImage(Page(f), pose, o, kW, kH, kAimerX, kAimerY);
      EXPECT_NEAR(m.centrePx.x, tx, 0.5);
      EXPECT_NEAR(m.centrePx.y, ty, 0.5);
      EXPECT_NEAR(m.scalePxPerMm, o.pxPerMm, o.pxPerMm * 0.004);
      worstMm = std::max({worstMm, std::abs(m.offsetMm.x - p.dx), std::abs(m.offsetMm.y - p.dy)});
      worstDeg = std::max(worstDeg, std::abs(m.rotationDeg - p.angle));
    }
  }
  std::printf("worst offset error %.4f mm, worst rotation error %.4f deg\n", worstMm, worstDeg);
}

INSTANTIATE_TEST_SUITE_P(Forms, MeasureForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return "form" + std::to_string(info.param.form); });

}  // namespace

namespace {

// What cannot be measured is refused with its reason, never reported as a place.
TEST(Measure, RefusesWhatItCannotMeasure) {
  const FormCase& f = kForms[1];
  const imgsim::Optics o = OpticsFor(f);
  // No page: the bare tray.
  {
    imgsim::TrayPage nothing = Page(f);
    nothing.black.assign(nothing.black.size(), 0);
    const auto m = Measure(imgsim::renderTray(nothing, {300, 0, 0}, o, kW, kH, kAimerX, kAimerY, 1), f);
    EXPECT_EQ(m.failure, Failure::NoCrossHairs);
    EXPECT_EQ(m.message, "no cross-hairs found in the image");
  }
  // Shifted so far that only the vertical bar is in view (the crossing is 47 mm below the aimer).
  {
    const auto m = Measure(imgsim::renderTray(Page(f), {0, 47, 0}, o, kW, kH, kAimerX, kAimerY, 2), f);
    EXPECT_EQ(m.failure, Failure::OutOfView);
    EXPECT_EQ(m.message, "only one bar of the cross-hairs is in view (the vertical one); the crossing is out of view");
  }
  // Two crossings alike: a second page's cross-hairs pasted beside the first.
  {
    imgsim::TrayPage twice = Page(f);
    const auto [cx, cy] = imgsim::crossHairOnPage(1, kAimerX, kAimerY);
    for (int y = static_cast<int>(cy) - 110; y < cy + 110; ++y)
      for (int x = static_cast<int>(cx) - 110; x < cx + 110; ++x)
        twice.black[static_cast<size_t>(y) * twice.width + x + 250] = twice.black[static_cast<size_t>(y) * twice.width + x];
    const auto m = Measure(imgsim::renderTray(twice, {-12, 0, 0}, o, kW, kH, kAimerX, kAimerY, 3), f);
    EXPECT_EQ(m.failure, Failure::Ambiguous) << m.message;
    EXPECT_FALSE(trueline::measure::IsAligned(m, 1000));
  }
  // A product and paper that select no form.
  EXPECT_EQ(MeasureAlignment({nullptr, 0, 0, 0}, {0, 0}, 2, 0).failure, Failure::BadInput);
}

// A speck on a bar and a gap in the other leave the figures where they were;
// a bar end out of view is named, and the other bar gives the scale.
TEST(Measure, StandsPrintDefectsAndABarEndOutOfView) {
  const FormCase& f = kForms[1];
  const imgsim::Optics o = OpticsFor(f);
  imgsim::TrayPage flawed = Page(f);
  const auto [cx, cy] = imgsim::crossHairOnPage(1, kAimerX, kAimerY);
  auto set = [&](int x, int y, uint8_t v) { flawed.black[static_cast<size_t>(y) * flawed.width + x] = v; };
  for (int y = -4; y <= 4; ++y)
    for (int x = 40; x < 46; ++x) set(static_cast<int>(cx) + x, static_cast<int>(cy) + y - 4, 1);  // a speck on the horizontal bar
  for (int y = 50; y < 56; ++y)
    for (int x = -2; x <= 2; ++x) set(static_cast<int>(cx) + x, static_cast<int>(cy) + y, 0);  // a gap in the vertical bar
  const imgsim::TrayPose pose{2.5, -1.5, 1.0};
  const auto m = Measure(imgsim::renderTray(flawed, pose, o, kW, kH, kAimerX, kAimerY, 4), f);
  ASSERT_TRUE(m.ok()) << m.message;
  EXPECT_NEAR(m.offsetMm.x, 2.5, 0.05);
  EXPECT_NEAR(m.offsetMm.y, -1.5, 0.05);
  EXPECT_NEAR(m.rotationDeg, 1.0, 0.1);
  EXPECT_NEAR(m.vertical.lengthPx, m.horizontal.lengthPx, 2.0);

  // The page 36 mm down: the bottom end of the vertical bar is below the image.
  const auto low = Measure(imgsim::renderTray(Page(f), {0, 36, 0}, o, kW, kH, kAimerX, kAimerY, 5), f);
  ASSERT_TRUE(low.ok()) << low.message;
  EXPECT_FALSE(low.vertical.endInView[1]);
  ASSERT_EQ(low.notes.size(), 1u);
  EXPECT_EQ(low.notes[0], "the bottom end of the vertical bar is out of view");
  // This far from the image's centre the lens's distortion shows (the figures are not corrected for it).
  EXPECT_NEAR(low.offsetMm.y, 36, 0.15);
}

// The symbol is read and judged; the verdict's words follow the figures.
TEST(Measure, ReadsTheSymbolAndWordsTheVerdict) {
  for (const FormCase& f : kForms) {
    SCOPED_TRACE("form " + std::to_string(f.form));
    const auto m = Measure(imgsim::renderTray(Page(f), {1.2, 0.4, 0.3}, OpticsFor(f), kW, kH, kAimerX, kAimerY, 6), f, true);
    ASSERT_TRUE(m.ok()) << m.message;
    ASSERT_TRUE(m.symbol.has_value());
    EXPECT_EQ(*m.symbol, std::string("DIAALN") + kDevice + " " + kEngine + ".");
    EXPECT_EQ(trueline::measure::JudgeSymbol(m.symbol, kDevice, kEngine).owner, trueline::measure::SymbolOwner::ThisImager);
    const auto other = trueline::measure::JudgeSymbol(m.symbol, "RV50000001", kEngine);
    EXPECT_EQ(other.owner, trueline::measure::SymbolOwner::OtherImager);
    EXPECT_EQ(other.deviceSerial, kDevice);
    EXPECT_EQ(other.engineSerial, kEngine);
  }
  trueline::measure::Measurement m;
  m.offsetMm = {1.2, 0.4};
  m.rotationDeg = 0.3;
  EXPECT_EQ(trueline::measure::VerdictLine(m, 0.5),
            "not aligned: move the tray 1.20 mm left and 0.40 mm up (offset 1.20 mm, 0.40 mm; rotation 0.3\u00b0)");
  m.offsetMm = {-0.12, -0.05};
  m.rotationDeg = -0.1;
  EXPECT_EQ(trueline::measure::VerdictLine(m, 0.5), "aligned: offset 0.12 mm left, 0.05 mm up, rotation -0.1\u00b0");
}

// At the tolerance: an offset 0.02 mm inside is aligned, 0.02 mm outside is not.
TEST(Measure, VerdictAtTheToleranceBoundary) {
  const FormCase& f = kForms[2];
  const imgsim::Optics o = OpticsFor(f);
  const double tol = 0.5;
  struct Case {
    double dx, dy;
    bool aligned;
  };
  const Case cases[] = {{0.48, 0, true}, {0.52, 0, false}, {0, -0.48, true}, {0, -0.52, false},
                        {0.3394, 0.3394, true}, {0.3677, 0.3677, false}};
  int frame = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    const auto m = Measure(imgsim::renderTray(Page(f), {c.dx, c.dy, 0.2}, o, kW, kH, kAimerX, kAimerY, static_cast<uint32_t>(frame++)), f);
    ASSERT_TRUE(m.ok()) << m.message;
    EXPECT_EQ(trueline::measure::IsAligned(m, tol), c.aligned) << m.offsetLengthMm();
  }
}

}  // namespace
