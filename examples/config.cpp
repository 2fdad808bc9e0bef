// config: reads and changes the beeper volume, through the flat interface and
// through a menu command built with the class header's counted string.
//
//   config PORT VOLUME
//
// Connects to the imager on PORT (COM7, or a device path such as
// /dev/ttyACM0), prints the beeper item as qmxReadConfigItem reads it, sets
// the volume to VOLUME with qmxWriteConfigItem as a running value only (the
// imager forgets it at power off), reads it back both as a record and as the
// reply to the menu command BEPLVL?, and puts the old volume back.
// Exit codes: 0 done, 1 usage, 2 the connection failed, 3 the imager refused
// or did not answer, 4 the two reads disagree.
#include <qmxImager.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t kRunningValue = 1;  // writeOption: not kept over a power cycle

std::string Message(Result_t r) {
  char text[128];
  qmxGetErrorMessage(r, text, sizeof text);
  return text;
}

// Disconnects however the program leaves.
struct Connection {
  Result_t result;
  explicit Connection(const char* port) : result(qmxNamedConnect(port, nullptr)) {}
  ~Connection() {
    if (result == RESULT_SUCCESS) qmxDisconnect();
  }
};

bool ReadBeeper(BeeperConfig_t& beeper) {
  beeper = BeeperConfig_t{};
  beeper.dwStructSize = sizeof beeper;
  beeper.dwMask = 0x7F;  // every field
  const Result_t r = qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &beeper);
  if (r != RESULT_SUCCESS) std::fprintf(stderr, "config: reading the beeper item: %s\n", Message(r).c_str());
  return r == RESULT_SUCCESS;
}

bool WriteVolume(int32_t volume) {
  BeeperConfig_t beeper{};
  beeper.dwStructSize = sizeof beeper;
  beeper.dwMask = 0x08;  // beeperVolume alone
  beeper.beeperVolume = volume;
  const Result_t r = qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &beeper, kRunningValue);
  if (r != RESULT_SUCCESS) std::fprintf(stderr, "config: writing the volume: %s\n", Message(r).c_str());
  return r == RESULT_SUCCESS;
}

// The volume as the imager answers the menu command "BEPLVL?.": the reply
// repeats the tag, gives the value and ends with ACK and '.'.
bool QueryVolume(int32_t& volume, std::string& reply) {
  HSTRING command;
  if (!command.Assign("BEPLVL?.")) return false;
  char buffer[64];
  uint32_t length = 0;
  const Result_t r = qmxSendMessage(command.Text(), static_cast<int32_t>(command.Length()), 0, buffer,
                                    sizeof buffer, &length);
  if (r != RESULT_SUCCESS) {
    std::fprintf(stderr, "config: BEPLVL?: %s\n", Message(r).c_str());
    return false;
  }
  HSTRING answer;
  if (!answer.Assign(buffer, length)) return false;
  reply.assign(answer.Text(), answer.Length());
  // "BEPLVL" <digits> ACK "."
  if (reply.compare(0, 6, "BEPLVL") != 0 || reply.size() < 9 || reply[reply.size() - 2] != '\x06') return false;
  volume = std::atoi(reply.substr(6, reply.size() - 8).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: config PORT VOLUME\n");
    return 1;
  }
  char* end = nullptr;
  const long wanted = std::strtol(argv[2], &end, 10);
  if (*end != '\0' || wanted < 0 || wanted > 100) {
    std::fprintf(stderr, "config: VOLUME is a number\n");
    return 1;
  }
  Connection connection(argv[1]);
  if (connection.result != RESULT_SUCCESS) {
    std::fprintf(stderr, "config: %s: %s\n", argv[1], Message(connection.result).c_str());
    return 2;
  }

  BeeperConfig_t before;
  if (!ReadBeeper(before)) return 3;
  std::printf("beeperVolume=%d beepOnDecode=%d shortBeep=%d goodReadFrequency=%d\n", before.beeperVolume,
              before.beepOnDecode, before.shortBeep, before.goodReadFrequency);

  if (!WriteVolume(static_cast<int32_t>(wanted))) return 3;
  BeeperConfig_t after;
  int32_t queried = -1;
  std::string reply;
  if (!ReadBeeper(after) || !QueryVolume(queried, reply)) return 3;
  std::printf("written beeperVolume=%d, read back %d, BEPLVL? answers %d\n", static_cast<int>(wanted),
              after.beeperVolume, queried);

  const bool agree = after.beeperVolume == wanted && queried == wanted;
  if (!WriteVolume(before.beeperVolume)) return 3;
  std::printf("beeperVolume=%d again\n", before.beeperVolume);
  return agree ? 0 : 4;
}
