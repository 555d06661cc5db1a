# Shared set-up for scripts/run, scripts/test and scripts/package; sourced, not run.
# shellcheck shell=bash

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# How long apt waits for another package manager (the desktop's updater, say) to let go
# of the dpkg lock, in seconds.
dpkg_lock_timeout=${QUILL_DPKG_LOCK_TIMEOUT:-600}

# Runs a package command as root: directly when root, through sudo otherwise.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    env DEBIAN_FRONTEND=noninteractive "$@"
  else
    sudo env DEBIAN_FRONTEND=noninteractive "$@"
  fi
}

# Prints the packages named in the given lists (scripts/packages*.txt), one per line:
# blank lines and text after a # are ignored.
packages_in() {
  local list line
  for list in "$@"; do
    while read -r line || [ -n "$line" ]; do
      line=${line%%#*}
      line=${line//[[:space:]]/}
      [ -n "$line" ] && printf '%s\n' "$line"
    done <"$list"
  done
}

# Installs whatever of the named packages is not installed yet. A package whose files are
# all in place counts as present even while its triggers wait ("triggers-pending",
# "triggers-awaited"); one that was unpacked but not configured ("half-configured",
# "unpacked", after an interrupted run) is configured, not fetched again. Does nothing,
# and needs no network, when everything is present.
ensure_package_names() {
  local missing=() unconfigured=() pkg status
  for pkg in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case $status in
      "install ok installed" | "install ok triggers-pending" | "install ok triggers-awaited") ;;
      "install ok half-configured" | "install ok unpacked") unconfigured+=("$pkg") ;;
      *) missing+=("$pkg") ;;
    esac
  done
  if [ ${#unconfigured[@]} -gt 0 ]; then
    echo "Configuring packages left unconfigured: ${unconfigured[*]}"
    # apt takes the dpkg lock (waiting for it) and runs dpkg --configure for them.
    as_root apt-get -o DPkg::Lock::Timeout="$dpkg_lock_timeout" install -y -q \
      --no-download --fix-broken
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  as_root apt-get -o DPkg::Lock::Timeout="$dpkg_lock_timeout" update -q
  as_root apt-get -o DPkg::Lock::Timeout="$dpkg_lock_timeout" install -y -q \
    --no-install-recommends "${missing[@]}"
}

# The package lists: what building and running the editor needs, and what testing adds.
run_packages=$root_dir/scripts/packages.txt
test_packages=$root_dir/scripts/packages-test.txt

# Installs whatever is missing of the packages in the given lists; without a list, of
# both (everything the tests and the maintenance scripts use).
ensure_packages() {
  [ $# -gt 0 ] || set -- "$run_packages" "$test_packages"
  local names
  mapfile -t names < <(packages_in "$@")
  ensure_package_names "${names[@]}"
}

# Prints the packages that debian/control's Build-Depends name, one per line, without their
# versions: with "always" those of every build, with "check" those that only the package's
# own tests need (marked <!nocheck>). debhelper-compat is no package of its own.
build_depends() {
  local dep name
  sed -n '/^Build-Depends:/,/^[A-Z]/p' "$root_dir/debian/control" | sed '$d' |
    sed 's/^Build-Depends://' | tr ',' '\n' | sed 's/([^)]*)//' |
    while read -r dep; do
      name=${dep%% *}
      if [ -z "$name" ] || [ "$name" = debhelper-compat ]; then continue; fi
      case $1:$dep in
        always:*'<!nocheck>'*) ;;
        always:*) printf '%s\n' "$name" ;;
        check:*'<!nocheck>'*) printf '%s\n' "$name" ;;
      esac
    done
}

# The preset of CMakePresets.json for the build variant $1 (dev, asan, run, fuzz): in CI
# (CI=true) its ci- variant, where warnings are errors.
preset_for() {
  if [ "${CI:-}" = "true" ]; then
    printf 'ci-%s\n' "$1"
  else
    printf '%s\n' "$1"
  fi
}

# Configures (once) the tree in $2 with the preset of the variant $1 and any extra CMake
# arguments after them (BUILD_TYPE, when set, overrides the build type), then builds it.
# $2 is the preset's own folder, unless a script builds elsewhere on purpose.
configure_and_build() {
  local preset build_dir=$2
  preset=$(preset_for "$1")
  shift 2
  local build_type=()
  [ -n "${BUILD_TYPE:-}" ] && build_type=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE")
  cmake -S "$root_dir" -B "$build_dir" --preset "$preset" "${build_type[@]}" "$@"
  cmake --build "$build_dir" --parallel
}

# Checks that every C++ file git tracks is laid out as the root .clang-format says, with
# clang-format 14 (the version whose layout the tree is in). On a file it would change it
# prints the list of them and how to fix them, and fails; it fails as well when
# clang-format itself does (a file it cannot read, a .clang-format it cannot parse).
check_format() {
  local files=() out status=0
  # A tree git cannot list (no .git, no git) is not taken for one without C++ files.
  git -C "$root_dir" rev-parse --is-inside-work-tree >/dev/null ||
    { echo "check_format: git cannot list the tracked files of $root_dir" >&2; return 1; }
  mapfile -d '' files < <(git -C "$root_dir" ls-files -z -- '*.cpp' '*.h')
  [ ${#files[@]} -gt 0 ] || { echo "check_format: git lists no C++ files" >&2; return 1; }
  out=$(cd "$root_dir" && clang-format-14 --dry-run -Werror "${files[@]}" 2>&1) || status=$?
  [ "$status" -eq 0 ] && return 0
  # Each place it would change reads "FILE:LINE:COLUMN: error: code should be clang-formatted".
  local unformatted
  unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
  if [ -z "$unformatted" ]; then
    printf '%s\n' "$out" >&2
    echo "clang-format-14 failed (status $status)" >&2
  else
    echo "These files are not formatted by the root .clang-format:" >&2
    sed 's/^/  /' <<<"$unformatted" >&2
    echo "Format them with: clang-format-14 -i FILE..." >&2
  fi
  return 1
}
