// One fuzz input fed to the reader's input handling: split into messages in
// both modes, every record handed out, and, read as an image with its size in
// the first bytes, reduced. Shared by the fuzz target and the regression test
// that replays its findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/message_splitter.h"
#include "transport/reader_thread.h"

namespace qmx::fuzz {

inline void RunReaderInput(const uint8_t* data, size_t size) {
  MessageSplitter s;
  for (auto mode : {MessageSplitter::Mode::Stream, MessageSplitter::Mode::SingleReply}) {
    s.setMode(mode);
    const int count = s.split(data, static_cast<uint32_t>(size));
    if (count < 0 || count > MessageSplitter::kMaxMessages) std::abort();
    if (size_t(s.tailOffset()) + s.tailLength() > size) std::abort();
    BarcodeData_t r{};
    r.dwSize = sizeof r;
    int handed = 0;
    while (s.next(r)) {
      ++handed;
      if (r.dwLength > sizeof r.szData || r.dwSize != sizeof r) std::abort();
    }
    if (handed != count) std::abort();
  }
  if (size < 4) return;
  uint32_t width = 1 + data[0] % 37, height = 1 + data[1] % 31;
  const uint32_t targetWidth = data[2] % 48, targetHeight = data[3] % 48;
  std::vector<unsigned char> image(size_t(width) * height);
  // The pixels repeat the bytes after the size; four bytes alone give a black image.
  if (size > 4)
    for (size_t i = 0; i < image.size(); ++i) image[i] = data[4 + i % (size - 4)];
  const uint32_t w0 = width, h0 = height;
  const uint32_t out = ReduceIntelligentImage(image.data(), width, height, targetWidth, targetHeight);
  if (width > w0 || height > h0 || out != width * height) std::abort();
}

}  // namespace qmx::fuzz
