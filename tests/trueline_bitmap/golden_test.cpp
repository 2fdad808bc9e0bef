// The three composed pages for one fixed input against files kept in
// tests/trueline_bitmap/golden/, pixel for pixel. When the artwork changes on
// purpose, regenerate them with
//   QMX_REGENERATE_GOLDEN=1 build/tests/trueline_bitmap_test --gtest_filter='Golden.*'
// and look at the new pages before committing them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TruelineBitmapDll.h"
#include "page_reader.h"

namespace {

TEST(Golden, ComposedPagesMatchPixelForPixel) {
  struct Case {
    int product, paper;
    TruelinePoint p;
    const char* file;
  };
  // The imager's usual aimer centre (640, 480) as the program hands it to each
  // form: the symbol hangs below the cross-hair on forms 1 and 2.
  const Case cases[] = {
      {0, 0, {589, 429}, "form0.bmp"},
      {1, 0, {589, 465}, "form1.bmp"},
      {1, 1, {640, 480}, "form2.bmp"},
  };
  const char* regen = std::getenv("QMX_REGENERATE_GOLDEN");
  const bool regenerate = regen != nullptr && std::string(regen) == "1";
  tlbtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CBitmapFuncs b;
    ASSERT_TRUE(b.SetBaseFormID(c.product, c.paper));
    ASSERT_TRUE(b.LoadBaseForm());
    TruelinePoint p = c.p;
    ASSERT_TRUE(b.AddBarcodeAndCrossHairsToBitmap("12345678 ABCDEFGH", "12345678\nABCDEFGH", &p));
    const std::string made = dir.file(c.file);
    ASSERT_TRUE(b.SaveBitmap(made.c_str()));
    const std::string golden = std::string(TLB_GOLDEN_DIR) + "/" + c.file;
    if (regenerate) {
      std::filesystem::create_directories(TLB_GOLDEN_DIR);
      std::filesystem::copy_file(made, golden, std::filesystem::copy_options::overwrite_existing);
      continue;
    }
    const tlbtest::Bmp want = tlbtest::readBmp(golden);
    const tlbtest::Bmp got = tlbtest::readBmp(made);
    ASSERT_TRUE(want.ok) << "missing or unreadable " << golden;
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.width(), want.width());
    ASSERT_EQ(got.height(), want.height());
    long differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x)
        if (got.black(x, y) != want.black(x, y) && differing++ == 0) firstX = x, firstY = y;
    EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;
  }
  if (regenerate) GTEST_SKIP() << "golden pages rewritten in " << TLB_GOLDEN_DIR;
}

}  // namespace
