// CJpegInterface: grey images to JPEG streams with libjpeg-turbo, in the
// caller's buffer.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "qmxImager.h"

namespace portcore {

namespace {

constexpr uint32_t kMaxDimension = JPEG_MAX_DIMENSION;  // 65500, the format's limit
constexpr size_t kFirstBlock = 16384;

// Error manager: libjpeg reports a fatal error by calling error_exit, which
// must not return; it jumps back to the compressing function. Everything
// between setjmp and the jump is plain C data, so nothing is skipped that
// needed a destructor.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int code;
};

// Destination: a growing block of the process heap, at most one byte larger
// than the caller's capacity (the library asks for more room as soon as a
// block is full, before it knows whether another byte follows). Running past
// that ends the compression at once.
struct Destination {
  jpeg_destination_mgr pub;
  unsigned char* data;
  size_t size;
  size_t limit;
};

// The block outlives the call, one per thread: a fresh block of this size is
// mapped anew by the allocator every time, and faulting its pages in took as
// long as a tenth of the compression, by chance more or less. Kept at the
// largest size a thread has needed, at most kKeptBlock; a larger one is freed.
constexpr size_t kKeptBlock = size_t(8) << 20;
struct Scratch {
  unsigned char* data = nullptr;
  size_t size = 0;
  ~Scratch() { std::free(data); }
};
thread_local Scratch t_scratch;

[[noreturn]] void Abort(j_common_ptr cinfo, int code) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  e->code = code;
  std::longjmp(e->jump, 1);
}

[[noreturn]] void OnError(j_common_ptr cinfo) { Abort(cinfo, kJpegEncoderFailed); }

// Warnings and traces are the library's business, not the application's stderr.
void OnMessage(j_common_ptr) {}

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->pub.next_output_byte = d->data;
  d->pub.free_in_buffer = d->size;
}

boolean GrowDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (d->size >= d->limit) Abort(reinterpret_cast<j_common_ptr>(cinfo), kJpegTooLarge);
  const size_t grown = d->size > d->limit / 2 ? d->limit : d->size * 2;
  auto* data = static_cast<unsigned char*>(std::realloc(d->data, grown));
  if (data == nullptr) Abort(reinterpret_cast<j_common_ptr>(cinfo), kJpegOutOfMemory);
  d->data = data;
  d->pub.next_output_byte = data + d->size;
  d->pub.free_in_buffer = grown - d->size;
  d->size = grown;
  return TRUE;
}

void TermDestination(j_compress_ptr) {}

// Compresses into dest; returns 0 or a kJpeg code. rows holds one pointer per row.
int Compress(Destination& dest, ErrorManager& errors, JSAMPROW* rows, uint32_t width, uint32_t height,
             int quality, _tagJPEG_METHOD method) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnError;
  errors.pub.output_message = OnMessage;
  errors.code = 0;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return errors.code;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.pub;
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  if (method == JPEG_METHOD_OPTIMIZED) cinfo.optimize_coding = TRUE;
  if (method == JPEG_METHOD_PROGRESSIVE) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION left = cinfo.image_height - cinfo.next_scanline;
    jpeg_write_scanlines(&cinfo, rows + cinfo.next_scanline, left);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

}  // namespace portcore

using namespace portcore;

int CJpegInterface::JpegCompressData(unsigned char* buffer, uint32_t capacity, uint32_t* length, uint32_t width,
                                     uint32_t height, uint32_t quality, _tagJPEG_METHOD method) {
  if (buffer == nullptr || length == nullptr) return kJpegBadArgument;
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return kJpegBadArgument;
  const uint64_t pixels = uint64_t(width) * height;
  if (pixels > capacity) return kJpegBadArgument;
  if (method != JPEG_METHOD_BASELINE && method != JPEG_METHOD_OPTIMIZED && method != JPEG_METHOD_PROGRESSIVE)
    return kJpegBadMethod;
  const int q = quality == 0 ? int(kJpegDefaultQuality) : quality > 100 ? 100 : int(quality);

  auto* rows = static_cast<JSAMPROW*>(std::malloc(sizeof(JSAMPROW) * height));
  if (rows == nullptr) return kJpegOutOfMemory;
  for (uint32_t r = 0; r < height; ++r) rows[r] = buffer + size_t(r) * width;

  // A grey stream rarely passes half a byte per pixel; the block grows when it does.
  ErrorManager errors{};
  Destination dest{};
  dest.limit = size_t(capacity) + 1;
  dest.size = static_cast<size_t>(pixels / 2 + kFirstBlock);
  if (dest.size > dest.limit) dest.size = dest.limit;
  if (t_scratch.size < dest.size) {
    std::free(t_scratch.data);
    t_scratch.data = static_cast<unsigned char*>(std::malloc(dest.size));
    t_scratch.size = t_scratch.data != nullptr ? dest.size : 0;
  }
  if (t_scratch.data == nullptr) {
    std::free(rows);
    return kJpegOutOfMemory;
  }
  dest.data = t_scratch.data;
  dest.size = t_scratch.size < dest.limit ? t_scratch.size : dest.limit;
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = GrowDestination;
  dest.pub.term_destination = TermDestination;

  int result = Compress(dest, errors, rows, width, height, q, method);
  std::free(rows);
  const size_t made = dest.size - dest.pub.free_in_buffer;
  if (result == 0 && made > capacity) result = kJpegTooLarge;
  if (result == 0) {
    std::memcpy(buffer, dest.data, made);
    *length = static_cast<uint32_t>(made);
  }
  // Grown by the library, or left where a jump out of it found it.
  if (dest.size <= kKeptBlock) {
    t_scratch.data = dest.data;
    t_scratch.size = dest.size;
  } else {
    std::free(dest.data);
    t_scratch.data = nullptr;
    t_scratch.size = 0;
  }
  return result;
}
