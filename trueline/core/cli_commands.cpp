// The command-line subcommands.
#include "core/cli_commands.h"

#include <cerrno>

#include "core/exception.h"
#include "core/serial_port.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/port_list.h"
#include "platform/error_codes.h"

namespace trueline {

namespace {

// "; the port is held by NAME (process PID)" when the system tells who holds the device.
std::string HolderText(const std::string& port) {
  const auto entry = plat::resolvePort(port);
  // A name that does not resolve, or an entry without a device path, gives "", so the caller can
  // append the result without a test.
  if (!entry || entry->devicePath.empty()) return {};
  const std::vector<plat::FileHolder> holders = plat::processesHolding(entry->devicePath);
  std::string text;
  for (const plat::FileHolder& h : holders) {
    // The lead-in stands before the first holder only: two of them give "; the port is held by a
    // (process 12), b (process 34)".
    text += text.empty() ? "; the port is held by " : ", ";
    text += (h.program.empty() ? std::string("a program") : h.program) + " (process " + std::to_string(h.pid) + ")";
  }
  return text;
}

}  // namespace

std::string CodeExplanation(long code) {
  if (code == -1) return " (the symbol encoder failed)";
  const std::string text = plat::errorText(static_cast<int>(code));
  return text.empty() ? std::string() : " (" + text + ")";
}

bool ReadIdentityForCommand(const std::string& port, ImagerIdentity& id, std::ostream& err, const SleepFn& sleep) {
  CSerialPort serial;
  try {
    // On a port failure the port may still be open; the destructor of serial closes it on every
    // way out of this function.
    id = ReadImagerIdentity(serial, port, sleep);
  } catch (CException* e) {
    std::string text = ExceptionText(*e);
    const auto* serialError = dynamic_cast<CSerialException*>(e);
    if (serialError != nullptr && serialError->m_errorCode == plat::kErrBusy) text += HolderText(port);
    // Both e and serialError point to this object, so the text and the error code have to be taken
    // before it is released.
    e->Delete();
    err << "trueline: " << port << ": " << text << '\n';
    return false;
  }
  // Silence is not an exception. One received byte is enough to pass, and values whose marker was
  // missing then stay 0 or "".
  if (id.nReplyBytes == 0) {
    err << "trueline: " << NoAnswerText(port) << '\n';
    return false;
  }
  return true;
}

void PrintIdentity(const ImagerIdentity& id, std::ostream& out) {
  out << "aimer_x=" << id.nAimerX << '\n'
      << "aimer_y=" << id.nAimerY << '\n'
      << "device_serial=" << id.szDeviceSerial << '\n'
      << "engine_serial=" << id.szEngineSerial << '\n'
      << DisplayText(kIdentityReadStatus) << '\n';
}

int RunReadCommand(const std::string& port, std::ostream& out, std::ostream& err, const SleepFn& sleep) {
  ImagerIdentity id;
  // Nothing has gone to out at this point, so a failed run leaves it empty.
  if (!ReadIdentityForCommand(port, id, err, sleep)) return kExitPortFailure;
  PrintIdentity(id, out);
  return kExitOk;
}

}  // namespace trueline
