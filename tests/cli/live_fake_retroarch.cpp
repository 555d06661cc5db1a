/*
 * Answers RetroArch's UDP commands from a background thread, with the work RAM held in a vector,
 * so that a client can be tested without an emulator. Each datagram is received in serve(),
 * logged, perhaps dropped or delayed as the behaviour says, then turned into a reply by answer(),
 * which also changes the RAM and the pause state. The test's thread reaches that state through
 * accessors that copy it under one mutex, and serve() must let go of this mutex before it calls
 * answer(). The socket is bound before the thread starts and closed after it has ended.
 */
#include "live_fake_retroarch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quill::testing {
namespace {

constexpr std::uint32_t kWramStart = 0x7E0000;

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// caller owns the descriptor and must close it.
int boundSocket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Lower case without leading zeros: 0x7E0656 gives "7e0656", 0x656 gives "656".
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

std::uint16_t unusedPort() {
  std::uint16_t port = 0;
  ::close(boundSocket(port));
  return port;
}

FakeRetroArch::FakeRetroArch(std::vector<std::uint8_t> wram, bool playing)
    : m_wram(std::move(wram)), m_playing(playing) {
  // A shorter image is filled up with zeros and a longer one is cut, so an empty vector will do.
  // Valid addresses thus run from 0x7E0000 to 0x7FFFFF.
  m_wram.resize(0x20000);
  m_socket = boundSocket(m_port);
  m_thread = std::thread([this] { serve(); });
}

FakeRetroArch::~FakeRetroArch() {
  // An idle thread sees the flag after at most one 20 ms poll, a delaying one after its backlog.
  // Joining before the close keeps it from using a closed descriptor.
  m_stop = true;
  m_thread.join();
  ::close(m_socket);
}

// This sets the count of lost questions anew, but not m_readDelayed: the delay happens once in the
// object's life.
void FakeRetroArch::setBehaviour(const Behaviour& behaviour) {
  const std::lock_guard lock(m_mutex);
  m_behaviour = behaviour;
}

std::vector<std::uint8_t> FakeRetroArch::wram() const {
  const std::lock_guard lock(m_mutex);
  return m_wram;
}

bool FakeRetroArch::playing() const {
  const std::lock_guard lock(m_mutex);
  return m_playing;
}

std::vector<std::string> FakeRetroArch::requests() const {
  const std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<bool> FakeRetroArch::pausedAtWrites() const {
  const std::lock_guard lock(m_mutex);
  return m_pausedAtWrites;
}

void FakeRetroArch::serve() {
  std::vector<char> buffer(4096);
  while (!m_stop) {
    pollfd ready{m_socket, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    sockaddr_storage source{};
    socklen_t length = sizeof source;
    // RetroArch reads a command into 2 KiB.
    const ssize_t received =
        ::recvfrom(m_socket, buffer.data(), 2047, 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (received <= 0) continue;
    const std::string request(buffer.data(), static_cast<std::size_t>(received));
    std::chrono::milliseconds delay{0};
    std::optional<std::string> reply;
    {
      const std::lock_guard lock(m_mutex);
      // Logged before any drop, so requests() also counts the questions left unanswered.
      m_requests.push_back(request);
      if (!m_behaviour.answers) continue;
      if (m_behaviour.unansweredFirst > 0) {
        --m_behaviour.unansweredFirst;
        continue;
      }
      if (request.starts_with("READ_CORE_MEMORY") && !m_readDelayed) {
        m_readDelayed = true;
        delay = m_behaviour.firstReadDelay;
      }
    }
    if (delay.count() > 0) {
      // The answers come late: to this question and to every resend of it meanwhile,
      // one after the other, as RetroArch answers a backlog in one frame.
      std::this_thread::sleep_for(delay);
      std::vector<std::pair<std::string, sockaddr_storage>> backlog{{request, source}};
      for (;;) {
        pollfd more{m_socket, POLLIN, 0};
        if (::poll(&more, 1, 0) <= 0) break;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(m_socket, buffer.data(), 2047, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got <= 0) break;
        backlog.emplace_back(std::string(buffer.data(), static_cast<std::size_t>(got)), from);
        // Let go at the end of each pass, since answer() below locks the same mutex, which is not
        // recursive.
        const std::lock_guard lock(m_mutex);
        m_requests.push_back(backlog.back().first);
      }
      for (auto& [question, to] : backlog) {
        if (const auto late = answer(question))
          ::sendto(m_socket, late->data(), late->size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof(sockaddr_in));
      }
      continue;
    }
    reply = answer(request);
    if (reply)
      ::sendto(m_socket, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&source),
               length);
  }
}

// Without a value nothing is sent, which is also how an unknown command ends. Must be called
// without m_mutex held.
std::optional<std::string> FakeRetroArch::answer(const std::string& request) {
  const std::lock_guard lock(m_mutex);
  const Behaviour& b = m_behaviour;
  if (request == "GET_STATUS") {
    if (!b.statusAnswer.empty()) return b.statusAnswer;
    if (b.contentless) return std::string("GET_STATUS CONTENTLESS");
    return "GET_STATUS " + std::string(m_playing ? "PLAYING" : "PAUSED") + " " + b.system + "," +
           b.content + ",crc32=d23975c2\n";
  }
  if (request == "PAUSE_TOGGLE") {
    m_playing = !m_playing;
    return std::nullopt;
  }
  const char* arg = nullptr;
  if (request.starts_with("READ_CORE_MEMORY ")) {
    if (!b.readAnswer.empty()) return b.readAnswer;
    unsigned address = 0;
    unsigned count = 0;
    if (std::sscanf(request.c_str() + 17, "%x %u", &address, &count) != 2) return std::nullopt;
    std::string reply = "READ_CORE_MEMORY " + hex(address);
    if (!b.memoryMap) return reply + " -1 no memory map defined\n";
    if (address < kWramStart || address >= kWramStart + m_wram.size())
      return reply + " -1 no descriptor for address\n";
    const std::size_t at = address - kWramStart;
    // A read over the end is cut short, not refused: 4 bytes at 0x7FFFFE start at 0x1FFFE, where 2
    // are left.
    const std::size_t given = std::min<std::size_t>(count, m_wram.size() - at);
    for (std::size_t i = 0; i < given; ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", m_wram[at + i]);
      reply += byte;
    }
    return reply + "\n";
  }
  if (request.starts_with("WRITE_CORE_MEMORY ")) {
    // Noted ahead of every way out below, so refused writes count too.
    m_pausedAtWrites.push_back(!m_playing);
    if (!b.writeAnswer.empty()) return b.writeAnswer;
    arg = request.c_str() + 18;
    char* end = nullptr;
    const unsigned address = static_cast<unsigned>(std::strtoul(arg, &end, 16));
    arg = end;
    std::string reply = "WRITE_CORE_MEMORY " + hex(address);
    if (!b.memoryMap) return reply + " -1 no memory map defined\n";
    if (b.refusesWrites) return reply + " -1 hardcore mode is on\n";
    if (address < kWramStart || address >= kWramStart + m_wram.size())
      return reply + " -1 no descriptor for address\n";
    std::size_t at = address - kWramStart;
    std::size_t room = m_wram.size() - at;
    if (b.writesAtMost) room = std::min(room, *b.writesAtMost);
    std::size_t written = 0;
    // RetroArch's own loop: one byte for every strtoul while text is left.
    while (*arg != '\0' && room > 0) {
      // A blank after the last byte leaves strtoul without digits: it returns 0 and does not move
      // on, so zeros are written until room runs out. This count is then what ends the loop.
      --room;
      auto value = static_cast<std::uint8_t>(std::strtoul(arg, &end, 16));
      arg = end;
      // The inverted byte still counts as written, so the reply looks like a full success and only
      // reading back shows the damage.
      if (b.corruptsAt && *b.corruptsAt == kWramStart + at)
        value = static_cast<std::uint8_t>(~value);
      m_wram[at++] = value;
      ++written;
    }
    return reply + " " + std::to_string(written) + "\n";
  }
  return std::nullopt;
}

}  // namespace quill::testing
