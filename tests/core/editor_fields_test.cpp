/*
 * Tests the editor's field record from the bottom up: first the functions that read, round and
 * clamp a number, then the members whose texts and selections follow such rules. Text members and
 * list selections each carry rules of their own, a length and a limit or a list, so the assignment
 * tests copy between members with different rules and check which ones hold afterwards. Most tests
 * walk a table of cases, and SCOPED_TRACE names the row that failed.
 */
#include "record/editor_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record/text_value.h"

namespace quill {
namespace {

// Reading stops at the first character that cannot continue the number, and blanks inside it are
// skipped, so "1 2\t3\n4" gives 1234. D marks an exponent as E does, and an exponent without
// digits is dropped: "1e+" is 1. Zeros must not upset the range check: "0.000e999" stays 0 and
// "0001e308" does not overflow.
TEST(TextValueTest, ReadsTheLeadingNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"12abc", 12},
      {"16-S. Bulb", 16},
      {"-5", -5},
      {"1.5", 1.5},
      {"+7", 7},
      {".5", 0.5},
      {"9.", 9},
      {"-.25", -0.25},
      {"1 2\t3\n4", 1234},
      {" 42 ", 42},
      {"1e3", 1000},
      {"1E3", 1000},
      {"2d2", 200},
      {"2D-1", 0.2},
      {"1e", 1},
      {"1e+", 1},
      {"3e+2x", 300},
      {"1.2.3", 1.2},
      {"--5", 0},
      {"-", 0},
      {"+", 0},
      {".", 0},
      {"1,5", 1},
      {"&H10", 16},
      {"&hff", 255},
      {"&HFFFF", 65535},
      {"&H1FFFFFFFF", 8589934591.0},
      {"&O17", 15},
      {"&o777", 511},
      {"&H", 0},
      {"&Hz", 0},
      {"&O8", 0},
      {"&X5", 0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"0.000e999", 0},
      {"1e99999999999999999999", inf},
      {"0001e308", 1e308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison is exact: "2D-1" must give the same double as the literal 0.2. Infinity
    // equals itself, so the overflow rows work too.
    EXPECT_EQ(TextValue(c.text), c.value);
  }
}

// A tie goes to the even neighbour, so 2.5 and 1.5 both give 2 while 3.5 gives 4. 2.4999 and
// 2.5001 are no ties and go to the nearer number. The row for -0.4 accepts a negative zero, which
// compares equal to 0.
TEST(TextValueTest, RoundsHalfToEven) {
  const struct {
    double value;
    double rounded;
  } cases[] = {{2.5, 2},   {3.5, 4},    {0.5, 0},    {1.5, 2}, {-2.5, -2},
               {-3.5, -4}, {2.4999, 2}, {2.5001, 3}, {-0.4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(roundHalfEven(c.value), c.rounded);
  }
  // A text such as "1e400" reads as infinity, so rounding has to cope with one.
  EXPECT_TRUE(std::isinf(roundHalfEven(std::numeric_limits<double>::infinity())));
}

// A text whose number lies within 0 and the limit comes back letter for letter, even when it is no
// plain number: "-0", "abc" and "9A000", which reads as 9, stay. Only a number outside is
// replaced, by "0" or by the limit: "&H100" is 256 and becomes "255".
TEST(ClampFieldTextTest, KeepsTextsWithinTheirLimit) {
  const struct {
    const char* text;
    int limit;
    const char* result;
  } cases[] = {
      {"300", 255, "255"},       {"-4", 255, "0"},           {"abc", 255, "abc"},
      {"255", 255, "255"},       {"40000", 32767, "32767"},  {"1e3", 255, "255"},
      {"99999", 99999, "99999"}, {"100000", 99999, "99999"}, {"9A000", 99999, "9A000"},
      {"1E5", 99999, "99999"},   {"1000", 999, "999"},       {"-0", 255, "-0"},
      {"1e400", 255, "255"},     {"-1e400", 255, "0"},       {"", 255, ""},
      {"255.4", 255, "255"},     {"&H100", 255, "255"},      {"-&H5", 255, "-&H5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " limit " + std::to_string(c.limit));
    EXPECT_EQ(ClampFieldText(c.text, c.limit), c.result);
  }
}

// The length cut comes first and counts characters, not bytes. txtLevel takes two characters and
// has no limit at work here, so "123" becomes "12" and "-1" stays.
TEST(EditorFieldsTest, SettingATextAppliesMaximumLengthThenLimit) {
  EditorFields fields;
  const struct {
    // A pointer to member lets each row pick its field. One record serves all the rows, because
    // set() replaces the text of the row before.
    TextMember EditorFields::*member;
    const char* text;
    const char* shown;
  } cases[] = {
      {&EditorFields::txtStr, "300", "255"},
      {&EditorFields::txtStr, "-4", "0"},
      {&EditorFields::txtHPL, "40000", "32767"},
      {&EditorFields::txtHPR, "32768", "32767"},
      {&EditorFields::txtLuck, "1e3", "255"},
      {&EditorFields::txtPStr, "256", "255"},
      {&EditorFields::txtPDef, "-1", "0"},
      {&EditorFields::txtDefense, "12abc", "12abc"},
      {&EditorFields::txtGold, "100000", "99999"},
      {&EditorFields::txtGold, "FFFFFFFF", "FFFFFFFF"},
      {&EditorFields::txtMagStones, "1000", "999"},
      {&EditorFields::txtLevel, "123", "12"},
      {&EditorFields::txtLevel, "-1", "-1"},
      {&EditorFields::txtLevel, "", ""},
      {&EditorFields::txtLevel, "\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9"},  // two characters, not two bytes
      {&EditorFields::txtLevel,
       "\x80"
       "99",
       "\x80"
       "9"},                                      // a stray continuation byte is a character
      {&EditorFields::txtLevel, "\xC3", "\xC3"},  // a lead byte cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    (fields.*c.member).set(c.text);
    EXPECT_EQ((fields.*c.member).text(), c.shown);
  }
  // These fields hold a single character, so "10" loses its 0 and "-5" keeps just the sign.
  fields.txtMagic[0].set("10");
  EXPECT_EQ(fields.txtMagic[0].text(), "1");
  fields.txtMagic[9].set("-5");
  EXPECT_EQ(fields.txtMagic[9].text(), "-");
}

TEST(EditorFieldsTest, AssigningAMemberKeepsItsOwnRules) {
  EditorFields fields;
  fields.txtLevel.set("99");
  // Only the text may come across. Had the two-character length come with it, "40000" would be cut
  // to "40" below and never reach the limit of 32767.
  fields.txtHPL = fields.txtLevel;
  fields.txtHPL.set("40000");
  EXPECT_EQ(fields.txtHPL.text(), "32767");
  fields.txtGold.set("12345");
  // The text taken over is cut to the target's own length, just as if it had been set.
  fields.txtLevel = fields.txtGold;
  EXPECT_EQ(fields.txtLevel.text(), "12");
}

// What is copied is the position, not the code: position 3 is "53-Holy Seal" in the source and
// "19-P. Cure" in the target. Position 24 is the last of the 25 weapons but lies past the 11
// normal items, so the target ends up with no selection.
TEST(EditorFieldsTest, AssigningASelectionKeepsItsOwnList) {
  const struct {
    const char* name;
    const InventoryList& from;
    std::optional<std::size_t> position;
    const InventoryList& to;
    std::optional<std::size_t> taken;
  } cases[] = {
      {"a position both lists have", kScenarioItemsList, 3, kNormalItemsList, 3},
      {"a position past the own list", kWeaponsList, 24, kNormalItemsList, std::nullopt},
      {"no selection", kWeaponsList, std::nullopt, kArmorsList, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListSelection source(c.from);
    ASSERT_TRUE(source.select(c.position));
    ListSelection target(c.to);
    // The target starts with a selection, so the rows that expect none prove that the assignment
    // cleared it.
    ASSERT_TRUE(target.select(1));
    target = source;
    EXPECT_EQ(&target.list(), &c.to);
    EXPECT_EQ(target.position(), c.taken);
    EXPECT_EQ(target.text(), c.taken ? c.to.entries()[*c.taken] : std::string_view());
  }
  // A whole record assigned keeps every slot's list, slot for slot.
  EditorFields fields;
  EditorFields other;
  // Position 44 is the last scenario item. A slot on the normal items list would refuse it.
  ASSERT_TRUE(other.cboItems[11].select(44));
  fields = other;
  EXPECT_EQ(&fields.cboItems[11].list(), &kScenarioItemsList);
  EXPECT_EQ(fields.cboItems[11].text(), "94-Log");
}

// In the weapons list 135, 138 and 151 fall into gaps between the runs of codes, while 139 is at
// position 9 and 156 at position 21.
TEST(EditorFieldsTest, AStoredCodeWithoutAnEntryIsKeptUntilTheSlotIsSetAnew) {
  using Position = std::optional<std::size_t>;
  using Code = std::optional<std::uint8_t>;
  const struct {
    const char* name;
    std::uint8_t stored;
    // A lambda without captures converts to this pointer. An ASSERT that fails inside one leaves
    // only the lambda, so the checks after the call still run.
    void (*then)(ListSelection&);
    Position position;
    Code kept;
  } cases[] = {
      {"an entry's code selects it", 139, [](ListSelection&) {}, 9, std::nullopt},
      {"a code without an entry is kept", 135, [](ListSelection&) {}, std::nullopt, 135},
      {"0 is the empty slot", 0, [](ListSelection&) {}, std::nullopt, std::nullopt},
      {"a selection forgets it", 135, [](ListSelection& s) { ASSERT_TRUE(s.select(3)); }, 3,
       std::nullopt},
      {"a clear forgets it", 135, [](ListSelection& s) { ASSERT_TRUE(s.select(std::nullopt)); },
       std::nullopt, std::nullopt},
      {"a refused position keeps it", 135, [](ListSelection& s) { ASSERT_FALSE(s.select(25)); },
       std::nullopt, 135},
      {"an entry's code shown after it", 151, [](ListSelection& s) { s.showCode(156); }, 21,
       std::nullopt},
      {"another code without an entry", 151, [](ListSelection& s) { s.showCode(138); },
       std::nullopt, 138},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListSelection slot(kWeaponsList);
    slot.showCode(c.stored);
    c.then(slot);
    EXPECT_EQ(slot.position(), c.position);
    EXPECT_EQ(slot.unlistedCode(), c.kept);
    EXPECT_EQ(slot.hasSelection(), c.position.has_value());
  }
}

TEST(EditorFieldsTest, AssigningASlotTakesItsKeptCodeWhereItsOwnListHasNoEntryForIt) {
  const struct {
    const char* name;
    const InventoryList& from;
    std::uint8_t stored;
    const InventoryList& to;
    std::optional<std::uint8_t> kept;
  } cases[] = {
      {"the same list", kWeaponsList, 135, kWeaponsList, 135},
      {"a list without that code either", kWeaponsList, 135, kArmorsList, 135},
      {"a list that names the code", kArmorsList, 16, kNormalItemsList, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListSelection source(c.from);
    source.showCode(c.stored);
    ListSelection target(c.to);
    ASSERT_TRUE(target.select(1));
    target = source;
    // This holds for the last row too: the normal items list names 16, so the kept code is
    // dropped, yet its entry is not selected.
    EXPECT_FALSE(target.hasSelection());
    EXPECT_EQ(target.unlistedCode(), c.kept);
  }
  ListSelection slot(kWeaponsList);
  slot.showCode(135);
  // Going through a reference assigns the slot to itself without writing slot = slot, which Clang
  // warns about. The kept code must survive it.
  const ListSelection& same = slot;
  slot = same;
  EXPECT_EQ(slot.unlistedCode(), std::optional<std::uint8_t>{135}) << "assigned to itself";
}

TEST(EditorFieldsTest, StartsEmptyUncheckedAndOff) {
  const EditorFields fields;
  forEachMember(
      fields, [](std::string_view name, std::optional<std::size_t> index, const auto& member) {
        SCOPED_TRACE(std::string(name) + (index ? "(" + std::to_string(*index) + ")" : ""));
        using Member = std::decay_t<decltype(member)>;
        // The lambda is instantiated for each member type, and if constexpr picks the check that
        // fits. Member is decayed because decltype(member) is a const reference, which would match
        // none of these types. A new kind of member needs its own branch to be checked.
        if constexpr (std::is_same_v<Member, TextMember>) {
          EXPECT_EQ(member.text(), "");
        }
        if constexpr (std::is_same_v<Member, ListSelection>) {
          EXPECT_FALSE(member.hasSelection());
        }
        if constexpr (std::is_same_v<Member, bool>) {
          EXPECT_FALSE(member);
        }
        if constexpr (std::is_same_v<Member, MedallionToggle>) {
          EXPECT_EQ(member.caption(), MedallionToggle::kOff);
        }
      });
  // Slots 0 to 10 use the normal items list, 11 to 22 the scenario items list.
  EXPECT_EQ(&fields.cboItems[10].list(), &kNormalItemsList);
  EXPECT_EQ(&fields.cboItems[11].list(), &kScenarioItemsList);
  EXPECT_EQ(&fields.cboWeapons[11].list(), &kWeaponsList);
  EXPECT_EQ(&fields.cboArmors[0].list(), &kArmorsList);
}

TEST(EditorFieldsTest, SelectionsRefusePositionsPastTheirList) {
  ListSelection slot(kNormalItemsList);
  EXPECT_TRUE(slot.select(10));
  EXPECT_EQ(slot.text(), "26-Life Potion");
  // The list has 11 entries, so 10 is the last position. A refusal must leave the earlier
  // selection in place, whereas nullopt is accepted and clears it.
  EXPECT_FALSE(slot.select(11));
  EXPECT_EQ(slot.position(), 10U);
  EXPECT_TRUE(slot.select(std::nullopt));
  EXPECT_EQ(slot.text(), "");
}

TEST(MedallionToggleTest, ClickFlipsTheCaption) {
  MedallionToggle toggle;
  EXPECT_FALSE(toggle.isOn());
  toggle.click();
  EXPECT_EQ(toggle.caption(), "All Medalions            ON");
  EXPECT_TRUE(toggle.isOn());
  toggle.click();
  EXPECT_EQ(toggle.caption(), "All Medalions            OFF");
  // A caption other than the two texts turns OFF on the next click.
  toggle.setCaption("all medalions            off");
  toggle.click();
  EXPECT_EQ(toggle.caption(), MedallionToggle::kOff);
  // ON counts at the end of a caption, not in the middle: "BUTTONS" is off and "something ON" is
  // on.
  toggle.setCaption("BUTTONS");
  EXPECT_FALSE(toggle.isOn());
  toggle.setCaption("something ON");
  EXPECT_TRUE(toggle.isOn());
}

}  // namespace
}  // namespace quill
