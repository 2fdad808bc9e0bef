// The identity query and its reply rules.
#include "core/identity_query.h"

#include <array>
#include <climits>

#include "core/serial_port.h"
#include "platform/system.h"

namespace trueline {

namespace {

// Sends four fixed frames over a serial port, one after another, and cuts two numbers and two
// serial numbers out of the replies. Both ReadImagerIdentity overloads open the port and hand it
// to RunQueries, which passes each reply to its Parse function. A reply without its marker yields
// 0 or an empty string, so nReplyBytes is what tells an unrecognised answer from silence.
bool IsSerialChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

std::string SerialRun(std::string_view reply, size_t pos) {
  size_t end = pos;
  while (end < reply.size() && IsSerialChar(reply[end])) ++end;
  // The start may lie past the end of a short reply, where substr would throw; such a reply gives
  // an empty string.
  return pos < reply.size() ? std::string(reply.substr(pos, end - pos)) : std::string();
}

// Writes one frame and reads its reply into buf; the reply is only the bytes received.
std::string_view Exchange(CSerialPort& port, std::string_view frame, char* buf, size_t capacity) {
  port.Write(frame.data(), frame.size());
  const size_t n = port.Read(buf, capacity);
  return std::string_view(buf, n);
}

}  // namespace

std::string NoAnswerText(const std::string& portName) {
  return "The imager on " + portName + " did not answer.";
}

std::string DisplayText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // "a&&b" gives "a&b" and "a&b" gives "ab". The second of a pair is skipped, so "&&&&" gives
      // two ampersands.
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

int32_t ParseNumberAfter(std::string_view reply, char a, char b) {
  const char marker[2] = {a, b};
  const size_t pos = reply.find(std::string_view(marker, 2));
  if (pos == std::string_view::npos) return 0;
  int64_t value = 0;
  for (size_t i = pos + 2; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
    value = value * 10 + (reply[i] - '0');
    // Tested after each digit, so the 64-bit value stays far from overflow however long the digit
    // run is.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

std::string ParseDeviceSerial(std::string_view reply) {
  const size_t pos = reply.find("RN");
  if (pos == std::string_view::npos) return {};
  return SerialRun(reply, pos + 2);
}

std::string ParseEngineSerial(std::string_view reply) {
  constexpr std::string_view kEngine = "Engine ";
  constexpr size_t kSerialOffset = 55;
  bool modelFound = false;
  for (size_t i = 0; i < reply.size(); ++i) {
    const std::string_view rest = reply.substr(i);
    if (!modelFound && (rest.starts_with("rv10") || rest.starts_with("RV50"))) modelFound = true;
    if (rest.starts_with(kEngine)) {
      if (!modelFound) return {};
      // The offset counts from the E of the marker, not from its end: a marker at index 20 puts
      // the serial at index 75.
      return SerialRun(reply, i + kSerialOffset);
    }
  }
  return {};
}

namespace {

// The four exchanges on a port just opened; closes it after the last reply.
ImagerIdentity RunQueries(CSerialPort& port, const SleepFn& sleep) {
  std::array<char, kRevisionReplyBytes> buf{};
  ImagerIdentity id;

  auto exchange = [&](std::string_view frame, size_t capacity) {
    // The replies share buf and the returned view points into it, so each one must be parsed
    // before the next exchange overwrites it.
    const std::string_view reply = Exchange(port, frame, buf.data(), capacity);
    id.nReplyBytes += reply.size();
    return reply;
  };
  id.nAimerY = ParseNumberAfter(exchange(kQueryAimerY, kShortReplyBytes), 'T', 'R');
  if (sleep)
    sleep(kAimerQueryGapMs);
  else
    plat::sleepMs(kAimerQueryGapMs);
  id.nAimerX = ParseNumberAfter(exchange(kQueryAimerX, kShortReplyBytes), 'T', 'X');
  id.szDeviceSerial = ParseDeviceSerial(exchange(kQueryDeviceSerial, kShortReplyBytes));
  const std::string_view revision = exchange(kQueryRevision, kRevisionReplyBytes);
  port.Close();
  id.szEngineSerial = ParseEngineSerial(revision);
  return id;
}

}  // namespace

ImagerIdentity ReadImagerIdentity(CSerialPort& port, int nPort, const SleepFn& sleep) {
  port.Open(nPort);
  return RunQueries(port, sleep);
}

ImagerIdentity ReadImagerIdentity(CSerialPort& port, const std::string& szPort, const SleepFn& sleep) {
  port.Open(szPort);
  return RunQueries(port, sleep);
}

}  // namespace trueline
