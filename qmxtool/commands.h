// The subcommands. Each returns its exit code or throws Failure.
#pragma once
#include <string>
#include <vector>

#include "tool.h"

namespace qmxtool {

int CmdPorts(const CommonOptions& o);
int CmdInfo(const CommonOptions& o);
int CmdGet(const CommonOptions& o, const std::string& item, const std::vector<std::string>& fields);
int CmdSet(const CommonOptions& o, const std::string& item, const std::vector<std::string>& assignments);
int CmdSymbology(const CommonOptions& o, const std::string& name, const std::vector<std::string>& action);
int CmdBackup(const CommonOptions& o, const std::string& file);
int CmdRestore(const CommonOptions& o, const std::string& file);
int CmdDefaults(const CommonOptions& o, const std::string& item);
int CmdCapture(const CommonOptions& o, int count, int64_t timeoutMs, bool raw);
int CmdUpgrade(const CommonOptions& o, const std::string& file, bool boot);
struct ImageOptions {
  std::string format;
  std::string file;
  bool autoCrop = false;
  std::string window;  // "L,T,R,B"; empty: the imager's
  int subsample = 0;   // 0: the imager's
  int quality = 0;     // JPEG; 0: the SDK's
};
int CmdImage(const CommonOptions& o, const ImageOptions& io);
struct RegionOptions {
  std::string box;     // "X,Y,W,H"
  std::string size;    // "W,H"; empty: the box as it is
  bool oneBit = false;
  std::string format;  // empty: tiff8, or tiff for one-bit data
  std::string file;
  int64_t timeoutMs = -1;
};
int CmdRegion(const CommonOptions& o, const RegionOptions& ro);
int CmdSend(const CommonOptions& o, const std::string& text, bool raw);

// The names that item and symbology arguments take, for help texts.
std::string ItemNames();
std::string SymbologyNames();
std::string ImageFormatNames();

}  // namespace qmxtool
