// mkfirmware: builds a firmware or boot-code file of this project's format
// (docs/wire-protocol.md, section 11) from any payload, and checks files.
#include <CLI/CLI.hpp>

#include "qmx_cli.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "firmware/firmware_file.h"
#include "platform/file.h"

namespace {

// The size is checked before anything is loaded, so an oversized file is refused without filling
// memory. A directory, a pipe or a missing path already fails the first test. On failure, error
// holds the full message, path included, and main only adds the program name.
bool readAll(const std::string& path, std::vector<unsigned char>& out, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = path + ": not a regular file";
    return false;
  }
  const auto size = std::filesystem::file_size(path, ec);
  // When file_size fails it returns the largest possible number, so both halves of this test hold.
  // The message therefore looks at ec first.
  if (ec || size > fwfile::kMaxPayload) {
    error = path + (ec ? ": cannot be read" : ": larger than 16 MiB, the most a firmware file holds");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

// Through the platform's file service: the file is replaced only once complete.
bool writeAll(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error) {
  // replaceFile hands back 0 or an errno value, which strerror turns into text.
  if (const int err = plat::replaceFile(path, bytes.data(), bytes.size()); err != 0) {
    error = path + ": cannot be written: " + std::strerror(err);
    return false;
  }
  return true;
}

// Exit codes beside qmxcli's 0 and 1 (usage).
constexpr int kExitFile = 2;  // a file not valid, not readable or not writable

// The words are the ones --kind accepts, so what a check prints can be given back as an option.
const char* kindName(fwfile::Kind k) { return k == fwfile::Kind::BootCode ? "boot" : "application"; }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Builds a firmware file for the imager (and imager-sim) from a payload, or checks one.\n"
      "  mkfirmware --version 3.02.0046 payload.bin app.qfw\n"
      "  mkfirmware --kind boot --family 5X80 --version \"BT 1.05\" boot.bin boot.qfw\n"
      "  mkfirmware --check app.qfw"};
  std::string kind = "application";
  std::string family = "5X80";
  std::string version;
  std::string check;
  std::vector<std::string> files;
  app.add_option("--kind", kind, "application or boot")->check(CLI::IsMember({"application", "boot"}))->capture_default_str();
  app.add_option("--family", family,
                 "Engine family the file is for: 1 to 15 capital letters and digits (imager-sim: 5X80, or 7010 "
                 "for --profile legacy, 4X52 for --profile 752)")
      ->capture_default_str();
  app.add_option("--version", version,
                 "Version text of the firmware: 1 to 23 printable characters; --version alone (last, or before "
                 "another option) prints mkfirmware's own version");
  app.add_option("--check", check, "Check FILE and print its header instead of building (exit 2 when it is not valid)")
      ->type_name("FILE");
  app.add_option("files", files, "PAYLOAD OUTPUT")->expected(0, 2);
  app.footer("Exit codes: 0 done, 1 usage, 2 file not valid or not readable/writable.");
  // --version names the firmware's version text; without a value it asks for the program's.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--version" && (i + 1 == argc || argv[i + 1][0] == '-')) {
      // This runs ahead of the parser because --version is declared with a value and would be a
      // usage error without one. "--version --check x" ends here, while "--version 3.02 in out"
      // goes on. A value that starts with a dash counts as the next option.
      std::cout << "mkfirmware " QMX_PROJECT_VERSION "\n";
      return 0;
    }
  // A returned value ends the program with that exit code; an empty one means that parsing went
  // well and work goes on.
  if (const auto code = qmxcli::Parse(app, argc, argv, "mkfirmware", false)) return *code;
  // IsMember has already limited kind to two words, so whatever is not "boot" is "application".
  const fwfile::Kind k = kind == "boot" ? fwfile::Kind::BootCode : fwfile::Kind::Application;

  if (!check.empty()) {
    if (!files.empty()) {
      std::cerr << "mkfirmware: --check takes no other files\n";
      return qmxcli::kExitUsage;
    }
    // Either kind is fine for a check unless one was asked for.
    const bool anyKind = app.count("--kind") == 0;
    fwfile::Image image;
    std::string why;
    fwfile::Check c = fwfile::readFile(check, k, image, &why);
    // With no --kind given, the first read was made as an application. A Format result may only
    // mean that the file holds boot code, so it is read once more as that. The second verdict
    // counts only if it is Ok or Damaged; otherwise the first verdict and its message stand.
    if (c == fwfile::Check::Format && anyKind) {
      std::string other;
      const fwfile::Check again = fwfile::readFile(check, fwfile::Kind::BootCode, image, &other);
      if (again == fwfile::Check::Ok || again == fwfile::Check::Damaged) {
        c = again;
        why = other;
      }
    }
    if (c != fwfile::Check::Ok) {
      std::cerr << "mkfirmware: " << check << ": " << why << "\n";
      return kExitFile;
    }
    const fwfile::Header& h = image.header;
    char crc[16];
    // Zero padding keeps the checksum at eight digits: 0x1A2B prints as 00001A2B.
    std::snprintf(crc, sizeof crc, "%08X", h.crc);
    std::cout << "kind=" << kindName(h.kind) << "\nfamily=" << h.family << "\nversion=" << h.version
              << "\npayload_length=" << h.payloadLength << "\ncrc32=" << crc << "\n";
    return 0;
  }

  // The parser allows zero to two files because --check takes none, so the exact count for a build
  // has to be tested here.
  if (files.size() != 2 || version.empty()) {
    std::cerr << "mkfirmware: give --version, a payload file and an output file (--help)\n";
    return qmxcli::kExitUsage;
  }
  // Family and version are tested before any file is touched, so a usage mistake exits with 1 even
  // if the payload is unreadable too.
  if (!fwfile::validFamily(family)) {
    std::cerr << "mkfirmware: --family " << family << ": 1 to 15 capital letters and digits\n";
    return qmxcli::kExitUsage;
  }
  if (!fwfile::validVersion(version)) {
    std::cerr << "mkfirmware: --version: 1 to 23 printable characters\n";
    return qmxcli::kExitUsage;
  }
  std::vector<unsigned char> payload;
  std::string error;
  if (!readAll(files[0], payload, error)) {
    std::cerr << "mkfirmware: " << error << "\n";
    return kExitFile;
  }
  // readAll accepts a file of zero bytes, so the empty case is refused here, as a file error and
  // not a usage error.
  if (payload.empty()) {
    std::cerr << "mkfirmware: " << files[0] << ": empty; a firmware file needs a payload\n";
    return kExitFile;
  }
  const auto bytes = fwfile::build(k, family, version, payload.data(), payload.size());
  // The output path is first touched here, after every check, so a refused payload leaves an
  // existing output file as it was.
  if (!writeAll(files[1], bytes, error)) {
    std::cerr << "mkfirmware: " << error << "\n";
    return kExitFile;
  }
  return 0;
}
