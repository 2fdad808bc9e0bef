#include "control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "imager_sim/model.h"

namespace imgsim {

namespace {

std::string error(const std::string& why) { return "error " + why; }

// The words of a line, split at spaces.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

std::string controlCommand(Device& device, const Profile& identity, const std::string& line) {
  const std::vector<std::string> w = words(line);
  if (w.empty()) return error("empty command");
  const std::string& cmd = w[0];
  if (cmd == "fault") {
    // The whole set at once, as --fault builds it: what is not named is off.
    if (w.size() < 2) return error("fault expects SPEC... or none");
    Faults faults;
    for (size_t i = 1; i < w.size(); ++i) {
      std::string why;
      if (!parseFault(w[i], faults, &why)) return error(why);
    }
    device.setFaults(faults);
    return "ok";
  }
  if (cmd == "rate") {
    char* end = nullptr;
    const unsigned long baud = w.size() == 2 ? std::strtoul(w[1].c_str(), &end, 10) : 0;
    if (w.size() != 2 || *end != '\0' || baud > 0xFFFFFFFFul || baudIndex(static_cast<uint32_t>(baud)) < 0)
      return error("rate expects one of the device's line rates");
    LineState state = device.line();
    state.baud = static_cast<uint32_t>(baud);
    device.setLine(state);
    return "ok";
  }
  if (cmd == "profile") {
    if (w.size() != 2 || !isProfileName(w[1])) return error("profile expects one of the profile names");
    Profile p = identity;
    p.name = w[1];
    if (auto problem = profileProblem(p, SettingsTable::builtin())) return error(*problem);
    device.setProfile(p);
    return "ok";
  }
  if (cmd == "barcode") {
    // The rest of the line after one space, spaces included.
    const size_t at = line.find("barcode") + 8;
    const std::string data = at < line.size() ? line.substr(at) : "";
    if (data.empty() || data.size() > 9999) return error("barcode expects TEXT of 1 to 9999 bytes");
    device.queueBarcode(data);
    return "ok";
  }
  if (cmd == "set") {
    if (w.size() != 3) return error("set expects TAG VALUE");
    std::string problem;
    device.withModel([&](Model& m) {
      const Setting* s = m.table().find(w[1]);
      if (!s || s->kind == SettingKind::Action)
        problem = "unknown tag " + w[1];
      else if (!s->accepts(w[2]))
        problem = "not a value of " + w[1] + " (range " + (s->hasRange ? s->rangeText() : "none") + ")";
    });
    if (!problem.empty()) return error(problem);
    if (!device.setSetting(w[1], w[2])) return error("not a value of " + w[1]);
    return "ok";
  }
  if (cmd == "get") {
    if (w.size() != 2) return error("get expects TAG");
    const std::optional<std::string> value = device.setting(w[1]);
    if (!value) return error("unknown tag " + w[1]);
    return "ok " + *value;
  }
  return error("unknown command " + cmd + " (fault, rate, profile, barcode, set, get)");
}

int ControlServer::start(uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return errno;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    const int err = errno;
    stop();
    return err;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
  return 0;
}

void ControlServer::stop() {
  if (wake_[1] >= 0) ::close(wake_[1]);
  wake_[1] = -1;
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&listener_, &wake_[0]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ControlServer::run() {
  struct Client {
    int fd;
    std::string pending;
  };
  std::vector<Client> clients;
  for (;;) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;  // stop()
    const size_t polled = clients.size();  // a client accepted now is polled from the next round on
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && clients.size() < kClientLimit)
        clients.push_back({fd, {}});
      else if (fd >= 0)
        ::close(fd);
    }
    // Each client's complete lines in order; the reply to one goes out before the next is read.
    for (size_t i = polled; i-- > 0;) {
      if (fds[2 + i].revents == 0) continue;
      Client& c = clients[i];
      char buf[1024];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      bool drop = n <= 0;
      if (n > 0) c.pending.append(buf, size_t(n));
      size_t eol;
      while (!drop && (eol = c.pending.find('\n')) != std::string::npos) {
        std::string line = c.pending.substr(0, eol);
        c.pending.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string reply = controlCommand(device_, identity_, line) + "\n";
        // A client that does not take its replies is dropped rather than waited for.
        drop = ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(reply.size());
      }
      if (!drop && c.pending.size() > kLineLimit) {
        const std::string reply = error("line longer than " + std::to_string(kLineLimit) + " bytes") + "\n";
        (void)::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        drop = true;
      }
      if (drop) {
        ::close(c.fd);
        clients.erase(clients.begin() + long(i));
      }
    }
  }
  for (const Client& c : clients) ::close(c.fd);
}

}  // namespace imgsim
