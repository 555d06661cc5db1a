#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quill::cli {

// What RetroArch's GET_STATUS tells: whether content runs and, when it does, whether it
// plays or is paused, the system its core emulates ("super_nes"), the content's name and
// its CRC-32 as RetroArch writes it.
struct RetroArchStatus {
  enum class Run { Contentless, Playing, Paused };
  Run run = Run::Contentless;
  std::string system;
  std::string content;
  std::string crc32;
};

// RetroArch's network commands, over UDP, to a RetroArch on this machine only: a host that
// is no loopback address is refused before anything is sent. Each question is sent from a
// socket of its own and sent again while no answer comes, so that a late answer to an
// earlier question is never taken for the answer to a later one; each answer is parsed
// strictly, and anything else is a failure whose cause is one line.
class RetroArchLink {
 public:
  static constexpr std::uint16_t kDefaultPort = 55355;
  // The most bytes one READ_CORE_MEMORY asks for (its answer, three characters a byte,
  // stays well inside one datagram), and one WRITE_CORE_MEMORY carries (RetroArch reads
  // a command into 2 KiB, and the bytes take three characters each).
  static constexpr std::size_t kMaxRead = 4096;
  static constexpr std::size_t kMaxWrite = 256;

  RetroArchLink(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

  // "127.0.0.1:55355", for messages.
  const std::string& where() const { return m_where; }

  Status status(RetroArchStatus& status);
  // PAUSE_TOGGLE, which RetroArch does not answer: only sent.
  Status pauseToggle();
  // count bytes (1 to kMaxRead) of the core's memory from address; RetroArch must give
  // every one of them.
  Status readMemory(std::uint32_t address, std::size_t count, std::vector<std::uint8_t>& bytes);
  // Writes bytes (1 to kMaxWrite) from address; RetroArch must say it wrote every one.
  Status writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes);

 private:
  // Sends request until an answer comes or the timeout passes; reply is the answer,
  // which must start with answerPrefix; what follows it is the answer's own.
  Status exchange(const std::string& request, std::string_view answerPrefix, std::string& reply);

  sockaddr_storage m_address{};
  socklen_t m_addressLength = 0;
  std::string m_where;
  std::string m_refusal;  // why the host is not used, or empty
  std::chrono::milliseconds m_timeout;
};

// A bus address as "$7E:0656".
std::string busAddress(std::uint32_t address);

}  // namespace quill::cli
