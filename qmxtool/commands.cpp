/*
 * Runs the subcommands of a command-line tool that talks to a bar-code imager through the qmx SDK
 * calls. A command checks its arguments as far as it can, opens a Session, makes its SDK calls
 * while that Session lives, and prints JSON or text according to the common options. Settings
 * travel as byte records that begin with a four-byte size, mostly followed by a four-byte mask
 * choosing the field groups, so a read or write must be prepared with both. Success returns
 * kExitOk; errors leave through Fail, FailSdk or a thrown Failure with its own exit code.
 */
#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "config_fields.h"
#include "interrupt.h"
#include "output.h"
#include "port_list.h"

namespace qmxtool {
namespace {

// ASCII status bytes that end the imager's answers: ACK for a setting it took, ENQ for a tag it
// does not know, NAK for a value it does not take.
constexpr char kAck = 0x06;
constexpr char kEnq = 0x05;
constexpr char kNak = 0x15;
// Bounds a stream to be restored and sizes the first buffer of a backup. ParseStream spells the
// number out in its error text, so the two must change together.
constexpr size_t kMaxStreamBytes = 16384;

// The separator goes in front of each name once s holds text, so "a" and "b" give "a, b" and an
// empty list gives an empty string.
std::string ListOf(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

// The reference points at what FindItem returned, not at a copy. Fail does not return, which is
// why no return follows it.
const Item& ItemOrFail(const std::string& name) {
  if (const Item* item = FindItem(name)) return *item;
  Fail(kExitUsage, "unknown item '" + name + "'", "The items are: " + ItemNames() + ".");
}

std::string FieldNames(const std::vector<Field>& fields) {
  std::vector<std::string> names;
  for (const Field& f : fields) names.push_back(f.name);
  return ListOf(names);
}

// FIELD=VALUE split at the first '='.
std::pair<std::string, std::string> Assignment(const std::string& a) {
  const size_t eq = a.find('=');
  // An empty name is refused here, but an empty value passes: "x=" gives "x" and "", and "a=b=c"
  // gives "a" and "b=c". Whether an empty value is fit is left to ParseField.
  if (eq == std::string::npos || eq == 0)
    Fail(kExitUsage, "'" + a + "' is no FIELD=VALUE", "Write each change as FIELD=VALUE, for example beeperVolume=2.");
  return {a.substr(0, eq), a.substr(eq + 1)};
}

// Int fields become JSON numbers and the other types become text. The number is copied out with
// memcpy because the record is a plain byte buffer, in which a field cannot be read through an
// int32_t pointer without breaking the alignment and aliasing rules.
Json FieldJson(const Field& f, const unsigned char* record) {
  const std::string text = FieldText(f, record);
  if (f.type == FieldType::Int) {
    int32_t v;
    std::memcpy(&v, record + f.offset, 4);
    return v;
  }
  return Utf8(text);
}

// The reply of a menu command; empty when the exchange failed.
std::string Exchange(const std::string& body, bool raw, Result_t* result = nullptr) {
  // A failed exchange and an empty answer both come back as an empty string; a caller that must
  // tell them apart passes result. With raw set the body has to bring its own framing, as in
  // RefusedEntries.
  std::vector<char> reply(16384);
  uint32_t length = 0;
  const Result_t r = qmxSendMessage(body.data(), static_cast<int32_t>(body.size()), raw ? 1 : 0, reply.data(),
                                    static_cast<int32_t>(reply.size()), &length);
  if (result) *result = r;
  if (r != RESULT_SUCCESS) return {};
  return std::string(reply.data(), length);
}

// The imager's allowed values of a tag, from its range query ("BEPLVL0-3<ACK>").
std::string RangeOf(const std::string& tag) {
  // An empty result means that no range is known, and CmdSet then leaves the field out of its
  // hint. Tags of another length are not asked about, since the answer is cut at a fixed six
  // characters.
  if (tag.size() != 6) return {};
  std::string reply = Exchange(tag + "*", false);
  // Eight bytes are the least that can hold the six of the tag, one of range and the ACK. An
  // answer that repeats another tag is dropped.
  if (reply.size() < 8 || reply.compare(0, 6, tag) != 0) return {};
  const size_t ack = reply.find(kAck);
  if (ack == std::string::npos || ack <= 6) return {};
  // For "BEPLVL0-3<ACK>" the ACK is at index 9, so three characters from index 6 are taken: "0-3".
  return reply.substr(6, ack - 6);
}

// After a write that failed: whether the imager still answers, so that the
// failure was a refusal and not a lost line.
bool StillAnswers(const Item& item) {
  // Probes with a full read of the same item into a record of its own, so the caller's record
  // stays as it was. Only success counts as an answer.
  std::vector<unsigned char> probe(item.size, 0);
  uint32_t size = item.size;
  std::memcpy(probe.data(), &size, 4);
  if (item.fullMask) std::memcpy(probe.data() + 4, &item.fullMask, 4);
  return qmxReadConfigItem(1, item.id, probe.data()) == RESULT_SUCCESS;
}

// Returns the bytes unchanged. A file above the limit is no error here: the result is then longer
// than limit, and the caller has to notice that by its size.
std::string ReadSmallFile(const std::string& path, size_t limit) {
#ifdef _WIN32
  // Without O_BINARY the Windows runtime would turn CR LF into LF and take Ctrl-Z as the end of
  // the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);
#else
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG test
  // below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) Fail(kExitFile, path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(kExitFile, path + ": not a regular file");
  }
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal that arrives before any byte was read is no error; the read is simply made again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is kept aside because close may overwrite it before the message is built.
      const int e = errno;
      ::close(fd);
      Fail(kExitFile, path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // Stops a huge file from being loaded whole. At most one chunk goes beyond the limit, so the
    // text never exceeds limit + 8192 bytes.
    if (text.size() > limit) break;
  }
  ::close(fd);
  return text;
}

bool IsTagChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A configuration stream read as the imager reads a command body: entries
// "TAGvalue" separated by ';', each tag six capitals, digits or '_', further
// settings of the same family after ',' with their three-letter ends; a
// double quote opens or closes a text, inside which ';', '.' and '!' are
// text. Outside a text '.' and '!' end the command (a permanent and a
// temporary change): a file is refused when one would end it before its end,
// since the imager would not take what follows, and when a last one asks for
// another kind of change than the one the restore makes. The entries, as the
// imager will answer them, in *entries; the last terminator is taken off.
bool ParseStream(std::string& s, bool temporary, std::vector<std::string>* entries, std::string* why) {
  // All checks run before anything is sent. On failure *why holds the reason, while *entries may
  // be partly filled and must not be used.
  if (s.empty()) {
    *why = "the file is empty";
    return false;
  }
  if (s.size() > kMaxStreamBytes) {
    *why = "the file is larger than a configuration stream can be (16384 bytes)";
    return false;
  }
  entries->clear();
  bool quoted = false;
  size_t quoteAt = 0, start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // The unsigned copy makes bytes from 0x80 up compare as large numbers; as a signed char they
    // would be negative. The test comes before the quote handling, so quoted text must be
    // printable ASCII as well.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E) {
      *why = "byte " + std::to_string(i) + " is no printable character";
      return false;
    }
    if (c == '"') {
      quoted = !quoted;
      // Overwritten at every quote. If the text is still open at the end, the last quote seen is
      // the opening one, and that is the position reported.
      quoteAt = i;
      continue;
    }
    if (quoted) continue;
    if (c == '.' || c == '!') {
      const std::string kind = c == '!' ? "a temporary" : "a permanent";
      // A terminator is accepted only as the last byte: in "BEPLVL2." the '.' is at index 7 of 8
      // bytes. In "BEPLVL2.BEPLVL3" it is at 7 of 15 and the file is refused.
      if (i + 1 != s.size()) {
        *why = "the '" + std::string(1, static_cast<char>(c)) + "' at byte " + std::to_string(i) +
               " would end the command there (as " + kind + " change), and the imager would not take what follows";
        return false;
      }
      // The terminator in the file must agree with the option: '!' needs temporary, '.' needs it
      // unset. A stream without a terminator fits both.
      if ((c == '!') != temporary) {
        *why = "it ends in '" + std::string(1, static_cast<char>(c)) + "', " + kind + " change; restore it " +
               (c == '!' ? "with" : "without") + " --temporary, or take the '" + std::string(1, static_cast<char>(c)) +
               "' off";
        return false;
      }
      // Taken off because the callers say the kind of change themselves: CmdRestore by the option
      // of the write call, RefusedEntries by adding its own terminator to each frame.
      s.pop_back();
      break;
    }
    if (c == ';') {
      // For "BEPLVL2;BEPLVL3" the ';' is at 7, so bytes 0 to 6 become the first entry and the next
      // one starts at 8.
      entries->push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) {
    *why = "the quote at byte " + std::to_string(quoteAt) + " is not closed";
    return false;
  }
  // The last entry has no ';' behind it. A stream that ends in ';' leaves an empty entry here,
  // which the tag check below refuses.
  entries->push_back(s.substr(start));
  // Counts the byte position of each entry for the message: its length plus one for the ';', so
  // after a seven-byte entry at 0 the next is at 8.
  size_t at = 0;
  for (const std::string& e : *entries) {
    if (e.size() < 6 || !std::all_of(e.begin(), e.begin() + 6, IsTagChar)) {
      *why = "the entry at byte " + std::to_string(at) + " does not begin with a six-letter tag";
      return false;
    }
    at += e.size() + 1;
  }
  return true;
}

// The entries of a stream that the imager refuses, found by sending them
// again in frames of their own (what it took, it takes again unchanged).
std::vector<std::string> RefusedEntries(const std::vector<std::string>& entries, bool temporary) {
  // Sends settings again, so it has to use the same kind of change as the write that failed.
  // Entries keep their order, which is what ties an answer to its entry. If an exchange fails, its
  // reply is empty and that batch adds nothing to the list.
  std::vector<std::string> refused;
  size_t i = 0;
  while (i < entries.size()) {
    std::string body;
    std::vector<std::string> batch;
    // Joins entries while the body, its separators included, stays at 899 bytes or less. With the
    // three-byte prefix and the terminator a frame then has at most 903 bytes, below the 1023 that
    // CmdSend lets out raw.
    while (i < entries.size() && body.size() + entries[i].size() + 1 < 900) {
      body += (body.empty() ? "" : ";") + entries[i];
      batch.push_back(entries[i]);
      ++i;
    }
    // Reached when the entry at i alone has 899 bytes or more. Stepping i here is what keeps the
    // outer loop from running forever.
    if (batch.empty()) {  // one entry too long for a frame of its own
      refused.push_back(entries[i++]);
      continue;
    }
    const std::string frame = std::string("\x16M\r") + body + (temporary ? '!' : '.');
    const std::string reply = Exchange(frame, true);
    // One answer per entry, each ended by its status byte.
    size_t k = 0;
    for (char c : reply) {
      // The text that comes before a status byte is skipped; the status bytes alone are counted.
      // Answers ending in ACK, NAK, ACK for a batch of three put batch[1] in the list.
      if (c != kAck && c != kNak && c != kEnq) continue;
      // The bound on k keeps surplus status bytes in a reply from indexing past the batch.
      if (k < batch.size() && c != kAck) refused.push_back(batch[k]);
      ++k;
    }
  }
  return refused;
}

}  // namespace

std::string ItemNames() {
  std::vector<std::string> names;
  for (const Item& i : Items()) names.push_back(i.name);
  return ListOf(names);
}

std::string SymbologyNames() {
  std::vector<std::string> names;
  for (const Symbology& s : Symbologies()) names.push_back(s.name);
  // "all" is no entry of the table; CmdSymbology handles it apart and takes it for on, off,
  // defaults and range, not for get and set.
  names.push_back("all");
  return ListOf(names);
}

// ---------------------------------------------------------------------------

int CmdPorts(const CommonOptions& o) {
  // Needs no Session, so it works with no imager connected. An unreadable settings file does not
  // fail the command: the error is reported beside the ports that were found.
  const PortList list = ReadPortList();
  if (o.json) {
    Json ports = Json::array();
    for (const PortInfo& p : list.ports)
      ports.push_back({{"name", p.com},
                       {"path", p.path},
                       {"driver", p.driver},
                       {"kind", p.kind},
                       {"highRate", p.highRate},
                       {"fromSettings", p.fromSettings}});
    Json j = {{"settings", list.settingsPath}, {"ports", ports}};
    if (!list.settingsError.empty()) j["settingsError"] = list.settingsError;
    OutJson(j);
  } else {
    if (!list.settingsError.empty())
      std::fprintf(stderr, "qmxtool: the settings file's ports are left out: %s\n", list.settingsError.c_str());
    std::string text;
    if (list.ports.empty()) text = "No ports. Plug in the imager, or register one in " + list.settingsPath + ".\n";
    for (const PortInfo& p : list.ports) {
      char line[512];
      std::snprintf(line, sizeof line, "%-7s %-20s %-11s %s%s\n", p.com.c_str(), p.path.c_str(), p.kind.c_str(),
                    p.driver.c_str(), p.highRate ? "  (above 115200)" : "");
      text += line;
    }
    Out(text);
  }
  return kExitOk;
}

// Gathers everything in j first and builds the text output partly from it, so both forms show the
// same values. A failed read ends the command, except that an engine without factory data gives a
// null "engine".
int CmdInfo(const CommonOptions& o) {
  Session session(o);
  Json j;
  j["port"] = o.port;

  VersionInfo_t version{};
  // The size must be set before the call; the same holds for each record read below.
  version.dwStructSize = sizeof version;
  version.dwMask = 0xFF;
  Result_t r = qmxReadConfigItem(1, CONFIG_ITEM_VERSION, &version);
  if (r != RESULT_SUCCESS) FailSdk(r, "reading the revisions");
  Json rev;
  // Relies on the item table having a "version" entry whose field offsets match VersionInfo_t,
  // since FieldText reads the struct as plain bytes.
  for (const Field& f : FindItem("version")->fields)
    rev[f.name] = Utf8(FieldText(f, reinterpret_cast<const unsigned char*>(&version)));
  j["version"] = rev;

  ImagerCapabilities_t caps{};
  caps.dwStructSize = sizeof caps;
  r = qmxReadImagerCapabilities(&caps);
  if (r != RESULT_SUCCESS) FailSdk(r, "reading the capabilities");
  j["capabilities"] = {{"imageColumns", caps.imageColumns},
                       {"imageRows", caps.imageRows},
                       {"bitsPerPixel", caps.bitsPerPixel},
                       {"symbolDimension", caps.symbolDimension},
                       {"engineCode", caps.engineCode}};

  EngineInfo_t engine{};
  engine.dwStructSize = sizeof engine;
  r = qmxReadEngineInfo(&engine);
  if (r == RESULT_SUCCESS) {
    // The text members are fixed arrays that may be filled to the last byte, so strnlen bounds the
    // length instead of trusting a closing zero.
    auto text = [](const char* s, size_t n) { return Utf8(std::string(s, strnlen(s, n))); };
    j["engine"] = {{"engineId", text(engine.engineId, sizeof engine.engineId)},
                   {"serialNumber", text(engine.serialNumber, sizeof engine.serialNumber)},
                   {"customSerialNumber", text(engine.customSerialNumber, sizeof engine.customSerialNumber)},
                   {"aimerX", engine.aimerX},
                   {"aimerY", engine.aimerY},
                   {"firmwareRevision", text(engine.firmwareRevision, sizeof engine.firmwareRevision)},
                   {"firmwareChecksum", text(engine.firmwareChecksum, sizeof engine.firmwareChecksum)},
                   {"ledColor", engine.ledColor == 1 ? "red" : "green"},
                   {"pixelClock", engine.pixelClock}};
  } else if (r == RESULT_UNSUPPORTED_FUNCTION) {
    j["engine"] = nullptr;  // a legacy engine has no factory data
  } else {
    FailSdk(r, "reading the engine information");
  }

  ConnectConfig_t line{};
  line.dwSize = sizeof line;
  r = qmxReadConfigItem(1, CONFIG_ITEM_SERIAL_PORT, &line);
  if (r != RESULT_SUCCESS) FailSdk(r, "reading the line settings");
  // A parity of 0 is shown as 'N', and a stop-bit value other than 2 is shown as 1. With 115200,
  // 8, 0 and 1 the text line below reads "115200 baud, 8N1".
  j["line"] = {{"baud", line.dwBaudRate},
               {"dataBits", line.dwDataBits},
               {"parity", std::string(1, static_cast<char>(line.dwParity ? line.dwParity : 'N'))},
               {"stopBits", line.dwStopBits == 2 ? 2 : 1}};

  if (o.json) {
    OutJson(j);
    return kExitOk;
  }
  std::string t = "Port: " + o.port + "\n";
  for (auto it = j["version"].begin(); it != j["version"].end(); ++it)
    t += "  " + it.key() + ": " + Visible(it.value().get<std::string>()) + "\n";
  t += "Capabilities: " + std::to_string(caps.imageColumns) + " x " + std::to_string(caps.imageRows) + ", " +
       std::to_string(caps.bitsPerPixel) + " bits per pixel, symbol dimension " + std::to_string(caps.symbolDimension) +
       ", engine code " + std::to_string(caps.engineCode) + "\n";
  if (j["engine"].is_null()) {
    t += "Engine information: not available on this engine\n";
  } else {
    t += "Engine:\n";
    for (auto it = j["engine"].begin(); it != j["engine"].end(); ++it)
      t += "  " + it.key() + ": " + (it.value().is_string() ? it.value().get<std::string>() : it.value().dump()) + "\n";
  }
  t += "Line: " + std::to_string(line.dwBaudRate) + " baud, " + std::to_string(line.dwDataBits) +
       j["line"]["parity"].get<std::string>() + std::to_string(line.dwStopBits == 2 ? 2 : 1) + "\n";
  Out(t);
  return kExitOk;
}

// Without names it shows all fields of the item. Names are looked up before the Session is opened,
// so a misspelt one costs no connect, and fields print in the order in which they were given.
int CmdGet(const CommonOptions& o, const std::string& itemName, const std::vector<std::string>& names) {
  const Item& item = ItemOrFail(itemName);
  std::vector<const Field*> fields;
  uint32_t mask = 0;
  for (const std::string& n : names) {
    const Field* f = FindField(item, n);
    if (!f)
      Fail(kExitUsage, "unknown field '" + n + "' of " + item.name,
           "The fields of " + std::string(item.name) + " are: " + FieldNames(item.fields) + ".");
    fields.push_back(f);
    mask |= f->mask;
  }
  if (fields.empty()) {
    for (const Field& f : item.fields) fields.push_back(&f);
    mask = item.fullMask;
  }
  // The version item is read with its full mask even when single fields were named; the output
  // still holds only those.
  if (item.id == CONFIG_ITEM_VERSION) mask = item.fullMask;

  Session session(o);
  std::vector<unsigned char> record(item.size, 0);
  const uint32_t size = item.size;
  std::memcpy(record.data(), &size, 4);
  // An item whose fullMask is 0 gets no mask written, and its bytes from offset 4 on stay as they
  // were.
  if (item.fullMask) std::memcpy(record.data() + 4, &mask, 4);
  const Result_t r = qmxReadConfigItem(1, item.id, record.data());
  if (r != RESULT_SUCCESS) FailSdk(r, "reading " + std::string(item.name));

  if (o.json) {
    Json values;
    for (const Field* f : fields) values[f->name] = FieldJson(*f, record.data());
    OutJson({{"port", o.port}, {"item", item.name}, {"values", values}});
  } else {
    std::string t;
    for (const Field* f : fields) t += std::string(f->name) + "=" + Visible(FieldText(*f, record.data())) + "\n";
    Out(t);
  }
  return kExitOk;
}

// Works as read, change, write, read back: the record is read with the mask of the named fields,
// the new values are laid over it, and what is printed comes from a fresh read, not from the
// arguments.
int CmdSet(const CommonOptions& o, const std::string& itemName, const std::vector<std::string>& assignments) {
  const Item& item = ItemOrFail(itemName);
  if (item.id == CONFIG_ITEM_VERSION)
    Fail(kExitUsage, "version is read only", "Read it with 'qmxtool get PORT version'.");
  if (assignments.empty()) Fail(kExitUsage, "nothing to set", "Give one or more FIELD=VALUE.");
  struct Change {
    const Field* field;
    std::string value;
  };
  std::vector<Change> changes;
  uint32_t mask = 0;
  // Checked before connecting: a typing error costs no connect.
  std::vector<unsigned char> scratch(item.size, 0);
  for (const std::string& a : assignments) {
    auto [name, value] = Assignment(a);
    const Field* f = FindField(item, name);
    if (!f)
      Fail(kExitUsage, "unknown field '" + name + "' of " + item.name,
           "The fields of " + std::string(item.name) + " are: " + FieldNames(item.fields) + ".");
    std::string why;
    // Parsed into a record that is thrown away, just to find errors. The value is kept as text and
    // parsed again into the real record once that has been read.
    if (!ParseField(*f, value, scratch.data(), &why))
      Fail(kExitUsage, std::string(item.name) + " " + f->name + ": " + why);
    changes.push_back({f, value});
    mask |= f->mask;
  }

  Session session(o);
  // Fields that share a mask bit go out together: read them first, so that
  // those not named keep their values.
  std::vector<unsigned char> record(item.size, 0);
  const uint32_t size = item.size;
  std::memcpy(record.data(), &size, 4);
  if (item.fullMask) std::memcpy(record.data() + 4, &mask, 4);
  Result_t r = qmxReadConfigItem(1, item.id, record.data());
  if (r != RESULT_SUCCESS) FailSdk(r, "reading " + std::string(item.name));
  std::string why;
  // The result goes unchecked because each value already passed the same ParseField above. When a
  // field is named twice, the later value wins.
  for (const Change& c : changes) ParseField(*c.field, c.value, record.data(), &why);
  // Set again after the read, so that the write covers exactly the chosen groups whatever the read
  // left in this word.
  if (item.fullMask) std::memcpy(record.data() + 4, &mask, 4);
  r = qmxWriteConfigItem(item.id, record.data(), o.temporary ? 1 : 0);
  if (r != RESULT_SUCCESS) {
    // A refused value and a lost line give the same SDK result. If a plain read still succeeds,
    // the line works and the value was refused, which earns kExitRefused and the allowed ranges as
    // a hint.
    if (r == RESULT_COMMUNICATION_FAILED && StillAnswers(item)) {
      std::string hint = "The imager refused the value";
      std::string ranges;
      for (const Change& c : changes)
        if (std::string range = RangeOf(c.field->tag); !range.empty())
          ranges += (ranges.empty() ? "" : ", ") + std::string(c.field->name) + " " + range;
      if (!ranges.empty()) hint += "; it allows " + ranges;
      throw Failure{kExitRefused, static_cast<int>(r), "writing " + std::string(item.name), hint + "."};
    }
    FailSdk(r, "writing " + std::string(item.name));
  }

  // What the imager holds now.
  std::vector<unsigned char> back(item.size, 0);
  std::memcpy(back.data(), &size, 4);
  if (item.fullMask) std::memcpy(back.data() + 4, &mask, 4);
  r = qmxReadConfigItem(1, item.id, back.data());
  if (r != RESULT_SUCCESS) FailSdk(r, "reading " + std::string(item.name) + " back");
  if (o.json) {
    Json values;
    for (const Change& c : changes) values[c.field->name] = FieldJson(*c.field, back.data());
    OutJson({{"port", o.port}, {"item", item.name}, {"permanent", !o.temporary}, {"values", values}});
  } else {
    std::string t;
    for (const Change& c : changes)
      t += std::string(c.field->name) + "=" + Visible(FieldText(*c.field, back.data())) + "\n";
    Out(t);
  }
  return kExitOk;
}

// on, off, defaults and range each open their own Session and return early. get and set share the
// rest: set changes the record and reads it back, then both print all fields from it. Without an
// action it acts as get.
int CmdSymbology(const CommonOptions& o, const std::string& name, const std::vector<std::string>& args) {
  const bool all = name == "all";
  const Symbology* sym = all ? nullptr : FindSymbology(name);
  if (!all && !sym)
    Fail(kExitUsage, "unknown symbology '" + name + "'", "The symbologies are: " + SymbologyNames() + ".");
  const std::string action = args.empty() ? "get" : args[0];
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  const Symbology_t id = all ? SYM_ALL : sym->id;
  const int32_t option = o.temporary ? 1 : 0;
  const std::string label = all ? "all symbologies" : std::string(sym->name);

  if (action == "on" || action == "off" || action == "defaults") {
    if (!rest.empty()) Fail(kExitUsage, action + " takes no further arguments");
    Session session(o);
    const Result_t r = action == "defaults" ? qmxSetSymbologyDefaults(id, option)
                                            : qmxEnableDisableSymbology(id, action == "on" ? 1 : 0, option);
    if (r != RESULT_SUCCESS) FailSdk(r, label + " " + action);
    if (o.json)
      OutJson({{"port", o.port}, {"symbology", all ? "all" : sym->name}, {"done", action}});
    else
      Out(label + ": " + action + "\n");
    return kExitOk;
  }
  if (action == "range") {
    if (!rest.empty()) Fail(kExitUsage, "range takes no further arguments");
    Session session(o);
    // One slot for a single symbology, or SYMBOLOGY_COUNT for all. The -1 marks a slot that the
    // SDK left alone, and a pair that is still negative in both is passed over below.
    std::vector<int32_t> low(all ? SYMBOLOGY_COUNT : 1, -1), high(all ? SYMBOLOGY_COUNT : 1, -1);
    const Result_t r = qmxReadSymbologyRangeMaxMin(id, low.data(), high.data());
    if (r != RESULT_SUCCESS) FailSdk(r, label + " range", r == RESULT_NO_MAX_MIN ? "It has no length range." : "");
    Json j = Json::object();
    std::string t;
    for (size_t i = 0; i < low.size(); ++i) {
      if (low[i] < 0 && high[i] < 0) continue;
      // Slot i belongs to Symbologies()[i], so that table has to keep the SDK's order and hold
      // SYMBOLOGY_COUNT entries.
      const std::string n = all ? Symbologies()[i].name : sym->name;
      j[n] = {{"lowest", low[i]}, {"highest", high[i]}};
      t += n + ": minimum length " + std::to_string(low[i]) + " to " + std::to_string(high[i]) + "\n";
    }
    if (o.json)
      OutJson({{"port", o.port}, {"ranges", j}});
    else
      Out(t);
    return kExitOk;
  }
  if (action != "get" && action != "set")
    Fail(kExitUsage, "unknown action '" + action + "'",
         "The actions are on, off, get, set FIELD=VALUE..., defaults, range.");
  if (all) Fail(kExitUsage, "get and set take one symbology", "Name one: " + SymbologyNames() + ".");
  if (action == "get" && !rest.empty()) Fail(kExitUsage, "get takes no further arguments");
  if (action == "set" && rest.empty()) Fail(kExitUsage, "nothing to set", "Give one or more FIELD=VALUE.");

  const std::vector<Field>& fields = SymbologyFields(sym->kind);
  const uint32_t size = SymbologyRecordSize(sym->kind);
  uint32_t fullMask = 0;
  for (const Field& f : fields) fullMask |= f.mask;

  // set: the named flag bits and fields, checked before connecting.
  struct Change {
    const Field* field = nullptr;
    uint32_t bit = 0;
    bool on = false;
    std::string value;
  };
  std::vector<Change> changes;
  uint32_t mask = 0;
  std::vector<unsigned char> scratch(size, 0);
  for (const std::string& a : rest) {
    auto [n, value] = Assignment(a);
    Change c;
    // A field answers to its name or, if it has one, to its tag, in upper or lower case. Flag
    // names are tried only when no field matches.
    for (const Field& f : fields)
      if (strcasecmp(n.c_str(), f.name) == 0 || (*f.tag && strcasecmp(n.c_str(), f.tag) == 0)) c.field = &f;
    if (!c.field) {
      for (const FlagBit& b : FlagBits())
        if (strcasecmp(n.c_str(), b.name) == 0) c.bit = b.bit;
      // A zero bit serves as "not found", so a flag in the table must have a nonzero bit.
      if (c.bit == 0) {
        std::vector<std::string> flagNames;
        for (const FlagBit& b : FlagBits()) flagNames.push_back(b.name);
        Fail(kExitUsage, "unknown field '" + n + "' of " + sym->name,
             "The fields are " + FieldNames(fields) + ", and the flags " + ListOf(flagNames) + " (=1 or =0).");
      }
      if (value != "0" && value != "1") Fail(kExitUsage, n + " is 1 or 0, not '" + value + "'");
      c.on = value == "1";
      // The named flags are bits of one word, so they all select the same mask bit and travel
      // together; the read below supplies the bits that were not named.
      mask |= 0x1;
    } else {
      std::string why;
      if (!ParseField(*c.field, value, scratch.data(), &why))
        Fail(kExitUsage, std::string(sym->name) + " " + n + ": " + why);
      c.value = value;
      mask |= c.field->mask;
    }
    changes.push_back(c);
  }

  Session session(o);
  std::vector<unsigned char> record(size, 0);
  std::memcpy(record.data(), &size, 4);
  const uint32_t readMask = action == "get" ? fullMask : mask;
  std::memcpy(record.data() + 4, &readMask, 4);
  Result_t r = qmxReadSymbologyConfig(1, id, record.data());
  if (r != RESULT_SUCCESS)
    FailSdk(r, "reading " + label, r == RESULT_UNSUPPORTED_FUNCTION ? "This engine does not read " + label + "." : "");

  if (action == "set") {
    std::string why;
    uint32_t flags;
    // The flags word is changed in a local copy, in the order of the arguments. A "flags"
    // assignment reloads the copy from the record, so flags=0 followed by one named flag set to 1
    // leaves just that bit, while the reverse order leaves 0.
    std::memcpy(&flags, record.data() + 8, 4);
    for (const Change& c : changes) {
      if (c.field) {
        ParseField(*c.field, c.value, record.data(), &why);
        if (c.field->type == FieldType::Int && std::strcmp(c.field->name, "flags") == 0)
          std::memcpy(&flags, record.data() + 8, 4);
      } else {
        flags = c.on ? (flags | c.bit) : (flags & ~c.bit);
      }
    }
    if (sym->kind != SymbologyKind::Ocr) std::memcpy(record.data() + 8, &flags, 4);
    std::memcpy(record.data() + 4, &mask, 4);
    r = qmxWriteSymbologyConfig(id, record.data(), option);
    if (r != RESULT_SUCCESS) {
      std::string hint;
      if (r == RESULT_COMMUNICATION_FAILED) {
        int32_t lo = -1, hi = -1;
        // Succeeds only if the imager still answers, so it shows that the line works and fetches
        // the length limits for the hint at the same time.
        if (qmxReadSymbologyRangeMaxMin(id, &lo, &hi) == RESULT_SUCCESS) {
          hint = "The imager refused the value; the minimum length of " + label + " may be " + std::to_string(lo) +
                 " to " + std::to_string(hi) + ".";
          throw Failure{kExitRefused, static_cast<int>(r), "writing " + label, hint};
        }
      }
      FailSdk(r, "writing " + label, hint);
    }
    // The write used only the changed groups. The full mask is needed here because the output
    // below prints every field of the record.
    std::memcpy(record.data() + 4, &fullMask, 4);
    r = qmxReadSymbologyConfig(1, id, record.data());
    if (r != RESULT_SUCCESS) FailSdk(r, "reading " + label + " back");
  }

  Json values;
  std::string t;
  for (const Field& f : fields) {
    values[f.name] = FieldJson(f, record.data());
    if (std::strcmp(f.name, "flags") != 0) {
      t += std::string(f.name) + "=" + Visible(FieldText(f, record.data())) + "\n";
      continue;
    }
    // The flags word in hex with the names of its bits.
    uint32_t flags;
    std::memcpy(&flags, record.data() + f.offset, 4);
    Json names = Json::array();
    std::string list;
    for (const FlagBit& b : FlagBits())
      if (flags & b.bit) {
        names.push_back(b.name);
        list += (list.empty() ? "" : " ") + std::string(b.name);
      }
    values["flagNames"] = names;
    char hex[16];
    // The buffer of 16 holds "0x", eight digits and the closing zero, 11 bytes. Flags with no name
    // in the table show up only in the hex value.
    std::snprintf(hex, sizeof hex, "0x%08X", flags);
    t += std::string("flags=") + hex + (list.empty() ? "" : " (" + list + ")") + "\n";
  }
  if (o.json)
    OutJson({{"port", o.port}, {"symbology", sym->name}, {"values", values}});
  else
    Out(t);
  return kExitOk;
}

// Commit is reached only after the stream has been read completely; a failed read leaves the
// function before it.
int CmdBackup(const CommonOptions& o, const std::string& file) {
  PendingFile out(file);
  Session session(o);
  std::vector<char> buffer(kMaxStreamBytes + 1);
  int32_t length = 0;
  Result_t r = qmxReadConfigStream(buffer.data(), static_cast<uint32_t>(buffer.size()), &length);
  // On this result length is taken as the size needed, and the read is tried once more with one
  // byte to spare. The bound of 1 << 24 keeps a senseless length from asking for a huge buffer.
  if (r == RESULT_BUFFER_TOO_SMALL && length > 0 && length < (1 << 24)) {
    buffer.assign(static_cast<size_t>(length) + 1, 0);
    r = qmxReadConfigStream(buffer.data(), static_cast<uint32_t>(buffer.size()), &length);
  }
  if (r != RESULT_SUCCESS) FailSdk(r, "reading the configuration stream");
  const std::string stream(buffer.data(), static_cast<size_t>(length));
  // The line end is for the file only; CmdRestore strips it again, and the byte count in the
  // summary leaves it out.
  const std::string text = stream + "\n";
  out.Commit(text.data(), text.size());
  size_t entries = 0;
  if (!stream.empty()) {
    std::string copy = stream, why;
    std::vector<std::string> parsed;
    // Parsing a copy keeps ParseStream from shortening the stream. If the stream does not parse as
    // a permanent change, the entries are estimated as the number of ';' plus one, which also
    // counts those inside quotes.
    entries = ParseStream(copy, false, &parsed, &why)
                  ? parsed.size()
                  : 1 + static_cast<size_t>(std::count(stream.begin(), stream.end(), ';'));
  }
  Summary(out, o.json ? Json({{"port", o.port}, {"file", file}, {"bytes", stream.size()}, {"entries", entries}}).dump() + "\n"
                     : "Saved " + std::to_string(entries) + " entries (" + std::to_string(stream.size()) +
                           " bytes) to " + file + "\n");
  return kExitOk;
}

int CmdRestore(const CommonOptions& o, const std::string& file) {
  // The two extra bytes leave room for a CR LF after a stream of full size: 16384 + 2 bytes are
  // read whole and shrink to 16384. Larger files come back longer and ParseStream refuses them.
  std::string stream = ReadSmallFile(file, kMaxStreamBytes + 2);
  while (!stream.empty() && (stream.back() == '\n' || stream.back() == '\r')) stream.pop_back();
  std::string why;
  std::vector<std::string> entries;
  if (!ParseStream(stream, o.temporary, &entries, &why))
    Fail(kExitFile, file + " is not a configuration stream: " + why,
         "Restore a file that 'qmxtool backup' wrote; nothing was sent.");
  Session session(o);
  const Result_t r = qmxWriteConfigStream(stream.data(), static_cast<int32_t>(stream.size()), o.temporary ? 1 : 0);
  if (r != RESULT_SUCCESS) {
    if (r == RESULT_COMMUNICATION_FAILED) {
      // The failed write does not say which entry was at fault, so they are sent again in small
      // frames. An empty list means that no refusal was seen, and the SDK error is then reported
      // as it is.
      const std::vector<std::string> refused = RefusedEntries(entries, o.temporary);
      if (!refused.empty()) {
        std::string list;
        // The message names at most 20 entries, so 23 refused ones end in "and 3 more". The
        // Failure carries the full list.
        for (size_t i = 0; i < refused.size() && i < 20; ++i) list += (i ? ", " : "") + Visible(refused[i]);
        if (refused.size() > 20) list += " and " + std::to_string(refused.size() - 20) + " more";
        Failure f{kExitRefused, static_cast<int>(r), "restoring " + file,
                  "The imager refused " + std::to_string(refused.size()) + " of the entries: " + list +
                      ". It took the others.",
                  refused};
        throw f;
      }
    }
    FailSdk(r, "restoring " + file);
  }
  // The SDK fails the write when the imager answers any entry with other than
  // ACK, and the file ends the command nowhere before its end: every entry
  // was taken.
  if (o.json)
    OutJson({{"port", o.port}, {"file", file}, {"entries", entries.size()}, {"refused", Json::array()}});
  else
    Out("Restored " + std::to_string(entries.size()) + " entries from " + file + "\n");
  return kExitOk;
}

int CmdDefaults(const CommonOptions& o, const std::string& name) {
  // "all" and "symbology" are settled before the item lookup, so an item with either name could
  // not be reached here.
  ConfigItem_t id = CONFIG_ITEM_ALL;
  if (name == "symbology")
    id = CONFIG_ITEM_SYMBOLOGY;
  else if (name != "all")
    id = ItemOrFail(name).id;
  if (id == CONFIG_ITEM_VERSION) Fail(kExitUsage, "version has no defaults");
  Session session(o);
  const Result_t r = qmxSetConfigItemToDefaults(id, o.temporary ? 1 : 0);
  if (r != RESULT_SUCCESS) FailSdk(r, "restoring the defaults of " + name);
  if (o.json)
    OutJson({{"port", o.port}, {"defaults", name}});
  else
    Out("Defaults restored: " + name + "\n");
  return kExitOk;
}

int CmdCapture(const CommonOptions& o, int count, int64_t timeoutMs, bool raw) {
  if (count < 0) Fail(kExitUsage, "--count is 0 (until Ctrl-C) or more");
  // A negative timeout becomes the largest 32-bit value.
  const uint32_t timeout = timeoutMs < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(timeoutMs);
  Session session(o);
  int read = 0;
  while (count == 0 || read < count) {
    if (Interrupted()) break;
    BarcodeData_t code{};
    code.dwSize = sizeof code;
    const Result_t r = qmxCaptureBarcode(&code, timeout, 1);
    if (r == RESULT_CANCELLED || Interrupted()) break;
    // With a count of 0 a timeout just starts the next wait, so the loop runs until it is
    // cancelled. With a fixed count the same result is an error.
    if (r == RESULT_NO_BAR_CODE && count == 0) continue;
    if (r != RESULT_SUCCESS)
      FailSdk(
          r, "capture",
          r == RESULT_NO_BAR_CODE ? "Nothing was read in time: present a bar code, or give a longer --timeout." : "");
    // The reported length is held to the size of szData, so the copy cannot run past the array.
    // The data may contain zero bytes, which is why it is built from a length.
    const size_t n = std::min<size_t>(code.dwLength, sizeof code.szData);
    const std::string data(code.szData, n);
    // An identifier byte of 0 is shown as '-', so the text always has three characters.
    const std::string ids{code.chId0 ? code.chId0 : '-', code.chId1 ? code.chId1 : '-', code.chId2 ? code.chId2 : '-'};
    if (raw) {
      Out(data + "\n");
    } else if (o.json) {
      OutJson({{"data", Utf8(data)}, {"length", n}, {"ids", Utf8(ids)}});
    } else {
      Out(Visible(ids) + " " + Visible(data) + "\n");
    }
    ++read;
  }
  if (Interrupted()) {
    Failure f{kExitCancelled, RESULT_CANCELLED, "capture", "Cancelled after " + std::to_string(read) + " bar code(s)."};
    throw f;
  }
  return kExitOk;
}

// The SDK call blocks this thread until the upgrade ends, so a second thread draws the progress
// from the percent cell that the SDK updates.
int CmdUpgrade(const CommonOptions& o, const std::string& file, bool boot) {
  {
    // The SDK checks the file too; this gives a missing file its system text.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) Fail(kExitFile, file + ": " + std::strerror(errno));
  }
  Session session(o, true);
  uint32_t percent = 0;
  std::atomic<bool> done{false};
  ProgressBar bar(boot ? "boot code" : "firmware", !o.json);
  std::thread progress([&] {
    // The SDK stores the cell with single aligned stores from the calling thread.
    std::atomic_ref<uint32_t> cell(percent);
    // Looks every 100 ms, so after done is set the thread may take about that long to end.
    while (!done.load()) {
      bar.Update(cell.load(std::memory_order_relaxed));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const Result_t r =
      boot ? qmxUpgradeBootCode(file.c_str(), &percent, 0) : qmxUpgradeFirmware(file.c_str(), &percent, 0);
  done = true;
  // Joined before the bar is used again, so only one thread at a time touches it, and before
  // percent and done go out of scope.
  progress.join();
  // The last poll may have come before the SDK stored its final value, so a success is drawn as
  // 100 here.
  if (r == RESULT_SUCCESS) bar.Update(100);
  bar.Finish();
  if (r != RESULT_SUCCESS) {
    // Tested before the SDK result is explained, so that Ctrl-C is reported as a cancellation and
    // not as a failed upgrade.
    if (Interrupted())
      throw Failure{kExitCancelled, static_cast<int>(r), "upgrade cancelled",
                    "The imager now runs its boot code: run the upgrade again to load a firmware."};
    std::string hint;
    if (r == RESULT_FILE_INVALID)
      hint = "The file is no " + std::string(boot ? "boot-code" : "firmware") +
             " file or is damaged ('mkfirmware --check FILE' tells); nothing was sent.";
    else if (r == RESULT_FIRMWARE_CORRUPTED)
      hint = "The imager now runs its boot code: run the upgrade again.";
    else if (r == RESULT_UNSUPPORTED_FUNCTION)
      hint = "Boot-code upgrades need PowerUser = 1 in the settings file's [SOFTWARE.Quillon.VistaDemos].";
    FailSdk(r, "upgrade with " + file, hint);
  }
  if (o.json)
    OutJson({{"port", o.port}, {"file", file}, {"kind", boot ? "boot" : "firmware"}, {"percent", 100}});
  else
    Out((boot ? "Boot code" : "Firmware") + std::string(" loaded from ") + file + "\n");
  return kExitOk;
}

int CmdSend(const CommonOptions& o, const std::string& text, bool raw) {
  // \r \n \t \\ and \xNN spell bytes that a shell argument cannot hold.
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is sent as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r')
      bytes += '\r';
    else if (c == 'n')
      bytes += '\n';
    else if (c == 't')
      bytes += '\t';
    else if (c == '\\')
      bytes += '\\';
    else if (c == 'x' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // At this point i is on the 'x'. For \x41 the two digits give 0x41, the letter A, and i
      // moves on to the last digit, from which the loop steps further.
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      Fail(kExitUsage, "unknown escape \\" + std::string(1, c), "Use \\r, \\n, \\t, \\\\ or \\xNN.");
    }
  }
  if (bytes.empty()) Fail(kExitUsage, "nothing to send");
  // Measured after the escapes are resolved, so \x41 counts as one byte and not four.
  if (bytes.size() > (raw ? 1023u : 1019u))
    Fail(kExitUsage, "the command has " + std::to_string(bytes.size()) + " bytes",
         raw ? "At most 1023 bytes go out raw." : "A menu command has at most 1019 bytes.");
  Session session(o);
  Result_t r;
  const std::string reply = Exchange(bytes, raw, &r);
  if (r != RESULT_SUCCESS) FailSdk(r, "sending " + Visible(bytes));
  // The SDK call can succeed although the imager turned a setting down; that shows only in the
  // status bytes of the reply. One NAK or ENQ anywhere makes the command count as refused, and the
  // reply is still printed before the exit code says so.
  const bool refused = reply.find(kNak) != std::string::npos || reply.find(kEnq) != std::string::npos;
  if (o.json)
    OutJson({{"port", o.port}, {"sent", Utf8(bytes)}, {"reply", Visible(reply)}, {"accepted", !refused}});
  else
    Out(Visible(reply) + "\n");
  if (refused) {
    std::fprintf(stderr,
                 "qmxtool: the imager refused part of the command (<NAK>: a value it does not take, "
                 "<ENQ>: a tag it does not know)\n");
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace qmxtool
