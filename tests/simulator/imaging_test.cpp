// The simulated imager's camera without a line: the scene, scene files, the
// parameters of the image commands and what each command answers.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "imager_sim/device.h"
#include "imager_sim/model.h"
#include "support/env.h"

namespace {

using namespace imgsim;
using std::string;

const string ACK(1, kAck), NAK(1, kNak), ENQ(1, kEnq);

// Reads only the Code 128 symbol inside the box, so a hit proves that the scene's stated symbol
// box covers the bars. Gives an empty string when nothing valid is found, which makes the caller's
// comparison fail.
string decode(const GreyImage& img, Box around) {
  const auto part = [&] {
    GreyImage g;
    g.width = around.width;
    g.height = around.height;
    for (int y = 0; y < around.height; ++y)
      for (int x = 0; x < around.width; ++x) g.pixels.push_back(img.at(around.x + x, around.y + y));
    return g;
  }();
  // ImageView only points at the pixels, so the cropped copy has to stay alive until ReadBarcode
  // returns.
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Code128);
  const auto r = ZXing::ReadBarcode(ZXing::ImageView(part.pixels.data(), part.width, part.height,
                                                     ZXing::ImageFormat::Lum),
                                    hints);
  return r.isValid() ? r.text() : string();
}

TEST(Scene, TheSyntheticSceneHoldsARealSymbolOnTheLightPage) {
  for (auto [w, h] : {std::pair{1280, 1024}, {640, 480}, {752, 480}}) {
    const Scene s = syntheticScene(w, h);
    ASSERT_EQ(s.image.pixels.size(), static_cast<size_t>(w) * h);
    // Strict comparisons: some page must remain to the left and right of the bars.
    EXPECT_GT(s.symbol.x, s.page.x);
    EXPECT_LT(s.symbol.x + s.symbol.width, s.page.x + s.page.width);
    EXPECT_EQ(decode(s.image, s.symbol), "IMGSIM") << w << "x" << h;
    EXPECT_LT(s.image.at(0, 0), 128);  // the tray
    EXPECT_GE(s.image.at(s.page.x + 1, s.page.y + 1), 128);
  }
}

TEST(Scene, FilesAreReadAsGreyAndRefusedOtherwise) {
  const std::filesystem::path dir = qmxtest::MakeTempDir("qmx-scene");
  ASSERT_FALSE(dir.empty());
  GreyImage img;
  img.width = 40;
  img.height = 30;
  // 600 pixels are 15 rows of 40: rows 0 to 14 are dark and rows 15 to 29 light, hence the page
  // box {0, 15, 40, 15} expected below.
  for (int i = 0; i < 1200; ++i) img.pixels.push_back(static_cast<uint8_t>(i < 600 ? 20 : 200));
  {
    // The inner scope closes the stream, so the bytes are on disk before loadScene opens the file.
    std::ofstream pgm(dir / "a.pgm", std::ios::binary);
    pgm << "P5\n# a comment\n40 30\n255\n";
    pgm.write(reinterpret_cast<const char*>(img.pixels.data()), 1200);
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 40;
  png.height = 30;
  png.format = PNG_FORMAT_GRAY;
  // The zero after the pixels is the row stride, which libpng takes as rows packed without
  // padding.
  ASSERT_TRUE(png_image_write_to_file(&png, (dir / "a.png").string().c_str(), 0, img.pixels.data(), 0, nullptr));
  for (const char* name : {"a.pgm", "a.png"}) {
    string error;
    auto s = loadScene((dir / name).string(), &error);
    ASSERT_TRUE(s) << name << ": " << error;
    EXPECT_EQ(s->image.pixels, img.pixels) << name;
    EXPECT_EQ(s->page, (Box{0, 15, 40, 15})) << name;  // the light half
  }
  {
    std::ofstream bad(dir / "b.pgm", std::ios::binary);
    // Refused for its maximum value: samples above 255 need two bytes each.
    bad << "P5\n40 30\n65535\n";
  }
  {
    std::ofstream bad(dir / "c.txt");
    bad << "hello";
  }
  {
    std::ofstream bad(dir / "d.pgm", std::ios::binary);
    // The header promises 1200 pixels, but only five bytes follow.
    bad << "P5\n40 30\n255\nshort";
  }
  for (const char* name : {"b.pgm", "c.txt", "d.pgm", "missing.pgm"}) {
    string error;
    EXPECT_FALSE(loadScene((dir / name).string(), &error)) << name;
    EXPECT_NE(error.find(name), string::npos) << error;
  }
  std::filesystem::remove_all(dir);
}

TEST(ImageParams, ValuesBeforeTheirLetters) {
  std::vector<std::pair<string, long>> p;
  ASSERT_TRUE(parseImageParams("2P0L0T639R479B1S1H6F50J0E0K0A0IR0U-3%", p));
  ASSERT_EQ(p.size(), 15u);
  EXPECT_EQ(p[0], (std::pair<string, long>{"P", 2}));
  EXPECT_EQ(p[3], (std::pair<string, long>{"R", 639}));
  EXPECT_EQ(p[12], (std::pair<string, long>{"IR", 0}));
  EXPECT_EQ(p[14], (std::pair<string, long>{"%", -3}));
  // No parameters is valid input, and the 15 entries of the previous call must be cleared.
  EXPECT_TRUE(parseImageParams("", p));
  EXPECT_TRUE(p.empty());
  // In turn: no value, no name, a lower-case name, a doubled sign, a name that is no letter, and
  // too many digits, even though a 64-bit long could hold them.
  for (const char* bad : {"P", "12", "1p", "--1P", "1;", "1234567890123P"}) EXPECT_FALSE(parseImageParams(bad, p)) << bad;
}

class CameraModel : public ::testing::Test {
 protected:
  // Hands the model the whole frame in one call and joins the bytes of all emissions in order. The
  // model keeps its state between calls, so later commands in a test depend on earlier ones.
  string send(const string& frame) {
    std::vector<ReceivedFrame> frames;
    std::vector<Emission> out;
    model.receive(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), Clock::now(), frames, out);
    string all;
    for (const auto& e : out) all += e.bytes;
    return all;
  }
  Model model;
};

TEST_F(CameraModel, CommandsAndQueries) {
  EXPECT_EQ(send("\x16M\rimgacp?."), "IMGACP1" + ACK + ".");
  EXPECT_EQ(send("\x16M\rIMGSNP1P0T."), "IMGSNP1P0T" + ACK + ".");
  EXPECT_EQ(send("\x16M\rIMGSNPxyz."), "IMGSNP" + NAK + ".");
  EXPECT_EQ(send("\x16M\rIMGSHP2P5L0T1R0B."), "IMGSHP" + NAK + ".");  // window turned round
  // A ship: header, descriptor, pixels.
  const string ship = send("\x16M\rIMGSHP2P0L0T9R4B1S.");
  // The window's edges are inclusive: columns 0 to 9 and rows 0 to 4 give 10 x 5 = 50 pixels,
  // after 15 header and 8 descriptor bytes.
  ASSERT_EQ(ship.size(), 15u + 8 + 50);
  EXPECT_EQ(ship.substr(0, 2), "\x16\xFE");
  EXPECT_EQ(ship.substr(6, 9), "\rIMGSHP2P");
  // The length counts what follows the header: 8 + 50 = 58.
  EXPECT_EQ(static_cast<uint8_t>(ship[2]), 58);
  // Width 10 and height 5, low byte first. The explicit length 6 keeps the string from ending at
  // the first zero byte.
  EXPECT_EQ(ship.substr(15, 6), string("\x0A\x00\x05\x00\x08\x06", 6));

  model.setProfile({"legacy"});
  EXPECT_EQ(send("\x16M\rimgacp?."), "IMGACP" + ENQ + ".");
  EXPECT_EQ(send("\x16M\rIMGACP2P."), "IMGACP" + ENQ + ".");
}

TEST_F(CameraModel, BoxesArePlacedFromTheLastDecodedSymbol) {
  // Before anything was decoded there is no symbol to place a box from.
  EXPECT_EQ(send("\x16M\rIMGBOX2P6F1S0X0Y100W50H3R."), "IMGBOX" + NAK + ".");
  std::vector<Emission> out;
  // Queuing alone is not enough: the trigger command that follows makes the model decode the code,
  // which gives the box commands a symbol to work from.
  model.queueBarcode({"12345"}, Clock::now(), out);
  send("\x16T\r.");
  const string box = send("\x16M\rIMGBOX2P6F1S0X0Y100W50H3R.");
  ASSERT_EQ(box.size(), 15u + 8 + 100 * 50);
  // Resolution 1 takes every third pixel.
  const string low = send("\x16M\rIMGBOX2P6F1S0X0Y99W51H1R.");
  // 99 / 3 = 33 columns and 51 / 3 = 17 rows.
  EXPECT_EQ(low.size(), 15u + 8 + 33 * 17);
  // The box's centre is the symbol's centre: its middle row crosses the bars.
  const Scene& s = model.camera().scene();
  const GreyImage& img = model.camera().lastImage();
  const int cx = s.symbol.x + s.symbol.width / 2, cy = s.symbol.y + s.symbol.height / 2;
  // Pixels start at 15 + 8 = 23, and row 25 of 50 is the middle one. The box is 100 wide, so its
  // left edge lies 50 pixels left of the centre.
  for (int x = 0; x < 100; ++x) ASSERT_EQ(static_cast<uint8_t>(box[23 + 25 * 100 + x]), img.at(cx - 50 + x, cy)) << x;
  // A symbol is known by now, so this refusal comes from the parameters, which include a width of
  // 0.
  EXPECT_EQ(send("\x16M\rIMGBOX2P6F0W50H3R."), "IMGBOX" + NAK + ".");
}

TEST(ImageFaults, Options) {
  Faults f;
  string error;
  EXPECT_TRUE(parseFault("image-cut=100", f, &error));
  EXPECT_EQ(f.image.cutAfter, 100);
  EXPECT_TRUE(parseFault("image-corrupt=2,always", f, &error));
  EXPECT_EQ(f.image.corruptBlock, 2);
  EXPECT_TRUE(f.image.corruptAlways);
  EXPECT_TRUE(parseFault("image-noack", f, &error));
  EXPECT_TRUE(f.image.noAck);
  // Block numbers start at 1, and image-noack takes no value.
  for (const char* bad : {"image-cut=x", "image-cut=-1", "image-corrupt=0", "image-corrupt=1,sometimes", "image-noack=1",
                          "image-blur"}) {
    EXPECT_FALSE(parseFault(bad, f, &error)) << bad;
    EXPECT_NE(error.find(bad), string::npos) << error;
  }
}

}  // namespace
