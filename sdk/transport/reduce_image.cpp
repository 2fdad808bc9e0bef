// Reduction of an intelligent image to its target size, in place.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "transport/reader_thread.h"

namespace qmx {

// Box-averages the image in two steps, first across each source row into per-column averages, then
// down the rows that share an output row. Working in place holds because the factor is below 1: an
// output row is written only once its source rows are read, and it ends before the next unread row
// begins.
uint32_t ReduceIntelligentImage(unsigned char* buffer, uint32_t& width, uint32_t& height, uint32_t targetWidth,
                                uint32_t targetHeight) {
  const uint64_t bytes = uint64_t(width) * height;
  if (!buffer || width == 0 || height == 0) return static_cast<uint32_t>(bytes);
  if (width <= targetWidth && height <= targetHeight) return static_cast<uint32_t>(bytes);
  // A zero target side leaves the image as it is; otherwise the factor would be 0.
  if (targetWidth == 0 || targetHeight == 0) return static_cast<uint32_t>(bytes);
  // The smaller factor, so that both sides fit and the aspect ratio stays.
  const double f = std::min(double(targetWidth) / width, double(targetHeight) / height);
  // For 640x480 into 320x200 the factor is 200/480, giving 267x200.
  const uint32_t outWidth = static_cast<uint32_t>((width - 1) * f) + 1;
  const uint32_t outHeight = static_cast<uint32_t>((height - 1) * f) + 1;
  // The destination column of each source column, once for all rows.
  std::vector<uint32_t> column(width);
  for (uint32_t x = 0; x < width; ++x) column[x] = std::min(static_cast<uint32_t>(x * f), outWidth - 1);
  auto rowOf = [&](uint32_t y) { return std::min(static_cast<uint32_t>(y * f), outHeight - 1); };

  std::vector<uint64_t> total(outWidth);     // row averages summed per output column
  std::vector<uint32_t> rowSum(outWidth);
  std::vector<uint32_t> rowCount(outWidth);
  uint32_t rows = 0;
  uint32_t outRow = 0;
  auto flush = [&] {
    unsigned char* out = buffer + uint64_t(outRow) * outWidth;
    for (uint32_t c = 0; c < outWidth; ++c) {
      // Adding half the divisor rounds to nearest: a total of 200 over 3 rows gives 201 / 3 = 67.
      out[c] = static_cast<unsigned char>(std::min<uint64_t>(255, (rows / 2 + total[c]) / std::max(rows, 1u)));
      total[c] = 0;
    }
    rows = 0;
  };
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t r = rowOf(y);
    // A new output row means the previous group is complete, so it is written before row y is
    // read.
    if (r != outRow && rows > 0) {
      flush();
      outRow = r;
    }
    outRow = r;
    std::fill(rowSum.begin(), rowSum.end(), 0u);
    std::fill(rowCount.begin(), rowCount.end(), 0u);
    const unsigned char* in = buffer + uint64_t(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t c = column[x];
      rowSum[c] += in[x];
      ++rowCount[c];
    }
    for (uint32_t c = 0; c < outWidth; ++c)
      if (rowCount[c]) total[c] += (rowCount[c] / 2 + rowSum[c]) / rowCount[c];
    ++rows;
  }
  // The last group has no following row to trigger its flush.
  if (rows > 0) flush();
  // Updated only now, because the loops above still need the source size.
  width = outWidth;
  height = outHeight;
  return outWidth * outHeight;
}

}  // namespace qmx
