// The command-line subcommands.
#include "core/cli_commands.h"

#include "core/exception.h"
#include "core/serial_port.h"

namespace trueline {

int RunReadCommand(const std::string& port, std::ostream& out, std::ostream& err, const SleepFn& sleep) {
  CSerialPort serial;
  ImagerIdentity id;
  const bool ok = RunGuarded([&] { id = ReadImagerIdentity(serial, port, sleep); },
                             [&](const std::string& text) { err << "trueline: " << port << ": " << text << '\n'; });
  if (!ok) return kExitPortFailure;
  out << "aimer_x=" << id.nAimerX << '\n'
      << "aimer_y=" << id.nAimerY << '\n'
      << "device_serial=" << id.szDeviceSerial << '\n'
      << "engine_serial=" << id.szEngineSerial << '\n'
      << DisplayText(kIdentityReadStatus) << '\n';
  return kExitOk;
}

}  // namespace trueline
