// Each conversion of a 1280 x 1024 grey image in its buffer, beside its peers
// in the same run: memcpy of the image, libtiff writing the same TIFF to
// memory, and libjpeg-turbo alone compressing the image at the same quality.
// The ratios of the medians are printed at the end.
//
// A conversion is destructive, so the image is copied back before every
// iteration; only the conversion is timed (manual time).
//
//   build/bench/imaging_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/image_converter.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// One byte a pixel and no row padding, so the source image is 1280 x 1024 = 1,310,720 bytes. Our
// conversions and their peers take the same three values; change one here and it changes for both
// sides of each ratio.
constexpr uint32_t kWidth = 1280, kHeight = 1024, kQuality = 50;

// A scene: a smooth gradient, a few hard-edged bars (as a bar code) and
// sensor noise.
const Bytes& Image() {
  // Built once, on the first call, and shared read-only by the benchmarks; those that convert in
  // place work on a copy. The fixed seed gives the same pixels in each run, so the file sizes and
  // the work can be compared between runs.
  static const Bytes image = [] {
    Bytes b(size_t(kWidth) * kHeight);
    std::mt19937 rng(5);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        // The gradient runs from 60 to at most 60 + 119 + 39 = 218. With noise of -4 to 4, and
        // bars at 25, pixels stay within 21 to 222, so the cast to unsigned char below never
        // wraps.
        int v = 60 + int(x * 120 / kWidth) + int(y * 40 / kHeight);
        // Bars are 7 pixels wide with 14 pixel gaps, in rows 401 to 599: x = 315 gives 315 / 7 =
        // 45 and 45 % 3 = 0, so 315 to 321 are dark and the next bar starts at 336.
        if (y > 400 && y < 600 && x > 300 && x < 980 && (x / 7) % 3 == 0) v = 25;
        v += int(rng() % 9) - 4;
        b[size_t(y) * kWidth + x] = static_cast<unsigned char>(v);
      }
    return b;
  }();
  return image;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The lower bound for a pass over the image, against which the 1-bit conversions are rated.
void Memcpy(benchmark::State& state) {
  const Bytes& image = Image();
  Bytes buffer(image.size());
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(buffer.data(), image.data(), image.size());
    // Makes the compiler finish pending writes before the clock is read again, so that the work is
    // not moved out of the timed span.
    benchmark::ClobberMemory();
    state.SetIterationTime(Seconds(t0, Clock::now()));
  }
  // Counts the grey input, not the file made, so the byte rates of all formats have the same base.
  state.SetBytesProcessed(int64_t(state.iterations() * image.size()));
}

void Ours(benchmark::State& state, uint32_t format) {
  const Bytes& image = Image();
  // The file replaces the image in the same buffer, so the buffer must have the format's bound as
  // its capacity and not just the size of the image.
  Bytes buffer(static_cast<size_t>(qmx::ConvertedCapacityBound(format, kWidth, kHeight)));
  uint32_t length = 0;
  for (auto _ : state) {
    std::memcpy(buffer.data(), image.data(), image.size());
    // The length goes in as the image's size and comes back as the file's, so it has to be set
    // again with the pixels before each conversion.
    length = static_cast<uint32_t>(image.size());
    const auto t0 = Clock::now();
    const Result_t r = qmx::ConvertImageInPlace(buffer.data(), static_cast<uint32_t>(buffer.size()), &length, kWidth,
                                                kHeight, format, kQuality);
    benchmark::ClobberMemory();
    state.SetIterationTime(Seconds(t0, Clock::now()));
    // SkipWithError does not leave a range-for loop by itself, hence the break.
    if (r != RESULT_SUCCESS) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  state.counters["file_bytes"] = length;
  state.SetBytesProcessed(int64_t(state.iterations() * image.size()));
}

// ---- libtiff into memory ----------------------------------------------------

// A file in memory of room reserved once, so that libtiff pays for no growth.
struct Sink {
  // The size of this vector is the room, not the file's length; it is kept from one file to the
  // next.
  Bytes data;
  // The position and the logical end of the file. A seek may put the position beyond the end.
  toff_t at = 0, size = 0;
};

tsize_t SinkRead(thandle_t h, tdata_t out, tsize_t n) {
  auto* s = static_cast<Sink*>(h);
  // The comparison comes first because toff_t is unsigned and size - at would wrap once the
  // position is past the end. With size 100 and at 90, a request for 20 bytes returns 10.
  const toff_t k = s->at < s->size ? std::min<toff_t>(toff_t(n), s->size - s->at) : 0;
  std::memcpy(out, s->data.data() + s->at, size_t(k));
  s->at += k;
  return tsize_t(k);
}
tsize_t SinkWrite(thandle_t h, tdata_t in, tsize_t n) {
  auto* s = static_cast<Sink*>(h);
  if (s->at + toff_t(n) > s->data.size()) s->data.resize(size_t(s->at + toff_t(n)));
  std::memcpy(s->data.data() + s->at, in, size_t(n));
  s->at += toff_t(n);
  // libtiff goes back to patch offsets already written, and such a write must not shorten the
  // file: 4 bytes at position 4 of a 1000-byte file leave the size at 1000.
  s->size = std::max(s->size, s->at);
  return n;
}
toff_t SinkSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Sink*>(h);
  // An offset below zero arrives as a huge unsigned value, and the addition wraps it back to the
  // right position.
  s->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? s->at + off : s->size + off;
  return s->at;
}
// Nothing to release: the Sink owns the bytes, and its size is still read after TIFFClose.
int SinkClose(thandle_t) { return 0; }
toff_t SinkSize(thandle_t h) { return static_cast<Sink*>(h)->size; }
// Zero tells libtiff that the file cannot be mapped, so it uses the read callback instead.
int SinkMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void SinkUnmap(thandle_t, tdata_t, toff_t) {}

// The tags of our files; strip data as given.
bool WriteTiff(Sink& sink, void* strip, tmsize_t bytes, int bits, uint16_t compression, const uint16_t* map) {
  // Starts an empty file but leaves the vector's room in place, so that repeated iterations do not
  // allocate it again.
  sink.at = sink.size = 0;
  TIFF* tif = TIFFClientOpen("bench", "w", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap,
                             SinkUnmap);
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // The 8-bit file is a palette image and needs the colour map set below; the 1-bit file has none,
  // and its caller passes a null map.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bits == 8 ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK);
  // One strip holds the whole image, which is why the single write of strip 0 below is enough.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 120.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 120.0);
  if (bits == 8) {
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The same table serves red, green and blue, which makes the palette grey. libtiff takes 1 <<
    // 8 = 256 entries from each, so the bits per sample must be set before this.
    TIFFSetField(tif, TIFFTAG_COLORMAP, map, map, map);
  }
  // The call returns the count of input bytes taken, or -1, so the comparison holds for PackBits
  // too, whatever the compressed size.
  const bool ok = TIFFWriteEncodedStrip(tif, 0, strip, bytes) == bytes;
  // Closing writes the tag directory, so the file and sink.size are complete only after this, and
  // the callers' timing includes it.
  TIFFClose(tif);
  return ok;
}

const uint16_t* GreyMap() {
  static const std::vector<uint16_t> map = [] {
    std::vector<uint16_t> m(256);
    // TIFF colour map entries are 16 bits wide, so a grey level goes into the high byte: 1 becomes
    // 256 and 255 becomes 65280.
    for (int i = 0; i < 256; ++i) m[size_t(i)] = static_cast<uint16_t>(i * 256);
    return m;
  }();
  return map.data();
}

void LibtiffEightBit(benchmark::State& state) {
  // A copy of its own, as WriteTiff takes the strip through a pointer to non-const data.
  Bytes image = Image();
  Sink sink;
  // The extra 4096 bytes are for the header, the tags and the colour map, which alone takes 3 x
  // 256 x 2 = 1536 bytes.
  sink.data.resize(image.size() + 4096);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok = WriteTiff(sink, image.data(), tmsize_t(image.size()), 8, COMPRESSION_NONE, GreyMap());
    benchmark::ClobberMemory();
    state.SetIterationTime(Seconds(t0, Clock::now()));
    if (!ok) {
      state.SkipWithError("libtiff failed");
      break;
    }
  }
  state.counters["file_bytes"] = double(sink.size);
  state.SetBytesProcessed(int64_t(state.iterations() * image.size()));
}

// The 1-bit files from the same image: binarised (by our binariser, timed) and
// written by libtiff, uncompressed or with its PackBits.
void LibtiffOneBit(benchmark::State& state, uint16_t compression) {
  const Bytes& image = Image();
  Bytes buffer(image.size());
  Sink sink;
  // At one bit a pixel the image takes 163,840 bytes; a quarter of the grey size is twice that,
  // which leaves PackBits room to expand runs it cannot shorten.
  sink.data.resize(image.size() / 4 + 4096);
  for (auto _ : state) {
    std::memcpy(buffer.data(), image.data(), image.size());
    const auto t0 = Clock::now();
    // Binarises in place and returns the packed byte count, which becomes the strip's length. It
    // is timed because our 1-bit conversions also start from the grey image.
    const uint32_t packed = qmx::BinarizeImage(buffer.data(), kWidth, kHeight);
    const bool ok = WriteTiff(sink, buffer.data(), tmsize_t(packed), 1, compression, nullptr);
    benchmark::ClobberMemory();
    state.SetIterationTime(Seconds(t0, Clock::now()));
    if (!ok) {
      state.SkipWithError("libtiff failed");
      break;
    }
  }
  state.counters["file_bytes"] = double(sink.size);
  state.SetBytesProcessed(int64_t(state.iterations() * image.size()));
}

// ---- libjpeg-turbo alone ----------------------------------------------------

// One compression with the component's settings into out, a block allocated
// once; the size made.
unsigned long CompressAlone(jpeg_compress_struct& cinfo, std::vector<JSAMPROW>& rows, Bytes& out) {
  unsigned char* dest = out.data();
  unsigned long size = out.size();
  // The library writes into the given block and, if that is too small, moves to one it allocates
  // itself. dest and size hold the final block and length only after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &dest, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  // Reads the input colour space, so that must be set first. It also resets the quality and the
  // DCT method, so both are set after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&cinfo, TRUE);
  // The library may take fewer rows than offered; it advances next_scanline by those taken, and
  // the loop offers the rest.
  while (cinfo.next_scanline < cinfo.image_height)
    jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
  // Leaves cinfo ready for another image, so callers create it once and pass it in again.
  jpeg_finish_compress(&cinfo);
  if (dest != out.data()) std::free(dest);  // grown by the library: not expected
  return size;
}

// The same settings as the component, into a block allocated once.
void LibjpegTurbo(benchmark::State& state) {
  const Bytes& image = Image();
  Bytes out(image.size());
  std::vector<JSAMPROW> rows(kHeight);
  // JSAMPROW is not const, but the compressor only reads its rows, so they can point straight into
  // the shared image.
  for (uint32_t r = 0; r < kHeight; ++r) rows[r] = const_cast<unsigned char*>(image.data()) + size_t(r) * kWidth;
  unsigned long size = 0;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    size = CompressAlone(cinfo, rows, out);
    benchmark::ClobberMemory();
    state.SetIterationTime(Seconds(t0, Clock::now()));
  }
  jpeg_destroy_compress(&cinfo);
  state.counters["file_bytes"] = double(size);
  state.SetBytesProcessed(int64_t(state.iterations() * image.size()));
}

// ---- the JPEG pair, interleaved ---------------------------------------------

// Ours and libjpeg-turbo alone in turns, in the same loop, in alternating
// order: a load that comes and goes on the machine then falls on both alike,
// which two benchmarks run one after the other cannot promise. The counter
// ratio is the median of ours over the median of the peer.
double Median(std::vector<double> v) {
  // Sorts its own copy, so the caller's order is kept. An even count averages the middle two: 1,
  // 2, 3, 4 gives 2.5.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void JpegInterleaved(benchmark::State& state) {
  const Bytes& image = Image();
  Bytes buffer(static_cast<size_t>(qmx::ConvertedCapacityBound(qmx::FORMAT_JPEG, kWidth, kHeight)));
  Bytes out(image.size());
  std::vector<JSAMPROW> rows(kHeight);
  for (uint32_t r = 0; r < kHeight; ++r) rows[r] = const_cast<unsigned char*>(image.data()) + size_t(r) * kWidth;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  std::vector<double> ours, peer;
  bool oursFirst = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    double a = 0, b = 0;
    for (int turn = 0; turn < 2; ++turn) {
      // With oursFirst true, turn 0 is ours and turn 1 the peer; with it false, turn 0 compares
      // unequal and goes to the peer, and turn 1 is ours.
      if ((turn == 0) == oursFirst) {
        // Restoring the image stays outside our own timed span, as in the separate benchmark.
        std::memcpy(buffer.data(), image.data(), image.size());
        uint32_t length = static_cast<uint32_t>(image.size());
        const auto s = Clock::now();
        const Result_t r = qmx::ConvertImageInPlace(buffer.data(), static_cast<uint32_t>(buffer.size()), &length,
                                                    kWidth, kHeight, qmx::FORMAT_JPEG, kQuality);
        benchmark::ClobberMemory();
        a = Seconds(s, Clock::now());
        if (r != RESULT_SUCCESS) state.SkipWithError("conversion failed");
      } else {
        const auto s = Clock::now();
        CompressAlone(cinfo, rows, out);
        benchmark::ClobberMemory();
        b = Seconds(s, Clock::now());
      }
    }
    oursFirst = !oursFirst;
    ours.push_back(a);
    peer.push_back(b);
    // This covers both turns and the copy, so the time in the console table is neither side's
    // cost; use the counters ours_us, peer_us and ratio for that.
    state.SetIterationTime(Seconds(t0, Clock::now()));
  }
  jpeg_destroy_compress(&cinfo);
  const double mo = Median(ours), mp = Median(peer);
  state.counters["ours_us"] = mo * 1e6;
  state.counters["peer_us"] = mp * 1e6;
  state.counters["ratio"] = mp > 0 ? mo / mp : 0;
}

// ---- ratios -----------------------------------------------------------------

// The console table as usual, then each conversion against its peer (medians
// when the run has repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      // Only the repetitions themselves are collected; the mean, median and deviation rows carry a
      // ratio counter too and would otherwise be listed as further runs.
      if (r.run_type == Run::RT_Iteration && name == "jpeg_q50_interleaved") {
        auto c = r.counters.find("ratio");
        if (c != r.counters.end()) interleaved_.push_back(c->second.value);
      }
      // Repetitions overwrite each other in single_, so without a median row the last one counts.
      // The times are in each benchmark's own unit, so both sides of a pair must be registered
      // with the same one.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_[name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration)
        single_[name] = r.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    // The names must match those given at registration exactly, or the pair drops out of the
    // table. The target is only printed; missing it does not change the exit code.
    struct Pair {
      const char *ours, *peer, *target;
    } pairs[] = {
        {"ours/packed_1bit", "memcpy", "<= 5"},
        {"ours/tiff_1bit", "memcpy", ""},
        {"ours/tiff_1bit_packbits", "memcpy", ""},
        {"ours/tiff_1bit", "libtiff/tiff_1bit", "< 1"},
        {"ours/tiff_1bit_packbits", "libtiff/tiff_1bit_packbits", "< 1"},
        {"ours/tiff_8bit", "libtiff/tiff_8bit", "< 1"},
        {"ours/bmp_8bit", "libtiff/tiff_8bit", "< 1"},
        {"ours/jpeg_q50", "libjpeg_turbo/jpeg_q50", "<= 1.05"},
    };
    std::printf("\n%-26s %-28s %8s  %s\n", "conversion", "against", "ratio", "target");
    for (const Pair& p : pairs) {
      const double a = Time(p.ours), b = Time(p.peer);
      // A time of 0 means the benchmark did not run, for example because a filter left it out, and
      // this also keeps the division from a zero peer.
      if (a <= 0 || b <= 0) continue;
      // Below 1 ours is the faster: 900 us against 1000 us prints 0.900.
      std::printf("%-26s %-28s %8.3f  %s\n", p.ours, p.peer, a / b, p.target);
    }
    for (double r : interleaved_)
      std::printf("%-26s %-28s %8.3f  %s\n", "ours/jpeg_q50 (in turns)", "libjpeg_turbo/jpeg_q50", r, "<= 1.05");
  }

 private:
  // Prefers the median over repetitions, then a plain run, and gives 0 for a name that has
  // neither.
  double Time(const std::string& name) const {
    auto m = median_.find(name);
    if (m != median_.end()) return m->second;
    auto s = single_.find(name);
    return s != single_.end() ? s->second : 0;
  }
  std::map<std::string, double> median_, single_;
  std::vector<double> interleaved_;  // one ratio a repetition
};

}  // namespace

// Without UseManualTime the times passed to SetIterationTime would not be used, and the untimed
// copies in the other benchmarks would count.
BENCHMARK(Memcpy)->Name("memcpy")->UseManualTime()->Unit(benchmark::kMicrosecond);
// Name replaces the name made from the function and the capture, and is the key under which
// RatioReporter finds the result.
BENCHMARK_CAPTURE(Ours, packed_1bit, qmx::FORMAT_PACKED_1BIT)->Name("ours/packed_1bit")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, tiff_1bit, qmx::FORMAT_TIFF_1BIT)->Name("ours/tiff_1bit")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, tiff_1bit_packbits, qmx::FORMAT_TIFF_1BIT_PACKBITS)->Name("ours/tiff_1bit_packbits")->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, tiff_8bit, qmx::FORMAT_TIFF_8BIT)->Name("ours/tiff_8bit")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, bmp_8bit, qmx::FORMAT_BMP_8BIT)->Name("ours/bmp_8bit")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, jpeg_q50, qmx::FORMAT_JPEG)->Name("ours/jpeg_q50")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LibtiffOneBit, tiff_1bit, uint16_t(COMPRESSION_NONE))
    ->Name("libtiff/tiff_1bit")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LibtiffOneBit, tiff_1bit_packbits, uint16_t(COMPRESSION_PACKBITS))
    ->Name("libtiff/tiff_1bit_packbits")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(LibtiffEightBit)->Name("libtiff/tiff_8bit")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LibjpegTurbo)->Name("libjpeg_turbo/jpeg_q50")->UseManualTime()->Unit(benchmark::kMicrosecond);
// ReportRuns looks for this exact name to collect the ratios taken in turns.
BENCHMARK(JpegInterleaved)->Name("jpeg_q50_interleaved")->UseManualTime()->Unit(benchmark::kMicrosecond);

// Written out instead of BENCHMARK_MAIN so that the run can be given the RatioReporter.
int main(int argc, char** argv) {
  // Removes the flags it knows from argv; whatever is left is reported as unrecognised and ends
  // the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
