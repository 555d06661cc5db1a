#!/usr/bin/env bash
# Sources the bash completion of quillmere-state and checks what it offers for a table of
# command lines, with the real program supplying the members and the list entries.
# Usage: bash_completion_test.sh COMPLETION_SCRIPT PROGRAM
set -uo pipefail
completion=$1
program=$2
# shellcheck source=/dev/null
source "$completion"

failures=0
# Completes the line as if the cursor stood at its end; prints the offers, one a line.
offers() {
  COMP_LINE="$program $1"
  COMP_POINT=${#COMP_LINE}
  COMP_WORDS=("$program")
  COMP_CWORD=1
  COMPREPLY=()
  _quillmere_state
  printf '%s\n' "${COMPREPLY[@]}"
}

# LINE (up to the cursor, blanks included), "|", the offers expected (none when empty).
while IFS='|' read -r line expected; do
  [[ $line == \#* ]] && continue
  actual=$(offers "$line" | paste -sd ' ')
  if [[ $actual != "$expected" ]]; then
    echo "FAIL: '$line' offered '$actual', expected '$expected'" >&2
    ((failures++))
  fi
done <<'CASES'
# the commands and options
|show set list diff find live
s|show set
d|diff
f|find
diff --|--json --names --wait --slot --help
find --|--json --verbose --help
find |
show --names |control readable both
set --names r|readable
diff --names both a.zs1 |
set --names both f.zs1 txtG|txtGold=
set --o|--output
set --b|--backup --backup=
set --output o.zs1 f.zs1 txtG|txtGold=
--v|--version
show --|--json --names --verbose --wait --slot --help
set --d|--dry-run
set --s|--strict --slot
list |items scenario-items weapons armors fields
list s|scenario-items
list weapons |
# the members, their indexes and their values
set f.zs1 txtL|txtLevel= txtLuck=
set f.zs1 cboW|cboWeapons\[
set f.zs1 chkSItems[|chkSItems\[0\]= chkSItems\[1\]= chkSItems\[2\]= chkSItems\[3\]= chkSItems\[4\]=
set f.zs1 cboItems[2|cboItems\[2\]= cboItems\[20\]= cboItems\[21\]= cboItems\[22\]=
set f.zs1 cboItems[10]=2|20-Stardew 21-Serum 22-H.\ Water 23-STR\ Potion 24-DEF\ Potion 25-Luck\ Potion 26-Life\ Potion
set f.zs1 cboItems[11]=7|70-Beeper 71-Tranciever 72-Time\ Bomb 73-Magic\ Anchor 74-Engagement\ Ring 75-Sewer\ Key 76-Star\ Stone 77-Powered\ Gear 78-Fancy\ Cloths 79-Matis\'s\ Painting
set f.zs1 'cboItems[11]=74-En|cboItems[11]=74-Engagement Ring
set f.zs1 cboWeapons[11]=15|150-X-Spear 156-HeroPike 157-EnbuPike 158-AlphaRod 159-BlockRod
set f.zs1 cboWeapons[3]=drgn|DrgnPike
set f.zs1 cboArmors[0]=18|180-KingArmr 181-RedArmr 182-Rags
set f.zs1 cboArmors[12]=1|
set f.zs1 chkMagic[9]=|0 1
set f.zs1 cmdMed=O|OFF ON
set --dry-run f.zs1 txtLevel=5 cm|cmdMed=
# the readable names, and their values as those of the control names
set f.zs1 l|level= luck=
set f.zs1 m|max-hp= magistones= magic\[
set f.zs1 weap|weapons\[
set f.zs1 special-items[|special-items\[0\]= special-items\[1\]= special-items\[2\]= special-items\[3\]= special-items\[4\]=
set f.zs1 items[11]=7|70-Beeper 71-Tranciever 72-Time\ Bomb 73-Magic\ Anchor 74-Engagement\ Ring 75-Sewer\ Key 76-Star\ Stone 77-Powered\ Gear 78-Fancy\ Cloths 79-Matis\'s\ Painting
set f.zs1 Weapons[3]=drgn|DrgnPike
set f.zs1 armors[0]=18|180-KingArmr 181-RedArmr 182-Rags
set f.zs1 have-magic[9]=|0 1
set f.zs1 Status-OK=|0 1
set f.zs1 all-medallions=O|OFF ON
set f.zs1 gold=|
# paths are left to bash's own completion
set |
set --from j|
set --from j.json f.zs1 txtG|txtGold=
set --wait |
set --wait 5 f.zs1 txtG|txtGold=
# --slot takes a quick slot's number or a member's name, then FILE
show --slot |1 2 3 4 5 6 7 8 9 Quick/Undo.bst Quick/Redo.bst
set --slot Q|Quick/Undo.bst Quick/Redo.bst
set --slot 2 f.bsz txtG|txtGold=
# live and its commands, whose set takes assignments without a FILE
live |show set
live show --|--json --port --timeout --help
live set --d|--dry-run
live set txtL|txtLevel= txtLuck=
live set --port 55355 cmdMed=O|OFF ON
live set --port |
live set --from j.json weap|weapons\[
CASES

# Every name that list fields gives, readable and control, is offered for an empty word.
all=" $(offers "set f.zs1 " | paste -sd ' ') "
while IFS=$'\t' read -r readable range; do
  for name in "$readable" "${range%%\[*}"; do
    if [[ $range == *\[* ]]; then offer="$name\\[" ; else offer="$name=" ; fi
    if [[ $all != *" $offer "* ]]; then
      echo "FAIL: '$offer' is not offered for an empty word" >&2
      ((failures++))
    fi
  done
done < <("$program" list fields)

if ((failures > 0)); then
  echo "$failures completions differ" >&2
  exit 1
fi
echo "bash completion offers as expected"
