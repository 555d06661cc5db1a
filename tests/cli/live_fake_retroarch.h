#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quill::testing {

// A stand-in for RetroArch's network commands on 127.0.0.1, on a port of its own, answered
// from a thread as RetroArch 1.14 answers them: GET_STATUS, PAUSE_TOGGLE (no answer),
// READ_CORE_MEMORY and WRITE_CORE_MEMORY over 128 KiB of work RAM at $7E:0000, each byte
// of a write's text taken as RetroArch's parser takes it (so that a blank after the last
// byte writes zeros, as in RetroArch). What it does otherwise is set in its behaviour.
class FakeRetroArch {
 public:
  struct Behaviour {
    bool answers = true;       // false: every question goes unanswered
    int unansweredFirst = 0;   // that many questions go unanswered first, as if lost
    bool contentless = false;  // GET_STATUS CONTENTLESS
    std::string system = "super_nes";
    std::string content = "quillmere";
    bool memoryMap = true;                    // false: the core gives no memory map
    bool refusesWrites = false;               // every write answered -1, as with hardcore mode on
    std::optional<std::uint32_t> corruptsAt;  // a write there stores the byte inverted
    std::optional<std::size_t> writesAtMost;  // a write stores no more bytes than this
    // The first answer to a READ_CORE_MEMORY comes this late, after any resends of it.
    std::chrono::milliseconds firstReadDelay{0};
    std::string statusAnswer;  // when not empty, the answer to every GET_STATUS
    std::string readAnswer;    // when not empty, the answer to every READ_CORE_MEMORY
    std::string writeAnswer;   // when not empty, the answer to every WRITE_CORE_MEMORY
  };

  FakeRetroArch(std::vector<std::uint8_t> wram, bool playing);
  FakeRetroArch(const FakeRetroArch&) = delete;
  FakeRetroArch& operator=(const FakeRetroArch&) = delete;
  ~FakeRetroArch();

  std::uint16_t port() const { return m_port; }
  std::string portText() const { return std::to_string(m_port); }

  void setBehaviour(const Behaviour& behaviour);
  std::vector<std::uint8_t> wram() const;
  bool playing() const;
  // Every datagram received, in order.
  std::vector<std::string> requests() const;
  // For each write, whether the game was paused when it came.
  std::vector<bool> pausedAtWrites() const;

 private:
  void serve();
  std::optional<std::string> answer(const std::string& request);

  int m_socket = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  Behaviour m_behaviour;
  std::vector<std::uint8_t> m_wram;
  bool m_playing;
  bool m_readDelayed = false;
  std::vector<std::string> m_requests;
  std::vector<bool> m_pausedAtWrites;
  std::thread m_thread;
};

// A port of 127.0.0.1 that nothing listens on (bound for a moment, then let go).
std::uint16_t unusedPort();

}  // namespace quill::testing
