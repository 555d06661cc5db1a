// The UDP client of RetroArch's network commands against a stand-in of our own on
// 127.0.0.1: what it sends, how strictly it reads the answers, and the one line of each
// failure.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures.h"
#include "live_fake_retroarch.h"
#include "retroarch_link.h"

namespace quill::testing {
namespace {

using cli::RetroArchLink;
using cli::RetroArchStatus;
using namespace std::chrono_literals;

// 0x20000 is also the size to which the fake resizes its work RAM.
std::vector<std::uint8_t> seededWram() {
  return randomBytes(0x20000, 31);
}

// An empty part is found at position 0 of any text, so a row that expects a failure needs a real
// piece of the message to prove anything.
bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(RetroArchLink, ReadsTheStatusTheMemoryAndWritesOnlyWhatItIsGiven) {
  FakeRetroArch fake(seededWram(), true);
  RetroArchLink link("127.0.0.1", fake.port(), 2s);

  RetroArchStatus status;
  ASSERT_TRUE(link.status(status).ok());
  EXPECT_EQ(status.run, RetroArchStatus::Run::Playing);
  EXPECT_EQ(status.system, "super_nes");
  EXPECT_EQ(status.content, "quillmere");
  EXPECT_EQ(status.crc32, "d23975c2");

  std::vector<std::uint8_t> bytes;
  // The address less 0x7E0000 is the offset in the fake's vector: 0x7E0656 becomes 0x656, and
  // 0x7F8000 below becomes 0x18000, which lies in the second 64 KiB.
  ASSERT_TRUE(link.readMemory(0x7E0656, 4096, bytes).ok());
  const auto wram = fake.wram();
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(wram.begin() + 0x656, wram.begin() + 0x656 + 4096));
  ASSERT_TRUE(link.readMemory(0x7F8000, 3, bytes).ok());
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(wram.begin() + 0x18000, wram.begin() + 0x18003));

  const std::vector<std::uint8_t> written{0x2A, 0x00, 0xFF};
  ASSERT_TRUE(link.writeMemory(0x7E0656, written).ok());
  // The copy taken before the write is patched by hand and compared as a whole, so a stray byte
  // anywhere in the 128 KiB fails the test, not just one beside the three written.
  auto expected = wram;
  std::copy(written.begin(), written.end(), expected.begin() + 0x656);
  EXPECT_EQ(fake.wram(), expected) << "a write changes its bytes and no other";
  // Two digits a byte and nothing after the last, which RetroArch would take for one
  // more byte.
  EXPECT_EQ(fake.requests().back(), "WRITE_CORE_MEMORY 7e0656 2a 00 ff");

  // The fake sends no answer to this command, so an ok here cannot mean that the toggle was
  // carried out. The loop below waits for it, up to 100 times 10 ms, before the status is asked
  // again.
  ASSERT_TRUE(link.pauseToggle().ok());
  for (int i = 0; i < 100 && fake.playing(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(link.status(status).ok());
  EXPECT_EQ(status.run, RetroArchStatus::Run::Paused);
}

// One canned reply and what the link must make of it. The field expected is compared only when ok
// is true; the refused rows leave it at {}.
struct StatusRow {
  const char* name;
  std::string answer;
  bool ok;
  RetroArchStatus expected;
};

// GoogleTest finds this overload through the row's namespace and shows the name in its messages,
// instead of a dump of the struct's bytes. The two other row types have one for the same reason.
void PrintTo(const StatusRow& row, std::ostream* out) {
  *out << row.name;
}

class RetroArchLinkStatus : public ::testing::TestWithParam<StatusRow> {};

// The content's name may hold commas and blanks; anything but RetroArch's own form is
// refused, never half read.
TEST_P(RetroArchLinkStatus, ReadsRetroArchsFormOnly) {
  const StatusRow& row = GetParam();
  // The empty image becomes all zeros, which does no harm as this test never reads memory.
  FakeRetroArch fake({}, true);
  FakeRetroArch::Behaviour behaviour;
  behaviour.statusAnswer = row.answer;
  // Must come before the first question, or the fake would answer that one from its default
  // behaviour.
  fake.setBehaviour(behaviour);
  RetroArchLink link("127.0.0.1", fake.port(), 2s);
  RetroArchStatus status;
  const Status asked = link.status(status);
  ASSERT_EQ(asked.ok(), row.ok) << asked.cause();
  if (row.ok) {
    EXPECT_EQ(status.run, row.expected.run);
    EXPECT_EQ(status.system, row.expected.system);
    EXPECT_EQ(status.content, row.expected.content);
    EXPECT_EQ(status.crc32, row.expected.crc32);
  } else {
    EXPECT_TRUE(holds(asked.cause(), "which is no answer of RetroArch's")) << asked.cause();
    // The canned replies here may end in a line break, and the message that reports them must
    // still be a single line.
    EXPECT_EQ(asked.cause().find('\n'), std::string::npos);
  }
}

// In PausedNameWithCommas the system ends at the first comma and the content at the last one, so
// "Quill, mere (U)" keeps its own. Contentless expects a status equal to a fresh one in all four
// fields. The lambda at the end makes each row's name part of the test's name, so names must be
// unique and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetroArchLinkStatus,
    ::testing::Values(
        StatusRow{"Playing",
                  "GET_STATUS PLAYING super_nes,quillmere,crc32=d23975c2\n",
                  true,
                  {RetroArchStatus::Run::Playing, "super_nes", "quillmere", "d23975c2"}},
        StatusRow{"PausedNameWithCommas",
                  "GET_STATUS PAUSED super_nes,Quill, mere (U),crc32=0\n",
                  true,
                  {RetroArchStatus::Run::Paused, "super_nes", "Quill, mere (U)", "0"}},
        StatusRow{"Contentless", "GET_STATUS CONTENTLESS", true, {}},
        StatusRow{"OtherRun", "GET_STATUS RUNNING super_nes,q,crc32=1\n", false, {}},
        StatusRow{"NoCrc", "GET_STATUS PLAYING super_nes,quillmere\n", false, {}},
        StatusRow{"CrcNotHex", "GET_STATUS PLAYING super_nes,q,crc32=xyz\n", false, {}},
        StatusRow{"NoSystem", "GET_STATUS PLAYING ,q,crc32=1\n", false, {}},
        StatusRow{"Empty", "GET_STATUS ", false, {}},
        StatusRow{"OtherCommand", "VERSION 1.14.0\n", false, {}},
        StatusRow{"ControlCharacters", "GET_STATUS \x1b[2J\n", false, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// A question to ask, the fake's behaviour while it is asked, and a part of the message expected.
// The behaviour {} means an ordinary answer from the seeded memory.
struct MemoryRow {
  const char* name;
  FakeRetroArch::Behaviour behaviour;
  std::uint32_t address;
  std::size_t count;
  std::string cause;  // empty: the read succeeds
};

void PrintTo(const MemoryRow& row, std::ostream* out) {
  *out << row.name;
}

// The canned text is sent whatever address and count are asked for, which lets a row pair a
// question with a reply that does not fit it.
FakeRetroArch::Behaviour reading(std::string answer) {
  FakeRetroArch::Behaviour behaviour;
  behaviour.readAnswer = std::move(answer);
  return behaviour;
}

class RetroArchLinkRead : public ::testing::TestWithParam<MemoryRow> {};

TEST_P(RetroArchLinkRead, TakesEveryByteAskedForOrFails) {
  const MemoryRow& row = GetParam();
  FakeRetroArch fake(seededWram(), true);
  fake.setBehaviour(row.behaviour);
  RetroArchLink link("127.0.0.1", fake.port(), 2s);
  // Filled beforehand so that a failed read can be told from one that clears or partly fills the
  // caller's vector: the three values must still be there at the end.
  std::vector<std::uint8_t> bytes{1, 2, 3};
  const Status read = link.readMemory(row.address, row.count, bytes);
  if (row.cause.empty()) {
    ASSERT_TRUE(read.ok()) << read.cause();
    // Just the size is checked here, since a canned reply need not match the fake's memory.
    EXPECT_EQ(bytes.size(), row.count);
    return;
  }
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(holds(read.cause(), row.cause)) << read.cause();
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3})) << "a failed read gives no bytes";
}

// The fake itself prints upper-case digits, so LowerCaseDigits needs a canned reply. The malformed
// replies each differ in one respect from a good answer to 2 bytes at 7e0656: the number of bytes,
// a blank, a digit, or the address alone.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetroArchLinkRead,
    ::testing::Values(
        MemoryRow{"Whole", {}, 0x7E0656, 409, ""},
        MemoryRow{"LowerCaseDigits", reading("READ_CORE_MEMORY 7e0656 0a ff\n"), 0x7E0656, 2, ""},
        MemoryRow{"NoMemoryMap",
                  [] {
                    // A lambda called on the spot sets one field and leaves the others at their
                    // defaults. The text in brackets in the expected message is what the fake
                    // sends after its -1.
                    FakeRetroArch::Behaviour b;
                    b.memoryMap = false;
                    return b;
                  }(),
                  0x7E0656, 4,
                  "RetroArch cannot read the core's memory at $7E:0656 (no memory map defined)"},
        MemoryRow{"CutShortAtTheEndOfWorkRam",
                  {},
                  0x7FFFFE,
                  4,
                  "RetroArch gave 2 of the 4 bytes asked for at $7F:FFFE"},
        MemoryRow{"TooMany", reading("READ_CORE_MEMORY 7e0656 01 02 03\n"), 0x7E0656, 2,
                  "which is no answer of RetroArch's"},
        MemoryRow{"TrailingBlank", reading("READ_CORE_MEMORY 7e0656 01 02 \n"), 0x7E0656, 2,
                  "which is no answer of RetroArch's"},
        MemoryRow{"OneDigit", reading("READ_CORE_MEMORY 7e0656 1 02\n"), 0x7E0656, 2,
                  "which is no answer of RetroArch's"},
        MemoryRow{"NotHex", reading("READ_CORE_MEMORY 7e0656 0G 02\n"), 0x7E0656, 2,
                  "which is no answer of RetroArch's"},
        MemoryRow{"AnotherAddress", reading("READ_CORE_MEMORY 7e0657 01 02\n"), 0x7E0656, 2,
                  "which is no answer of RetroArch's"},
        MemoryRow{"Nothing", reading("READ_CORE_MEMORY 7e0656 \n"), 0x7E0656, 2,
                  "which is no answer of RetroArch's"}),
    [](const auto& row) { return std::string(row.param.name); });

// Unlike in MemoryRow, an empty cause does not stand for success: each row here must fail.
struct WriteRow {
  const char* name;
  FakeRetroArch::Behaviour behaviour;
  std::string cause;
};

void PrintTo(const WriteRow& row, std::ostream* out) {
  *out << row.name;
}

class RetroArchLinkWrite : public ::testing::TestWithParam<WriteRow> {};

TEST_P(RetroArchLinkWrite, FailsUnlessEveryByteWasWritten) {
  const WriteRow& row = GetParam();
  FakeRetroArch fake(seededWram(), true);
  fake.setBehaviour(row.behaviour);
  RetroArchLink link("127.0.0.1", fake.port(), 2s);
  // Three bytes, to which the rows' counts refer: "2 of the 3 bytes" and the 3 in the canned
  // replies. Change the number here and those rows must follow.
  const std::vector<std::uint8_t> bytes{0x2A, 0x21, 0x43};
  const Status wrote = link.writeMemory(0x7E0656, bytes);
  ASSERT_FALSE(wrote.ok());
  EXPECT_TRUE(holds(wrote.cause(), row.cause)) << wrote.cause();
}

// With a canned answer the fake returns before it stores anything, so its memory stays as it was,
// whatever count the text claims.
FakeRetroArch::Behaviour writing(std::string answer) {
  FakeRetroArch::Behaviour behaviour;
  behaviour.writeAnswer = std::move(answer);
  return behaviour;
}

// Two of the canned rows are nearly right. "3x" starts with the correct count, so a parser that
// stops at the first character that is no digit would accept it. "656 3" has the correct count but
// names another address.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetroArchLinkWrite,
    ::testing::Values(
        WriteRow{"RefusedInHardcoreMode",
                 [] {
                   FakeRetroArch::Behaviour b;
                   b.refusesWrites = true;
                   return b;
                 }(),
                 "RetroArch refused to write the core's memory at $7E:0656 (hardcore mode is "
                 "on), as it may while achievements' hardcore mode is on"},
        WriteRow{"Short",
                 [] {
                   FakeRetroArch::Behaviour b;
                   // The fake stores 2A and 21, then has no room left and reports 2, an answer in
                   // good form that still has to count as a failure.
                   b.writesAtMost = 2;
                   return b;
                 }(),
                 "RetroArch wrote 2 of the 3 bytes at $7E:0656"},
        WriteRow{"NoCount", writing("WRITE_CORE_MEMORY 7e0656 \n"),
                 "which is no answer of RetroArch's"},
        WriteRow{"CountNotANumber", writing("WRITE_CORE_MEMORY 7e0656 3x\n"),
                 "which is no answer of RetroArch's"},
        WriteRow{"AnotherAddress", writing("WRITE_CORE_MEMORY 656 3\n"),
                 "which is no answer of RetroArch's"}),
    [](const auto& row) { return std::string(row.param.name); });

// Nothing goes to a host that is not this machine's loopback, not even a name to resolve.
TEST(RetroArchLink, RefusesEveryHostButTheLoopback) {
  // These cover private, wildcard and link-local addresses, an IPv6 form that wraps an IPv4
  // address, plain names and the empty string. One name merely begins with the loopback's digits,
  // which a comparison of prefixes would let through.
  for (const char* host : {"192.168.1.5", "10.0.0.1", "0.0.0.0", "example.com", "::ffff:10.0.0.1",
                           "fe80::1", "127.0.0.1.example.com", ""}) {
    RetroArchLink link(host, 55355, 1s);
    RetroArchStatus status;
    // The constructor takes any host; the refusal comes as the Status of each call, so all four
    // calls are tried.
    const Status asked = link.status(status);
    ASSERT_FALSE(asked.ok()) << host;
    EXPECT_TRUE(holds(asked.cause(), "is no loopback address")) << asked.cause();
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(link.readMemory(0x7E0656, 1, bytes).ok());
    // After the refused read, bytes should still be empty. One byte is put in its place so that
    // the write has something to send and cannot fail for being empty.
    EXPECT_FALSE(
        link.writeMemory(0x7E0656, bytes.empty() ? std::vector<std::uint8_t>{1} : bytes).ok());
    // As this command gets no answer, a missing reply could not reveal a wrong host; the failure
    // has to come from the check of the host.
    EXPECT_FALSE(link.pauseToggle().ok());
  }
  FakeRetroArch fake({}, true);
  for (const char* host : {"127.0.0.1", "localhost", "127.1.2.3"}) {
    RetroArchLink link(host, fake.port(), 2s);
    RetroArchStatus status;
    if (std::string(host) == "127.1.2.3") {
      // The stand-in listens on 127.0.0.1 only; the address is taken, and nothing there
      // answers.
      const Status asked = link.status(status);
      // Whether the call succeeds is left open here; it must just not be turned down for its host.
      EXPECT_FALSE(holds(asked.cause(), "loopback")) << asked.cause();
      continue;
    }
    EXPECT_TRUE(link.status(status).ok()) << host;
  }
}

TEST(RetroArchLink, SaysWhatToTurnOnWhenNothingListensOrNothingAnswers) {
  RetroArchLink absent("127.0.0.1", unusedPort(), 3s);
  RetroArchStatus status;
  // A steady clock, so that setting the system's time during the test cannot change the measured
  // span.
  const auto started = std::chrono::steady_clock::now();
  const Status refused = absent.status(status);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(holds(refused.cause(), "nothing answers on 127.0.0.1:")) << refused.cause();
  EXPECT_TRUE(holds(refused.cause(), "network_cmd_enable")) << refused.cause();
  // The link may wait 3 s, so an end within 2 s shows that it took the refusal from the system and
  // did not sit out its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s)
      << "the machine says at once that nothing listens";

  FakeRetroArch silent({}, true);
  FakeRetroArch::Behaviour behaviour;
  // The fake still receives and logs each question, which is what makes the count of resends below
  // possible.
  behaviour.answers = false;
  silent.setBehaviour(behaviour);
  RetroArchLink link("127.0.0.1", silent.port(), 1200ms);
  const Status unanswered = link.status(status);
  ASSERT_FALSE(unanswered.ok());
  // Compared in full, unlike most messages here: the 1200 ms given to the link must be printed as
  // 1.2 seconds, with the port asked.
  EXPECT_EQ(unanswered.cause(),
            "RetroArch gave no answer to GET_STATUS on 127.0.0.1:" + silent.portText() +
                " within 1.2 seconds: is network_cmd_enable on?");
  // Two requests within 1200 ms mean that the link has to resend well before its timeout ends.
  EXPECT_GE(silent.requests().size(), 2U) << "a question without an answer is sent again";
}

// A question whose answer was lost is sent again; an answer that comes late, after its
// resends were answered too, is never taken for the answer to a later question.
TEST(RetroArchLink, AsksAgainAndNeverTakesALateAnswerForANewOne) {
  FakeRetroArch fake(seededWram(), false);
  FakeRetroArch::Behaviour behaviour;
  // The status is asked first, so it uses up the one loss. The delay is then left for the first
  // read.
  behaviour.unansweredFirst = 1;
  behaviour.firstReadDelay = 1200ms;
  fake.setBehaviour(behaviour);
  RetroArchLink link("127.0.0.1", fake.port(), 5s);

  RetroArchStatus status;
  ASSERT_TRUE(link.status(status).ok());
  // The lost question and its one resend.
  EXPECT_EQ(fake.requests().size(), 2U);

  std::vector<std::uint8_t> before;
  // While the fake sleeps for 1.2 s, the link's resends pile up in its socket, and then all are
  // answered in one burst with the old byte. The link takes one answer; the others are left over
  // to arrive during the calls that follow.
  ASSERT_TRUE(link.readMemory(0x7E0656, 1, before).ok());
  // Flipping the lowest bit gives a value sure to differ from the old one, 0x2A becoming 0x2B for
  // instance, so a stale answer cannot pass by chance.
  ASSERT_TRUE(
      link.writeMemory(0x7E0656, std::vector<std::uint8_t>{std::uint8_t(before[0] ^ 1)}).ok());
  std::vector<std::uint8_t> after;
  // The question is word for word that of the first read, so a leftover answer would fit it in
  // form and address. Just the byte's value tells the two apart.
  ASSERT_TRUE(link.readMemory(0x7E0656, 1, after).ok());
  EXPECT_EQ(after[0], before[0] ^ 1) << "the read after the write saw a stale answer";
}

}  // namespace
}  // namespace quill::testing
