// qmxtool image and region against imager-sim as a process: every format read
// back by its own library (a small reader for BMP) and compared with the
// simulator's synthetic scene; auto-crop, the box beside a bar code, and the
// failures: no bar code, a bad window, a file that cannot be written, Ctrl-C.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <tiffio.h>

#include "imager_sim/imaging.h"
#include "qmxtool_fixture.h"

namespace {

using namespace qmxtooltest;

std::string ReadBytes(const string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A grey picture as a file holds it: w x h values, row by row from the top.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

Picture ReadTiff(const string& path) {
  Picture p;
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return p;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
  // libtiff resolves the photometric, the palette, the bit depth and PackBits.
  if (TIFFReadRGBAImageOriented(t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
    p.w = static_cast<int>(w);
    p.h = static_cast<int>(h);
    for (uint32_t v : rgba) p.px.push_back(static_cast<uint8_t>(TIFFGetR(v)));
  }
  TIFFClose(t);
  return p;
}

Picture ReadJpeg(const string& path) {
  const string bytes = ReadBytes(path);
  Picture p;
  jpeg_decompress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK && c.num_components == 1) {
    jpeg_start_decompress(&c);
    p.w = static_cast<int>(c.output_width);
    p.h = static_cast<int>(c.output_height);
    p.px.resize(static_cast<size_t>(p.w) * p.h);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = p.px.data() + static_cast<size_t>(c.output_scanline) * p.w;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
  }
  jpeg_destroy_decompress(&c);
  return p;
}

// 8-bit BMP with its palette; rows bottom up (positive height) or top down.
Picture ReadBmp(const string& path) {
  const string b = ReadBytes(path);
  Picture p;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  if (b.size() < 54 || b.compare(0, 2, "BM") != 0) return p;
  const uint32_t offset = u32(10), header = u32(14);
  const int32_t w = static_cast<int32_t>(u32(18)), h = static_cast<int32_t>(u32(22));
  uint16_t bpp = 0;
  std::memcpy(&bpp, b.data() + 28, 2);
  const int rows = h < 0 ? -h : h;
  const size_t stride = (static_cast<size_t>(w) + 3) / 4 * 4;
  if (bpp != 8 || w <= 0 || offset + stride * rows > b.size() || 14 + header + 1024 > b.size()) return p;
  p.w = w;
  p.h = rows;
  for (int y = 0; y < rows; ++y) {
    const size_t row = offset + stride * static_cast<size_t>(h < 0 ? y : rows - 1 - y);
    for (int x = 0; x < w; ++x) {
      const auto index = static_cast<uint8_t>(b[row + x]);
      p.px.push_back(static_cast<uint8_t>(b[14 + header + 4 * index]));  // blue of a grey entry
    }
  }
  return p;
}

// 1 bit a pixel, the first pixel in the top bit, 1 light.
Picture ReadBits(const string& path, int w, int h) {
  const string b = ReadBytes(path);
  Picture p;
  const size_t stride = (static_cast<size_t>(w) + 7) / 8;
  if (b.size() != stride * h) return p;
  p.w = w;
  p.h = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.px.push_back((static_cast<uint8_t>(b[y * stride + x / 8]) >> (7 - x % 8)) & 1 ? 255 : 0);
  return p;
}

// Every 7th pixel of the expected part of the scene: exact, within a JPEG's
// error on average, or (1-bit) light where the scene is clearly light.
void ExpectScene(const Picture& p, const imgsim::GreyImage& scene, int left, int top, int step, const string& how,
                 const string& what) {
  ASSERT_GT(p.w, 0) << what;
  double diff = 0;
  int n = 0;
  for (int y = 0; y < p.h; y += 7)
    for (int x = 0; x < p.w; x += 7) {
      const int s = scene.at(left + x * step, top + y * step), v = p.at(x, y);
      if (how == "exact") {
        ASSERT_EQ(v, s) << what << " at " << x << "," << y;
      } else if (how == "bits") {
        if (s < 64 || s > 192) {
          ASSERT_EQ(v >= 128, s >= 128) << what << " at " << x << "," << y;
        }
      } else {
        diff += std::abs(v - s);
        ++n;
      }
    }
  if (n) {
    EXPECT_LT(diff / n, 6.0) << what;
  }
}

// The files in a folder, the hidden temporaries (".name.XXXXXX") among them.
std::vector<string> FilesIn(const string& dir) {
  std::vector<string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(QmxTool, ImageInEachFormatReadsBackAsTheScene) {
  StartSim(11);
  const imgsim::GreyImage scene = imgsim::syntheticScene(1280, 1024).image;
  struct Case {
    const char* format;
    const char* how;
  };
  const Case cases[] = {{"raw", "exact"}, {"bits", "bits"},  {"tiff", "bits"}, {"tiff-packbits", "bits"},
                        {"tiff8", "exact"}, {"bmp", "exact"}, {"jpeg", "near"}};
  for (const Case& c : cases) {
    const string file = File(string("page.") + c.format);
    Json j = RunJson({"image", "COM11", "--format", c.format, "-o", file});
    EXPECT_EQ(j["width"], 1280) << c.format;
    EXPECT_EQ(j["height"], 1024) << c.format;
    EXPECT_EQ(j["format"], c.format);
    EXPECT_EQ(j["bytes"], std::filesystem::file_size(file)) << c.format;
    const string f = c.format;
    Picture p;
    if (f == "raw") {
      const string b = ReadBytes(file);
      p = Picture{1280, 1024, std::vector<uint8_t>(b.begin(), b.end())};
    } else if (f == "bits") {
      p = ReadBits(file, 1280, 1024);
    } else if (f.rfind("tiff", 0) == 0) {
      p = ReadTiff(file);
    } else if (f == "bmp") {
      p = ReadBmp(file);
    } else {
      p = ReadJpeg(file);
    }
    ASSERT_EQ(p.w, 1280) << c.format;
    ASSERT_EQ(p.h, 1024) << c.format;
    ExpectScene(p, scene, 0, 0, 1, c.how, c.format);
  }

  // A window, every second pixel, a JPEG quality; the text form.
  Result part = Run({"image", "COM11", "--format", "tiff8", "-o", File("part.tif"), "--window", "100,50,739,529",
                     "--subsample", "2"});
  ASSERT_EQ(part.exit, 0) << part.err;
  EXPECT_TRUE(Has(part.out, "Saved " + File("part.tif") + ": 320 x 240, ")) << part.out;
  EXPECT_TRUE(Has(part.out, " bytes, tiff8\n")) << part.out;
  const Picture p = ReadTiff(File("part.tif"));
  ASSERT_EQ(p.w, 320);
  ASSERT_EQ(p.h, 240);
  ExpectScene(p, scene, 100, 50, 2, "exact", "window");
  Json low = RunJson({"image", "COM11", "--format", "jpeg", "--quality", "10", "-o", File("low.jpg")});
  Json high = RunJson({"image", "COM11", "--format", "jpeg", "--quality", "95", "-o", File("high.jpg")});
  EXPECT_LT(low["bytes"].get<int>(), high["bytes"].get<int>());
  // Only the files asked for; no temporary is left.
  for (const string& name : FilesIn(dir_)) {
    EXPECT_NE(name[0], '.') << name;
  }
}

TEST_F(QmxTool, AutoCropShipsThePageAndALegacyEngineRefusesIt) {
  StartSim(11);
  StartSim(12, {"--profile", "legacy"});
  const imgsim::Scene scene = imgsim::syntheticScene(1280, 1024);
  Json j = RunJson({"image", "COM11", "--format", "bmp", "--auto-crop", "-o", File("crop.bmp")});
  EXPECT_EQ(j["width"], scene.page.width);
  EXPECT_EQ(j["height"], scene.page.height);
  ExpectScene(ReadBmp(File("crop.bmp")), scene.image, scene.page.x, scene.page.y, 1, "exact", "crop");

  Result legacy = Run({"image", "COM12", "--format", "bmp", "--auto-crop", "-o", File("legacy.bmp")});
  EXPECT_EQ(legacy.exit, 4);
  EXPECT_TRUE(Has(legacy.err, "Unsupported Function. (result 16)")) << legacy.err;
  EXPECT_TRUE(Has(legacy.err, "does not crop by itself")) << legacy.err;
  EXPECT_TRUE(Has(legacy.err, "--window L,T,R,B")) << legacy.err;
  EXPECT_FALSE(std::filesystem::exists(File("legacy.bmp")));
  // Without auto-crop the same engine takes its whole picture.
  Json whole = RunJson({"image", "COM12", "--format", "bmp", "-o", File("legacy.bmp")});
  EXPECT_EQ(whole["width"], 640);
}

TEST_F(QmxTool, RegionBesideAQueuedBarCodeAndNoneWithoutOne) {
  StartSim(11, {"--barcode", "HELLO", "--barcode", "SECOND", "--barcode", "THIRD"});
  const imgsim::Scene scene = imgsim::syntheticScene(1280, 1024);
  // Centred 120 pixels above the symbol's centre.
  Result r = Run({"region", "COM11", "--box", "0,-120,200,100", "--format", "bmp", "-o", File("box.bmp")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "j]C HELLO\nSaved " + File("box.bmp") + ": 200 x 100, ")) << r.out;
  const int left = scene.symbol.x + scene.symbol.width / 2 - 100;
  const int top = scene.symbol.y + scene.symbol.height / 2 - 120 - 50;
  ExpectScene(ReadBmp(File("box.bmp")), scene.image, left, top, 1, "exact", "box");

  // Reduced to the size wanted, in JSON.
  Json j = RunJson({"region", "COM11", "--box", "0,0,400,200", "--size", "100,50", "-o", File("s.tif")});
  EXPECT_EQ(j["barcode"]["data"], "SECOND");
  EXPECT_EQ(j["barcode"]["ids"], "j]C");
  EXPECT_EQ(j["barcode"]["length"], 6);
  EXPECT_EQ(j["image"]["format"], "tiff8");
  EXPECT_EQ(j["image"]["width"], 100);
  EXPECT_EQ(j["image"]["height"], 50);
  EXPECT_EQ(ReadTiff(File("s.tif")).w, 100);
  // 1-bit data, packed as the imager sent them.
  Json bits = RunJson({"region", "COM11", "--box", "0,0,400,200", "--one-bit", "-o", File("b.bits")});
  EXPECT_EQ(bits["barcode"]["data"], "THIRD");
  EXPECT_EQ(bits["image"]["bitsPerPixel"], 1);
  EXPECT_EQ(bits["image"]["format"], "bits");
  const int left1 = scene.symbol.x + scene.symbol.width / 2 - 200, top1 = scene.symbol.y + scene.symbol.height / 2 - 100;
  ExpectScene(ReadBits(File("b.bits"), 400, 200), scene.image, left1, top1, 1, "bits", "one-bit box");

  // The queue is empty: nothing read within the time-out, no file.
  Result none = Run({"region", "COM11", "--box", "0,0,100,100", "-o", File("none.tif"), "--timeout", "1000"});
  EXPECT_EQ(none.exit, 6);
  EXPECT_TRUE(Has(none.err, "No Bar Code Found. (result 10)")) << none.err;
  EXPECT_TRUE(Has(none.err, "longer --timeout")) << none.err;
  EXPECT_FALSE(std::filesystem::exists(File("none.tif")));
}

TEST_F(QmxTool, BadArgumentsAndAFileThatCannotBeWritten) {
  StartSim(11);
  struct Case {
    std::vector<string> args;
    int exit;
    string err;
  };
  const Case cases[] = {
      {{"image", "COM11", "--format", "tiff", "-o", File("a"), "--window", "1,2,3"}, 1, "is no window"},
      {{"image", "COM11", "--format", "tiff", "-o", File("a"), "--window", "5,0,4,10"}, 1, "is no window"},
      {{"image", "COM11", "--format", "tiff", "-o", File("a"), "--window", "a,b,c,d"}, 1, "is no window"},
      {{"image", "COM11", "--format", "tiff", "-o", File("a"), "--window", "0,0,1280,10"}, 1, "right edge at most 1279"},
      {{"image", "COM11", "--format", "tiff", "-o", File("a"), "--window", "0,0,9,9", "--auto-crop"}, 1, "one of them"},
      {{"image", "COM11", "--format", "gif", "-o", File("a")}, 1, "unknown format 'gif'"},
      {{"image", "COM11", "--format", "bmp", "-o", File("a"), "--quality", "80"}, 1, "--quality is for"},
      {{"region", "COM11", "--box", "0,0,0,10", "-o", File("a")}, 1, "is no box"},
      {{"region", "COM11", "--box", "0,0,10,10", "--size", "5", "-o", File("a")}, 1, "is no size"},
      {{"region", "COM11", "--box", "0,0,10,10", "--one-bit", "--format", "tiff", "-o", File("a")}, 1, "--format bits"},
      {{"image", "COM11", "--format", "tiff", "-o", File("no/such/folder.tif")}, 5, "No such file or directory"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args.back() << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, c.err)) << c.err << "\n" << r.err;
  }
  // A target that cannot be replaced (a folder) is refused before the picture
  // is taken, and nothing stays beside it.
  std::filesystem::create_directory(File("taken"));
  const auto before = FilesIn(dir_);
  Result r = Run({"image", "COM11", "--format", "tiff", "-o", File("taken")});
  EXPECT_EQ(r.exit, 5) << r.err;
  EXPECT_TRUE(Has(r.err, File("taken") + ": Is a directory")) << r.err;
  EXPECT_EQ(FilesIn(dir_), before);
  EXPECT_TRUE(std::filesystem::is_empty(File("taken")));
}

// A whole picture takes longer on a 115200-baud line than the SDK waits for
// an image: said before it is asked for, with the quicker ways; a picture that
// fits the wait says nothing.
TEST_F(QmxTool, ASlowImageIsAnnouncedWithTheQuickerWays) {
  StartSim(11);
  struct Case {
    std::vector<string> extra;
    string warning;  // empty: none
  };
  const Case cases[] = {
      {{}, "qmxtool: a 1280 x 1024 image (1310720 bytes) takes about 114 s at 115200 baud, longer than the 50 s the "
           "SDK waits for an image.\n  Quicker: --baud 921600 (14 s), --subsample 2 (28 s), or a part with --window "
           "L,T,R,B.\n"},
      {{"--window", "0,0,1279,511"}, "a 1280 x 512 image (655360 bytes) takes about 57 s at 115200 baud"},
      {{"--window", "0,0,639,511"}, ""},
      {{"--subsample", "2"}, ""},
      {{"--baud", "921600"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<string> args{"image", "COM11", "--format", "raw", "-o", File("x.raw")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = Run(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    if (c.warning.empty())
      EXPECT_FALSE(Has(r.err, "takes about")) << r.err;
    else
      EXPECT_TRUE(Has(r.err, c.warning)) << r.err;
  }
}

// Where the picture goes: "-" is standard output (the report then goes to
// standard error), a FIFO is written in place and stays a FIFO, and so is a
// descriptor's link as /dev/stdout is one; a link that another user planted
// in a shared folder is not followed.
TEST_F(QmxTool, ImagesGoToStandardOutputFifosAndNeverThroughAnotherUsersLink) {
  StartSim(11);
  Tool piped({"image", "COM11", "--format", "bmp", "-o", "-", "--json"}, settings_);
  ASSERT_EQ(piped.Finish(), 0) << piped.err;
  ASSERT_GE(piped.out.size(), 1078u);
  EXPECT_EQ(piped.out.substr(0, 2), "BM");
  Json j = Json::parse(piped.err.substr(piped.err.find('{')), nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << piped.err;
  EXPECT_EQ(j["bytes"], piped.out.size());
  EXPECT_EQ(j["file"], "-");

  // A link of our own to the descriptor, as /dev/stdout is (the system's own
  // link is left alone by the tests: a fault would replace it for everyone).
  const string link = File("stdout");
  ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
  Result viaLink = Run({"image", "COM11", "--format", "raw", "-o", link});
  EXPECT_EQ(viaLink.exit, 0) << viaLink.err;
  EXPECT_EQ(viaLink.out.size(), 1280u * 1024u);
  EXPECT_TRUE(Has(viaLink.err, "Saved " + link + ": 1280 x 1024, 1310720 bytes, raw")) << viaLink.err;
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  const string fifo = File("fifo.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  Result toFifo = Run({"image", "COM11", "--format", "bmp", "-o", fifo});
  reader.join();
  EXPECT_EQ(toFifo.exit, 0) << toFifo.err;
  EXPECT_EQ(received.substr(0, 2), "BM");
  EXPECT_EQ(received, piped.out);
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Without a reader the FIFO fails at once, before the picture.
  Result unread = Run({"image", "COM11", "--format", "bmp", "-o", fifo});
  EXPECT_EQ(unread.exit, 5);
  EXPECT_TRUE(Has(unread.err, "no program reads this FIFO")) << unread.err;

  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    const string victim = File("victim.cfg"), planted = File("planted.tif");
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    for (const std::vector<string>& args : {std::vector<string>{"image", "COM11", "--format", "bmp", "-o", planted},
                                            std::vector<string>{"backup", "COM11", planted}}) {
      Result r = Run(args);
      EXPECT_EQ(r.exit, 5) << args[0];
      EXPECT_TRUE(Has(r.err, planted + ": it is a link of another user (uid 65534), which is not followed")) << r.err;
      EXPECT_EQ(ReadBytes(victim), "precious");
    }
  }
}

// A kill in the middle of a picture leaves no temporary file, for a new name
// as for a file being replaced.
TEST_F(QmxTool, AKilledImageLeavesNoTemporaryFile) {
  StartSim(11, {"--pace"});
  std::ofstream(File("old.tif")) << "old picture";
  for (const char* name : {"old.tif", "new.tif"}) {
    Tool t({"image", "COM11", "--format", "tiff8", "-o", File(name)}, settings_, true);
    ASSERT_TRUE(t.WaitFor("bytes unknown", true, 30000)) << t.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(t.pid(), SIGKILL), 0);
    EXPECT_EQ(t.Finish(20000), 128 + SIGKILL);
    EXPECT_EQ(FilesIn(dir_), (std::vector<string>{"old.tif", "settings.toml", "settings.toml.lock"})) << name;
  }
  EXPECT_EQ(ReadBytes(File("old.tif")), "old picture");
}

// Ctrl-C while the region waits for a bar code, and while a picture comes at
// the paced line rate (a whole one takes over a minute: time to see the
// spinner and to interrupt it).
TEST_F(QmxTool, CtrlCCancelsARegionAndAnImageAndLeavesNoFile) {
  StartSim(11, {"--pace"});
  Tool region({"region", "COM11", "--box", "0,0,100,100", "-o", File("box.tif"), "--timeout", "60000"}, settings_,
              true);
  // The spinner starts once connected, just before the read.
  ASSERT_TRUE(region.WaitFor("bytes unknown", true, 30000)) << region.err;
  ASSERT_EQ(::kill(region.pid(), SIGINT), 0);
  EXPECT_EQ(region.Finish(20000), 130);
  EXPECT_TRUE(Has(region.err, "region: Action Cancelled By User (result 261)")) << region.err;

  Tool t({"image", "COM11", "--format", "tiff8", "-o", File("slow.tif")}, settings_, true);
  ASSERT_TRUE(t.WaitFor("bytes unknown", true, 30000)) << t.err;
  EXPECT_FALSE(Has(t.err, "%")) << t.err;
  ASSERT_EQ(::kill(t.pid(), SIGINT), 0);
  // The SDK ends the wait at once; its reader still reads the image until its
  // own time-out before the disconnect completes.
  EXPECT_EQ(t.Finish(120000), 130);
  EXPECT_TRUE(Has(t.err, "Action Cancelled By User (result 261)")) << t.err;
  EXPECT_TRUE(Has(t.err, "no file was written")) << t.err;
  for (const string& name : FilesIn(dir_)) {
    EXPECT_EQ(name.rfind("settings.toml", 0), 0u) << name;
  }
}

}  // namespace
