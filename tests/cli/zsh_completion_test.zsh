#!/usr/bin/env zsh
# Loads the zsh completion of quillmere-state into an interactive zsh on a pseudo-terminal,
# completes a table of command lines there and checks what each offers, with the real
# program supplying the members and the list entries.
# Usage: zsh_completion_test.zsh COMPLETION_DIR PROGRAM
emulate -L zsh
completion_dir=$1
program=$2
zmodload zsh/zpty

# What the shell on the terminal runs first: completion from this folder alone, and a
# compadd that also prints every match it adds, after a marker.
setup=$(mktemp)
trap 'rm -f $setup' EXIT
cat >$setup <<SETUP
PROMPT=
path=(${program:h} \$path)
fpath=($completion_dir \$fpath)
autoload -U compinit && compinit -u -D
zstyle ':completion:*' list-grouped false
zstyle ':completion:*' insert-tab false
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a hits
  builtin compadd -A hits "\$@"
  (( \$#hits )) || return 1
  print -r -- \${hits/#/OFFER:} >/dev/tty
  builtin compadd "\$@"
}
bindkey '^I' complete-word
comppostfuncs=(exit)
SETUP

# Completes the line as if the cursor stood at its end; prints the offers, one a line.
offers() {
  zpty session zsh -f -i
  zpty -w session "source $setup"
  zpty -w session "$1"$'\t'
  local output= chunk
  while zpty -r session chunk; do output+=$chunk; done
  zpty -d session
  local line
  for line in ${(f)output//$'\r'/}; do
    # The terminal's echo of the line may stand before the first marker.
    [[ $line == *OFFER:* ]] && print -r -- ${(s: :)${${line#*OFFER:}//OFFER:/}}
  done
}

integer failures=0
local line expected actual
while IFS='|' read -r line expected; do
  [[ $line == \#* ]] && continue
  actual=${(j: :)${(f)"$(offers "quillmere-state $line")"}}
  if [[ $actual != $expected ]]; then
    print -r -- "FAIL: '$line' offered '$actual', expected '$expected'" >&2
    (( failures++ ))
  fi
done <<'CASES'
# LINE (up to the cursor, blanks included), "|", the offers expected (none when empty)
|show set diff list find live
f|find
show --n|--names
set --names |control readable both
find --j|--json
set --o|--output
list |items scenario-items weapons armors fields
set --d|--dry-run
set --s|--strict --slot
set --sl|--slot
show --slot |1 2 3 4 5 6 7 8 9 Quick/Undo.bst Quick/Redo.bst
set --slot 2 f.bsz txtL|txtLevel= txtLuck=
set f.zs1 txtL|txtLevel= txtLuck=
set f.zs1 cboW|cboWeapons\[
set f.zs1 chkSItems\[|chkSItems\[0\]= chkSItems\[1\]= chkSItems\[2\]= chkSItems\[3\]= chkSItems\[4\]=
set f.zs1 'cboItems[2|cboItems[2]= cboItems[20]= cboItems[21]= cboItems[22]=
set f.zs1 cboItems\[11\]=7|70-Beeper 71-Tranciever 72-Time\ Bomb 73-Magic\ Anchor 74-Engagement\ Ring 75-Sewer\ Key 76-Star\ Stone 77-Powered\ Gear 78-Fancy\ Cloths 79-Matis\'s\ Painting
set f.zs1 'cboWeapons[11]=15|150-X-Spear 156-HeroPike 157-EnbuPike 158-AlphaRod 159-BlockRod
set f.zs1 cboWeapons\[3\]=drgn|DrgnPike
set f.zs1 chkMagic\[9\]=|0 1
set f.zs1 cmdMed=O|OFF ON
set f.zs1 lev|level=
set f.zs1 max|max-hp=
set f.zs1 weap|weapons\[
set f.zs1 special-items\[|special-items\[0\]= special-items\[1\]= special-items\[2\]= special-items\[3\]= special-items\[4\]=
set f.zs1 'weapons[11]=15|150-X-Spear 156-HeroPike 157-EnbuPike 158-AlphaRod 159-BlockRod
set f.zs1 Weapons\[3\]=drgn|DrgnPike
set f.zs1 have-magic\[9\]=|0 1
set f.zs1 all-medallions=O|OFF ON
live |show set
live set --d|--dry-run
live set txtL|txtLevel= txtLuck=
live set --port 55355 cmdMed=O|OFF ON
CASES

if (( failures > 0 )); then
  print -r -- "$failures completions differ" >&2
  exit 1
fi
print "zsh completion offers as expected"
