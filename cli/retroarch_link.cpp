/*
 * Asks a RetroArch on the same machine for its status, toggles its pause, and reads and writes the
 * core's memory, all over UDP. The constructor settles the address once or leaves a refusal, which
 * exchange and pauseToggle return before they open a socket. status, readMemory and writeMemory
 * build a request, let exchange send it until an answer comes, and parse what follows the expected
 * prefix. What they read reaches the caller's object only after the whole answer has passed its
 * checks. Each call that talks to RetroArch opens a socket of its own, so none stays open between
 * calls.
 */
#include "retroarch_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "printable_text.h"

namespace quill::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long a question waits for its answer before it is sent again: RetroArch answers
// between two frames, so a question that got none within this was lost or came while
// RetroArch was busy.
constexpr std::chrono::milliseconds kResend{500};

// The longest answer taken: a datagram's most.
constexpr std::size_t kLongestAnswer = 65536;

// An answer as a message shows it: one line, cut short when it is long.
std::string shownAnswer(std::string_view answer) {
  // Counted in bytes before escaping, so the text shown can be longer: 60 control bytes become 240
  // characters.
  constexpr std::size_t kLongest = 60;
  while (!answer.empty() && answer.back() == '\n')
    answer.remove_suffix(1);
  std::string text = printable(answer.substr(0, kLongest));
  if (answer.size() > kLongest) text += "...";
  return "'" + text + "'";
}

// Whole seconds are written without a fraction, others with one decimal: 1000 gives "1 second",
// 2000 "2 seconds", 1500 "1.5 seconds".
std::string seconds(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f seconds", static_cast<double>(ms) / 1000.0);
  return text;
}

// Lower case, with no 0x and no leading zeros. The prefix an answer must start with is built from
// this spelling, so a change here changes which answers are accepted.
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The answer without the one line feed RetroArch ends it with.
std::string_view body(std::string_view answer) {
  if (!answer.empty() && answer.back() == '\n') answer.remove_suffix(1);
  return answer;
}

// RetroArch's own words after "-1" in an answer that refuses, or none.
std::optional<std::string> refusal(std::string_view rest) {
  // The blank matters: "-12" is not taken for a refusal and goes on to fail the caller's own
  // parsing.
  if (rest != "-1" && !rest.starts_with("-1 ")) return std::nullopt;
  rest.remove_prefix(2);
  while (!rest.empty() && rest.front() == ' ')
    rest.remove_prefix(1);
  // May be empty when RetroArch gave no words. That is still a refusal, unlike nullopt, and the
  // callers then leave out the brackets.
  return printable(rest);
}

// A socket closed when it goes out of scope.
class Socket {
 public:
  explicit Socket(int fd) : m_fd(fd) {}
  // A copy would close the same descriptor a second time, perhaps after the system had given its
  // number to something else.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

// Bank and offset as two and four digits: 0x7E0010 gives "$7E:0010". The top eight bits of the
// address are not shown.
std::string busAddress(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "$%02X:%04X", (address >> 16) & 0xFFU, address & 0xFFFFU);
  return text;
}

// Reports nothing itself: a host or port it will not use is kept in m_refusal and comes back as
// the failure of a later call.
RetroArchLink::RetroArchLink(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds timeout)
    : m_timeout(timeout) {
  // Only a numeric address of the loopback, or the name localhost, which is taken as
  // 127.0.0.1 without asking any resolver: nothing this sends may leave the machine.
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, numeric.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) {
      auto* address = reinterpret_cast<sockaddr_in*>(&m_address);
      address->sin_family = AF_INET;
      address->sin_port = htons(port);
      address->sin_addr = v4;
      m_addressLength = sizeof(sockaddr_in);
    }
    m_where = numeric + ":" + std::to_string(port);
  } else if (::inet_pton(AF_INET6, numeric.c_str(), &v6) == 1) {
    const bool mappedLoopback = IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || mappedLoopback) {
      auto* address = reinterpret_cast<sockaddr_in6*>(&m_address);
      address->sin6_family = AF_INET6;
      address->sin6_port = htons(port);
      address->sin6_addr = v6;
      m_addressLength = sizeof(sockaddr_in6);
    }
    // The brackets keep the address's colons apart from the one before the port.
    m_where = "[" + numeric + "]:" + std::to_string(port);
  } else {
    m_where = host + ":" + std::to_string(port);
  }
  // A length of 0 means that no branch above accepted the address, whether it failed to parse or
  // lies outside the loopback.
  if (m_addressLength == 0) {
    m_refusal = "'" + printable(host) +
                "' is no loopback address: RetroArch is asked only on this machine (127.0.0.1, "
                "::1 or localhost)";
  }
  // Comes last, so with port 0 this reason replaces one about the host.
  if (port == 0) m_refusal = "port 0 is no port RetroArch listens on";
}

// Sends the request, again after each kResend without an answer, and takes the first datagram that
// comes back. As a request may arrive more than once, only those that do no harm when repeated
// belong here; a toggle sent twice would undo itself. reply may be changed even when this fails.
Status RetroArchLink::exchange(const std::string& request, std::string_view answerPrefix,
                               std::string& reply) {
  if (!m_refusal.empty()) return Status::failure(m_refusal);
  const Socket socket(::socket(m_address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0)
    return Status::failure(std::string("cannot make a UDP socket: ") + std::strerror(errno));
  // Connected, the socket takes answers from RetroArch's address alone, and learns that
  // nothing listens there from the machine's own refusal.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&m_address), m_addressLength) != 0)
    return Status::failure("cannot reach " + m_where + ": " + std::strerror(errno));

  // The first word alone names the request in messages, so a write's long row of digits stays out
  // of them.
  const std::string command = request.substr(0, request.find(' '));
  const std::string nothingListens =
      "nothing answers on " + m_where +
      ": is RetroArch running, and is network_cmd_enable on (network_cmd_enable = \"true\" in "
      "retroarch.cfg, or Settings > Network > Network Commands)?";
  const Clock::time_point deadline = Clock::now() + m_timeout;
  // Already due, so the first pass sends at once. With a timeout of 1200 ms the request goes out
  // at about 0, 500 and 1000 ms.
  Clock::time_point nextSend = Clock::now();
  std::vector<char> buffer(kLongestAnswer);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= nextSend) {
      if (::send(socket.fd(), request.data(), request.size(), 0) < 0) {
        // On a connected UDP socket this can be the refusal of an earlier datagram, reported only
        // now.
        if (errno == ECONNREFUSED) return Status::failure(nothingListens);
        if (errno != EINTR)
          return Status::failure("cannot send to " + m_where + ": " + std::strerror(errno));
      }
      nextSend = now + std::min(kResend, m_timeout);
    }
    if (now >= deadline) {
      return Status::failure("RetroArch gave no answer to " + command + " on " + m_where +
                             " within " + seconds(m_timeout) + ": is network_cmd_enable on?");
    }
    const auto wake = std::min(nextSend, deadline);
    // Rounded up, as poll takes whole milliseconds: 0.4 ms rounded down would be 0, and the loop
    // would spin until the moment came.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    pollfd ready{socket.fd(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
    if (polled < 0 && errno != EINTR)
      return Status::failure("cannot wait for RetroArch: " + std::string(std::strerror(errno)));
    // Nothing arrived or a signal cut the wait short; the top of the loop decides between sending
    // again and giving up.
    if (polled <= 0) continue;
    // With MSG_TRUNC recv returns the datagram's full length even when the buffer holds less,
    // which is what lets the next check notice a cut answer.
    const ssize_t received = ::recv(socket.fd(), buffer.data(), buffer.size(), MSG_TRUNC);
    if (received < 0) {
      if (errno == ECONNREFUSED) return Status::failure(nothingListens);
      if (errno == EINTR || errno == EAGAIN) continue;
      return Status::failure("cannot receive from " + m_where + ": " + std::strerror(errno));
    }
    if (static_cast<std::size_t>(received) > buffer.size())
      return Status::failure(m_where + " answered " + command + " with more than 64 KiB");
    reply.assign(buffer.data(), static_cast<std::size_t>(received));
    // A wrong prefix ends the exchange; the answer is not skipped to wait for another.
    if (!reply.starts_with(answerPrefix)) {
      return Status::failure(m_where + " answered " + command + " with " + shownAnswer(reply) +
                             ", which is no answer of RetroArch's");
    }
    return {};
  }
}

Status RetroArchLink::status(RetroArchStatus& status) {
  static constexpr std::string_view kPrefix = "GET_STATUS ";
  std::string reply;
  if (Status asked = exchange("GET_STATUS", kPrefix, reply); !asked) return asked;
  // exchange has checked the prefix, which ends in a blank, so body cannot cut into it and substr
  // starts within the text.
  const std::string_view rest = body(reply).substr(kPrefix.size());
  Status malformed = Status::failure(m_where + " answered GET_STATUS with " + shownAnswer(reply) +
                                     ", which is no answer of RetroArch's");
  if (rest == "CONTENTLESS") {
    status = {};
    return {};
  }
  // "PLAYING super_nes,quillmere,crc32=d23975c2": the content's name may hold commas and
  // blanks, the system's name holds neither.
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return malformed;
  const std::string_view run = rest.substr(0, blank);
  const std::string_view info = rest.substr(blank + 1);
  const std::size_t comma = info.find(',');
  static constexpr std::string_view kCrc = ",crc32=";
  // Searched from the end, because a content's name may itself hold ",crc32=".
  const std::size_t crc = info.rfind(kCrc);
  if (comma == std::string_view::npos || crc == std::string_view::npos || crc < comma)
    return malformed;
  const std::string_view system = info.substr(0, comma);
  const std::string_view crc32 = info.substr(crc + kCrc.size());
  // One to eight digits are taken and kept as sent, without padding.
  if (system.empty() || system.find(' ') != std::string_view::npos || crc32.empty() ||
      crc32.size() > 8 ||
      !std::all_of(crc32.begin(), crc32.end(), [](char c) { return hexDigit(c) >= 0; })) {
    return malformed;
  }
  // The last check, so a malformed answer leaves the caller's status as it was.
  if (run == "PLAYING") {
    status.run = RetroArchStatus::Run::Playing;
  } else if (run == "PAUSED") {
    status.run = RetroArchStatus::Run::Paused;
  } else {
    return malformed;
  }
  status.system = std::string(system);
  status.content = std::string(info.substr(comma + 1, crc - comma - 1));
  status.crc32 = std::string(crc32);
  return {};
}

// Sends one datagram and waits for no answer, so success means only that the system took it, not
// that RetroArch changed its state. It is never sent again here, since a second toggle would
// reverse the first.
Status RetroArchLink::pauseToggle() {
  if (!m_refusal.empty()) return Status::failure(m_refusal);
  const Socket socket(::socket(m_address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0)
    return Status::failure(std::string("cannot make a UDP socket: ") + std::strerror(errno));
  static constexpr std::string_view kRequest = "PAUSE_TOGGLE";
  if (::sendto(socket.fd(), kRequest.data(), kRequest.size(), 0,
               reinterpret_cast<const sockaddr*>(&m_address), m_addressLength) < 0) {
    return Status::failure("cannot send to " + m_where + ": " + std::strerror(errno));
  }
  return {};
}

Status RetroArchLink::readMemory(std::uint32_t address, std::size_t count,
                                 std::vector<std::uint8_t>& bytes) {
  if (count == 0 || count > kMaxRead)
    return Status::failure("a read of " + std::to_string(count) + " bytes at once");
  // Request and answer share this start: "READ_CORE_MEMORY 7e0010 2" may be answered by
  // "READ_CORE_MEMORY 7e0010 0a ff".
  const std::string prefix = "READ_CORE_MEMORY " + hex(address) + " ";
  std::string reply;
  if (Status asked = exchange(prefix + std::to_string(count), prefix, reply); !asked) return asked;
  const std::string_view rest = body(reply).substr(prefix.size());
  if (const auto why = refusal(rest)) {
    return Status::failure("RetroArch cannot read the core's memory at " + busAddress(address) +
                           (why->empty() ? std::string() : " (" + *why + ")") +
                           ": the core shows RetroArch none of its work RAM there");
  }
  // "HH HH ...": two hexadecimal digits a byte, one blank between.
  std::vector<std::uint8_t> read;
  read.reserve(count);
  bool wellFormed = !rest.empty();
  for (std::size_t at = 0; wellFormed && at < rest.size();) {
    // Every byte but the first needs a blank before it, which at++ steps over. In "0a ff" at goes
    // from 0 to 2, over the blank to 3, then to 5, the end. A trailing blank fails, as no two
    // digits follow it.
    if (at > 0 && rest[at++] != ' ') wellFormed = false;
    if (!wellFormed || at + 2 > rest.size()) {
      wellFormed = false;
      break;
    }
    const int high = hexDigit(rest[at]);
    const int low = hexDigit(rest[at + 1]);
    // The value pushed next is then meaningless, but the check after the loop discards the whole
    // vector.
    if (high < 0 || low < 0) wellFormed = false;
    read.push_back(static_cast<std::uint8_t>(high * 16 + low));
    at += 2;
  }
  if (!wellFormed || read.size() > count) {
    return Status::failure(m_where + " answered READ_CORE_MEMORY with " + shownAnswer(reply) +
                           ", which is no answer of RetroArch's");
  }
  // Fewer bytes than asked for are a well-formed answer, so this has a message of its own; more
  // were rejected above as malformed.
  if (read.size() != count) {
    return Status::failure("RetroArch gave " + std::to_string(read.size()) + " of the " +
                           std::to_string(count) + " bytes asked for at " + busAddress(address) +
                           ": the core's memory there is shorter");
  }
  bytes = std::move(read);
  return {};
}

// Succeeds only when RetroArch reports as many bytes written as were given. A failure does not
// prove that memory is unchanged: the answer may have been lost after the write, or only some of
// the bytes written.
Status RetroArchLink::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxWrite)
    return Status::failure("a write of " + std::to_string(bytes.size()) + " bytes at once");
  const std::string prefix = "WRITE_CORE_MEMORY " + hex(address) + " ";
  // Two digits a byte, one blank between, nothing after the last: RetroArch reads one
  // more byte for anything that follows it.
  std::string request = prefix;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char digits[4];
    // The zero padding keeps two digits a byte: 5 becomes "05".
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    if (i > 0) request += ' ';
    request += digits;
  }
  std::string reply;
  if (Status asked = exchange(request, prefix, reply); !asked) return asked;
  const std::string_view rest = body(reply).substr(prefix.size());
  // Looked for before the digits are checked, where the minus sign would make a refusal look
  // malformed.
  if (const auto why = refusal(rest)) {
    return Status::failure("RetroArch refused to write the core's memory at " +
                           busAddress(address) +
                           (why->empty() ? std::string() : " (" + *why + ")") +
                           ", as it may while achievements' hardcore mode is on");
  }
  std::size_t written = 0;
  // At most six digits, so the sum below stays under 1000000 and cannot overflow.
  if (rest.empty() || rest.size() > 6 ||
      !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Status::failure(m_where + " answered WRITE_CORE_MEMORY with " + shownAnswer(reply) +
                           ", which is no answer of RetroArch's");
  }
  for (const char c : rest)
    written = written * 10 + static_cast<std::size_t>(c - '0');
  if (written != bytes.size()) {
    return Status::failure("RetroArch wrote " + std::to_string(written) + " of the " +
                           std::to_string(bytes.size()) + " bytes at " + busAddress(address));
  }
  return {};
}

}  // namespace quill::cli
