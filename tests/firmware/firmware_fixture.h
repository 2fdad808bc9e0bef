// Helpers of the firmware tests: payloads, firmware files in a temporary
// folder, and the XMODEM-1K block a host sends, built here independently of
// the code under test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"
#include "support/env.h"

namespace fwtest {

using Bytes = std::vector<unsigned char>;

// A payload that is not periodic within a block, so misplaced blocks show.
inline Bytes payload(size_t size, uint32_t seed = 1) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 16);
  }
  return b;
}

inline Bytes firmware(fwfile::Kind kind, size_t size, const std::string& version = "3.02.0046",
                      const std::string& family = "5X80") {
  const Bytes p = payload(size);
  return fwfile::build(kind, family, version, p.data(), p.size());
}

class TempDir {
 public:
  TempDir() : path_(qmxtest::MakeTempDir("qmx-fw")) {}
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file(name);
  }

 private:
  std::string path_;
};

// CRC-16/XMODEM bit by bit, as the protocol's description gives it.
inline uint16_t crc16(const unsigned char* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Block number n (from 1) of a file: STX, n, 255 - n, 1024 bytes padded with SUB, CRC high byte first.
inline std::string block(const Bytes& file, size_t n) {
  std::string b;
  b += '\x02';
  b += static_cast<char>(n & 0xFF);
  b += static_cast<char>(0xFF - (n & 0xFF));
  std::string data(1024, '\x1A');
  const size_t at = (n - 1) * 1024;
  for (size_t i = 0; i < 1024 && at + i < file.size(); ++i) data[i] = static_cast<char>(file[at + i]);
  b += data;
  const uint16_t crc = crc16(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  b += static_cast<char>(crc >> 8);
  b += static_cast<char>(crc & 0xFF);
  return b;
}

}  // namespace fwtest
