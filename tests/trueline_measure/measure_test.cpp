// The alignment measurement on camera images of composed pages, against the
// optics model's truth: where the page was laid is known exactly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "TruelineBitmapDll.h"
#include "imager_sim/tray.h"
#include "measure/alignment_measure.h"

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

// A page as `trueline page` writes it, composed for that aimer and those serials.
const imgsim::TrayPage& Page(const FormCase& f, int ax = kAimerX, int ay = kAimerY, const std::string& device = kDevice,
                             const std::string& engine = kEngine) {
  static std::map<std::string, imgsim::TrayPage> cache;
  const std::string key = std::to_string(f.form) + "/" + std::to_string(ax) + "," + std::to_string(ay) + "/" + device;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  char dir[] = "/tmp/measure_test.XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/page.bmp";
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
  std::remove(path.c_str());
  rmdir(dir);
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

// Offsets across +-10 mm in both axes and rotations across +-3 degrees, every form,
// default noise: the offset within 0.05 mm and the rotation within 0.1 degree.
TEST(Measure, AgreesWithTheTrayAcrossOffsetsAndRotations) {
  struct Pose {
    double dx, dy, angle;
  };
  const Pose poses[] = {{0, 0, 0},     {10, 0, 0},    {-10, 0, 1.5},  {0, 10, -3},   {0, -10, 3},
                        {10, 10, 3},   {-10, -10, -3}, {7.3, -4.1, 0.7}, {-2.25, 9.6, -1.2}, {0.3, 0.2, 2.4}};
  double worstMm = 0, worstDeg = 0;
  for (const FormCase& f : kForms) {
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
        FILE* out = std::fopen(("/tmp/measure_f" + std::to_string(f.form) + ".pgm").c_str(), "wb");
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

}  // namespace
