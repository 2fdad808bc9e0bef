// The simulator's fault options and its readable form of bytes: the device's
// parts that need no line, so that they build wherever the model does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imager_sim/device.h"

namespace imgsim {

namespace {

// The longest delay or gap a fault may ask for.
constexpr long kMaxFaultMs = 3600000;

// The whole string has to be a number, and out is written only on success.
bool parseLong(const std::string& s, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old value would make a good number
  // look bad.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  // "20ms" fails because end stops at the m; a number too big for long fails through errno.
  if (errno || *end) return false;
  out = v;
  return true;
}

}  // namespace

// A spec is NAME, NAME=A or NAME=A,B. Calls add up in f, and the branches here set their fields
// only after their checks pass.
bool parseFault(const std::string& spec, Faults& f, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "--fault " + spec + ": " + why;
    return false;
  };
  const auto eq = spec.find('=');
  // Without an equals sign eq is npos, and substr then takes the whole spec as the name.
  const std::string name = spec.substr(0, eq);
  const std::string args = eq == std::string::npos ? "" : spec.substr(eq + 1);
  const auto comma = args.find(',');
  // Only the first comma splits. "split=10,5,6" gives a = "10" and b = "5,6", which parseLong
  // refuses.
  const std::string a = args.substr(0, comma);
  const std::string b = comma == std::string::npos ? "" : args.substr(comma + 1);
  long n = 0, m = 0;
  // The image parser gets the whole spec because it splits name and value itself.
  if (name.starts_with("image-")) return parseImageFault(spec, f.image, error);
  if (name == "none") {
    // This also clears image and download faults set by earlier specs.
    f = Faults{};
  } else if (name == "silent") {
    if (!args.empty()) return fail("takes no value");
    f.silent = true;
  } else if (name == "delay") {
    if (!parseLong(a, n) || n < 0 || n > kMaxFaultMs || !b.empty()) return fail("expected delay=MS up to an hour");
    f.delayMs = static_cast<int>(n);
  } else if (name == "split") {
    if (!parseLong(a, n) || n < 1) return fail("expected split=BYTES[,GAPMS]");
    if (!b.empty() && (!parseLong(b, m) || m < 0 || m > kMaxFaultMs)) return fail("expected split=BYTES[,GAPMS]");
    f.splitBytes = static_cast<size_t>(n);
    // The gap is 20 ms if left out, but an explicit 0 is kept and makes all pieces due at once.
    f.splitGapMs = b.empty() ? 20 : static_cast<int>(m);
  } else if (name == "garble") {
    char* end = nullptr;
    double rate = std::strtod(a.c_str(), &end);
    // An empty value is tested apart, since strtod leaves end at the closing NUL there, just as
    // after a good number.
    if (a.empty() || *end || rate < 0 || rate > 1) return fail("expected garble=RATE[,SEED] with RATE 0..1");
    if (!b.empty() && (!parseLong(b, m) || m < 0)) return fail("bad seed");
    f.garbleRate = rate;
    f.garbleSeed = b.empty() ? 1u : static_cast<uint32_t>(m);
  } else if (name == "truncate") {
    if (!parseLong(a, n) || n < 0 || !b.empty()) return fail("expected truncate=BYTES");
    // Zero is a real limit that cuts replies to nothing; the device takes a negative value as no
    // limit.
    f.truncateTo = n;
  } else if (name == "vanish") {
    if (!parseLong(a, n) || n < 1) return fail("expected vanish=FRAMES[,mid]");
    if (!b.empty() && b != "mid") return fail("expected vanish=FRAMES[,mid]");
    f.vanishAfter = n;
    f.vanishMidway = b == "mid";
  } else if (name == "probejunk") {
    if (!parseLong(a, n) || n < 1 || !b.empty()) return fail("expected probejunk=N");
    // This is a count that the device lowers by one for each probe it answers with junk.
    f.probeJunk = n;
  } else if (name == "trickle") {
    if (!parseLong(a, n) || n < 1 || n > kMaxFaultMs || !b.empty()) return fail("expected trickle=MS");
    f.trickleMs = static_cast<int>(n);
  } else if (name == "download") {
    std::string why;
    if (!parseDownloadFault(args, f.download, &why)) {
      if (error) *error = why;
      return false;
    }
  } else {
    return fail("unknown fault (silent, delay, split, garble, truncate, vanish, probejunk, trickle, download, none)");
  }
  return true;
}

// Control bytes become names and bytes from 0x7F up become hex, so SYN, T, CR reads as <SYN>T<CR>.
// A literal < is written as <3C>, which keeps plain text from looking like a name.
std::string describeBytes(std::string_view bytes) {
  static const char* names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                  "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                  "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  std::string s;
  for (char c : bytes) {
    // Where char is signed, a byte such as 0x80 is negative and would pass the test below as a
    // table index.
    const auto u = static_cast<uint8_t>(c);
    if (u < 32) {
      s += '<';
      s += names[u];
      s += '>';
    } else if (u >= 0x7F || c == '<') {
      char b[8];
      std::snprintf(b, sizeof b, "<%02X>", u);
      s += b;
    } else {
      s += c;
    }
  }
  return s;
}

}  // namespace imgsim
