# bash completion for quillmere-state: its commands and options (the names of --names;
# find's folders and every path are left to bash's own completion), the members that set
# takes by their control names and their readable names (NAME= or NAME[, then each
# NAME[INDEX]=), and their values: the entries of the slot's own list, 0 or 1 for a
# check, OFF or ON for the toggle. The names and the entries come from the program
# itself (list fields, list).

# The program as the command line names it, so that a build's binary completes too.
_quillmere_state_program() {
  local program=${COMP_WORDS[0]}
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  printf '%s' "$program"
}

# Prints the lines of one of the program's lists, asked once per shell: fields (a
# readable name, a tab, the control name with its index range) or entries.
_quillmere_state_data() {
  local program
  program=$(_quillmere_state_program)
  case $1 in
    fields)
      [[ -n ${_quillmere_state_fields-} ]] ||
        _quillmere_state_fields=$(command "$program" list fields 2>/dev/null)
      printf '%s\n' "$_quillmere_state_fields"
      ;;
    entries)
      [[ -n ${_quillmere_state_entries-} ]] ||
        _quillmere_state_entries=$(command "$program" list 2>/dev/null)
      printf '%s\n' "$_quillmere_state_entries"
      ;;
  esac
}

# The words of the line up to the cursor as the program will get them, read from the line
# itself since bash splits words at "=": _qs_words holds those before the word being
# completed (after the program's name), _qs_word that word so far with quotes and
# backslashes removed, _qs_quoted the quote it is open in, if any.
_quillmere_state_words() {
  local line=${COMP_LINE:0:COMP_POINT} char quote= word= started= i
  _qs_words=()
  for ((i = 0; i < ${#line}; i++)); do
    char=${line:i:1}
    if [[ -n $quote ]]; then
      if [[ $char == "$quote" ]]; then
        quote=
      elif [[ $quote == '"' && $char == '\' ]]; then
        ((i++))
        word+=${line:i:1}
      else
        word+=$char
      fi
    elif [[ $char == '\' ]]; then
      ((i++))
      word+=${line:i:1}
      started=1
    elif [[ $char == "'" || $char == '"' ]]; then
      quote=$char
      started=1
    elif [[ $char == [[:blank:]] ]]; then
      [[ -n $started ]] && _qs_words+=("$word")
      word=
      started=
    else
      word+=$char
      started=1
    fi
  done
  _qs_words=("${_qs_words[@]:1}")
  _qs_word=$word
  _qs_quoted=$quote
}

# Offers the candidates (whole words) that start with the word typed, in the form that
# bash puts in place of its own last piece of the word.
_quillmere_state_offer() {
  local candidate rest
  for candidate in "$@"; do
    [[ $candidate == "$_qs_word"* ]] || continue
    rest=$candidate
    # Outside quotes bash replaces only what follows the last "=" of the word.
    if [[ -z $_qs_quoted && $COMP_WORDBREAKS == *=* && $_qs_word == *=* ]]; then
      rest=${candidate#"${_qs_word%"${_qs_word##*=}"}"}
    fi
    if [[ -z $_qs_quoted ]]; then
      printf -v rest '%q' "$rest"
    fi
    COMPREPLY+=("$rest")
  done
}

_quillmere_state_assignment() {
  local line name control count index member code entry slots first last readable range
  local -a entries=() names=()
  # Each member as NAME or NAME[0..LAST], under its control name and its readable name;
  # controls maps each name to the member's control name.
  local -a members=()
  local -A controls=()
  while IFS=$'\t' read -r readable range; do
    [[ -n $range ]] || continue
    control=${range%%\[*}
    members+=("$range" "$readable${range#"$control"}")
    # set takes either name in any case.
    controls[${control,,}]=$control
    controls[${readable,,}]=$control
  done < <(_quillmere_state_data fields)
  if [[ $_qs_word == *=* ]]; then
    member=${_qs_word%%=*}
    name=${member%%\[*}
    index=
    [[ $member == *\[*\] ]] && index=${member#*\[} && index=${index%\]}
    [[ -n $name ]] || return
    name=${controls[${name,,}]-}
    case $name in
      cbo*)
        while IFS=$'\t' read -r code entry slots; do
          # slots reads NAME[FIRST..LAST]
          [[ $slots == "$name["* ]] || continue
          first=${slots#*\[}
          last=${first#*..}
          first=${first%%..*}
          last=${last%\]}
          [[ $index =~ ^[0-9]+$ ]] && ((index >= first && index <= last)) || continue
          entries+=("$member=$code-$entry")
          names+=("$member=$entry")
        done < <(_quillmere_state_data entries)
        _quillmere_state_offer "${entries[@]}"
        # set takes a name alone too, in any case: "drgn" completes to DrgnPike.
        if ((${#COMPREPLY[@]} == 0)); then
          local matching
          matching=$(shopt -p nocasematch)
          shopt -s nocasematch
          _quillmere_state_offer "${names[@]}"
          eval "$matching"
        fi
        ;;
      chk*) _quillmere_state_offer "$member=0" "$member=1" ;;
      cmd*) _quillmere_state_offer "$member=OFF" "$member=ON" ;;
    esac
  elif [[ $_qs_word == *\[* ]]; then
    name=${_qs_word%%\[*}
    for line in "${members[@]}"; do
      [[ $line == "$name["*"]" ]] || continue
      count=${line#*..}
      count=${count%\]}
      local subjects=()
      for ((index = 0; index <= count; index++)); do
        subjects+=("$name[$index]=")
      done
      _quillmere_state_offer "${subjects[@]}"
    done
    compopt -o nospace 2>/dev/null
  else
    local names=()
    for line in "${members[@]}"; do
      if [[ $line == *\[* ]]; then
        names+=("${line%%\[*}[")
      else
        names+=("$line=")
      fi
    done
    _quillmere_state_offer "${names[@]}"
    compopt -o nospace 2>/dev/null
  fi
}

_quillmere_state() {
  COMPREPLY=()
  local _qs_word _qs_quoted _qs_words
  _quillmere_state_words
  # The command, and how many plain arguments stand between it and the word completed.
  local command= word positional=0 before= skip=
  for word in "${_qs_words[@]}"; do
    before=$word
    if [[ -n $skip ]]; then
      skip=
    elif [[ -z $command ]]; then
      case $word in show | set | list | diff | find | live) command=$word ;; esac
    elif [[ $command == live ]]; then
      # live takes a command of its own: live-show, live-set.
      case $word in show | set) command=live-$word ;; esac
    elif [[ $word == --from || $word == --wait || $word == --output || $word == --port || $word == --names ||
      $word == --timeout || $word == --slot ]]; then
      skip=1
    elif [[ $word != -* ]]; then
      ((positional++))
    fi
  done

  if [[ -z $command ]]; then
    if [[ $_qs_word == -* ]]; then
      _quillmere_state_offer --help --version
    else
      _quillmere_state_offer show set list diff find live
    fi
    return
  fi
  # The names that the tables of show, set and diff print.
  if [[ $before == --names ]]; then
    _quillmere_state_offer control readable both
    return
  fi
  # The state of a bsnes .bsz: a quick slot's number, or a member's name.
  if [[ $before == --slot ]]; then
    _quillmere_state_offer 1 2 3 4 5 6 7 8 9 Quick/Undo.bst Quick/Redo.bst
    return
  fi
  if [[ $_qs_word == -* ]]; then
    case $command in
      show) _quillmere_state_offer --json --names --verbose --wait --slot --help ;;
      set) _quillmere_state_offer --json --names --dry-run --all-fields --raw --strict --verbose --wait --slot --backup --backup= --output --force --from --help ;;
      diff) _quillmere_state_offer --json --names --wait --slot --help ;;
      list) _quillmere_state_offer --json --help ;;
      find) _quillmere_state_offer --json --verbose --help ;;
      live) _quillmere_state_offer --help ;;
      live-show) _quillmere_state_offer --json --port --timeout --help ;;
      live-set) _quillmere_state_offer --json --dry-run --port --timeout --from --help ;;
    esac
    return
  fi
  case $command in
    list)
      ((positional == 0)) && _quillmere_state_offer items scenario-items weapons armors fields
      ;;
    set)
      # FILE and the JSON of --from are paths, which bash's own completion gives.
      [[ $before == --from || $before == --output ]] && return
      # The seconds of --wait are a number of the user's own.
      [[ $before == --wait ]] && return
      ((positional >= 1)) && _quillmere_state_assignment
      ;;
    live) _quillmere_state_offer show set ;;
    live-set)
      # No FILE: every plain word is an assignment. A port, seconds and a path are the
      # user's own.
      [[ $before == --from || $before == --port || $before == --timeout ]] && return
      _quillmere_state_assignment
      ;;
  esac
}

complete -o bashdefault -o default -F _quillmere_state quillmere-state
