/*
 * Checks that a filter names exactly the members in which two records differ, and that a save
 * given a filter runs only the steps of those members. The first half edits a copy of a record and
 * lists what changedMembers finds. The second saves into a read-only file in memory, where the
 * reported failures show which steps ran and in what order.
 */
#include "record/member_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/memory_state_file.h"
#include "fixtures.h"
#include "record/process.h"
#include "state_offsets.h"

namespace quill {
namespace {

using namespace testing::offsets;

// The members the filter holds, as "name(i)", in the record's order.
std::vector<std::string> held(const MemberFilter& filter) {
  std::vector<std::string> names;
  const EditorFields shape;
  // The walk visits the members in the record's order, so the result does not depend on the order
  // of the edits: checking chkMagic(2) and then setting txtMagic(9) lists the text first.
  forEachMember(shape, [&](std::string_view name, std::optional<std::size_t> index, const auto&) {
    if (filter.contains(name, index))
      names.push_back(std::string(name) + (index ? "(" + std::to_string(*index) + ")" : ""));
  });
  return names;
}

TEST(MemberFilterTest, ChangedMembersAreThoseThatHoldAnotherValue) {
  const struct {
    const char* name;
    // Returns nothing because ASSERT_TRUE, used in some of the edits, can only leave a void
    // function. It ends the edit alone; the loop body goes on.
    void (*edit)(EditorFields&);
    std::vector<std::string> changed;
  } cases[] = {
      {"nothing", [](EditorFields&) {}, {}},
      {"a text set to what it holds", [](EditorFields& f) { f.txtLevel.set("7"); }, {}},
      {"a text", [](EditorFields& f) { f.txtLuck.set("8"); }, {"txtLuck"}},
      {"a text that its rules bring back", [](EditorFields& f) { f.txtStr.set("300"); }, {}},
      {"a slot",
       [](EditorFields& f) { ASSERT_TRUE(f.cboWeapons[3].select(0)); },
       {"cboWeapons(3)"}},
      {"a slot cleared",
       [](EditorFields& f) { ASSERT_TRUE(f.cboItems[0].select(std::nullopt)); },
       {"cboItems(0)"}},
      {"a kept code alone",
       [](EditorFields& f) { f.cboArmors[1].showCode(173); },
       {"cboArmors(1)"}},
      {"a check and a magic text",
       [](EditorFields& f) {
         f.chkMagic[2] = true;
         f.txtMagic[9].set("5");
       },
       {"txtMagic(9)", "chkMagic(2)"}},
      {"the toggle", [](EditorFields& f) { f.cmdMed.click(); }, {"cmdMed"}},
      {"the toggle clicked twice",
       [](EditorFields& f) {
         f.cmdMed.click();
         f.cmdMed.click();
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The start values give the edits something to meet: level 7 is set again, strength 300 comes
    // back as the 255 it had, item slot 0 has an entry to clear, and armor slot 1 already keeps
    // 167, so showing 173 changes its code.
    EditorFields before;
    before.txtLevel.set("7");
    before.txtStr.set("255");
    (void)before.cboItems[0].select(2);
    before.cboArmors[1].showCode(167);
    EditorFields after = before;
    c.edit(after);
    EXPECT_EQ(held(changedMembers(before, after)), c.changed);
  }
  // Counting the members by a walk keeps this check right when the record gains one.
  std::size_t members = 0;
  const EditorFields shape;
  forEachMember(shape, [&](auto, auto, const auto&) { ++members; });
  EXPECT_EQ(held(MemberFilter::every()).size(), members);
  EXPECT_TRUE(held(MemberFilter::none()).empty());
}

// A save into a file that may only be read fails each write it makes, so the failures
// name exactly the steps that ran.
TEST(MemberFilterTest, ASaveRunsTheStepsOfTheMembersItHoldsOnly) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::optional<std::size_t>>> members;
    std::vector<std::pair<std::string, std::uint64_t>> failed;  // member and offset
  } cases[] = {
      {"none", {}, {}},
      {"the right HP box and its second copy",
       {{"txtHPR", std::nullopt}},
       {{"txtHPR", kHpRight}, {"txtHPR", kHpRightCopy}}},
      {"luck and its second copy",
       {{"txtLuck", std::nullopt}},
       {{"txtLuck", kLuck}, {"txtLuck", kLuckCopy}}},
      {"a slot with an entry: its code and its count",
       {{"cboWeapons", 2}},
       {{"cboWeapons", kWeaponCodes + 2 * 2}, {"cboWeapons", kWeaponCodes + 2 * 2 + 1}}},
      {"a slot without one: its code", {{"cboArmors", 0}}, {{"cboArmors", kArmorCodes}}},
      {"a magic box: its rank among all checked",
       {{"chkMagic", 9}},
       {{"chkMagic", kMagicCodes + 2 * 9}, {"chkMagic", kMagicCodes + 2 * 9 + 1}}},
      {"the toggle with all magic checked",
       {{"cmdMed", std::nullopt}},
       {{"cmdMed", kMedallionCodes},
        {"cmdMed", kMedallionCodes + 1},
        {"cmdMed", kMedallionCodes + 2 * 1},
        {"cmdMed", kMedallionCodes + 2 * 1 + 1},
        {"cmdMed", kMedallionCodes + 2 * 2},
        {"cmdMed", kMedallionCodes + 2 * 2 + 1},
        {"cmdMed", kMedallionCodes + 2 * 3},
        {"cmdMed", kMedallionCodes + 2 * 3 + 1},
        {"cmdMed", kMedallionCodes + 2 * 4},
        {"cmdMed", kMedallionCodes + 2 * 4 + 1}}},
      {"the main writes before the word writes, in the save's order",
       {{"txtMagStones", std::nullopt}, {"txtLevel", std::nullopt}},
       {{"txtLevel", kLevel}, {"txtMagStones", kMagStones}}},
      {"a member with no save step", {{"txtMagic", 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = testing::zsnesState(testing::kStateSize, 7);
    MemoryStateFile file("quillmere.zs1", bytes, /*readOnly=*/true);
    testing::RecordingObserver observer;
    EditorFields fields;
    // No observer is passed here, so a failure of this load would not join the list that the save
    // is checked against.
    Process::LoadState(fields, "quillmere.zs1", {&file, nullptr, nullptr});
    // These edits decide how many steps a member has: 140 has an entry and gives a code and a
    // count write, 167 has none and gives the code write only. All magic boxes are checked
    // although most cases do not hold them, because the toggle's ten writes depend on the values
    // of the boxes and not on their place in the filter.
    fields.cboWeapons[2].showCode(140);
    fields.cboArmors[0].showCode(167);
    fields.chkMagic.fill(true);
    fields.cmdMed.click();
    MemberFilter members = MemberFilter::none();
    for (const auto& [name, index] : c.members)
      members.add(name, index);

    Process::SaveState(fields, "quillmere.zs1", {&file, nullptr, &observer}, members);
    std::vector<std::pair<std::string, std::uint64_t>> failed;
    for (const StepFailure& failure : observer.failures) {
      EXPECT_EQ(failure.routine, Routine::SaveState) << failure.describe();
      // A failure without an offset becomes 0, which matches no expected pair.
      failed.emplace_back(failure.member, failure.offset.value_or(0));
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(file.bytes(), bytes);
  }
}

}  // namespace
}  // namespace quill
