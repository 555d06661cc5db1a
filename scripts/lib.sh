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

# Configures (once) and builds the tree in $1 with any extra CMake arguments after it.
configure_and_build() {
  local build_dir=$1
  shift
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$root_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DQUILL_WERROR="$werror" "$@"
  cmake --build "$build_dir" --parallel
}
