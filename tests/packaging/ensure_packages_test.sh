#!/usr/bin/env bash
# scripts/lib.sh's package set-up against stand-ins for dpkg-query and apt-get: which
# states count as installed, which are repaired in place, what is fetched, and that apt
# waits for the dpkg lock instead of failing. Usage: ensure_packages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# dpkg-query answers from $work/status/PACKAGE (no file: not known); apt-get and sudo
# only record how they were called.
mkdir -p "$work/bin" "$work/status"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
pkg=${!#}
[ -f "$STATUS_DIR/$pkg" ] || { echo "dpkg-query: no packages found matching $pkg" >&2; exit 1; }
cat "$STATUS_DIR/$pkg"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$CALLS"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
echo "sudo" >>"$CALLS"
exec "$@"
STUB
chmod +x "$work/bin/"*
export STATUS_DIR=$work/status CALLS=$work/calls PATH=$work/bin:$PATH

# shellcheck source=/dev/null
source "$source_dir/scripts/lib.sh"

# One row per case: the status of package "pkg" (or "none") and the apt-get calls that
# must follow, in order, as patterns ("-" for none).
rows=(
  "install ok installed|-"
  "install ok triggers-pending|-"
  "install ok triggers-awaited|-"
  "install ok half-configured|apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-download --fix-broken"
  "install ok unpacked|apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-download --fix-broken"
  "none|apt-get -o DPkg::Lock::Timeout=600 update -q;apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends pkg"
  "deinstall ok config-files|apt-get -o DPkg::Lock::Timeout=600 update -q;apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends pkg"
)
for row in "${rows[@]}"; do
  status=${row%%|*}
  expected=${row#*|}
  rm -f "$work/status/pkg"
  : >"$CALLS"
  [ "$status" = none ] || printf '%s' "$status" >"$work/status/pkg"
  ensure_package_names pkg >/dev/null
  actual=$(grep -v '^sudo$' "$CALLS" | paste -sd ';' - || true)
  [ -n "$actual" ] || actual=-
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: status '$status': expected '$expected', ran '$actual'" >&2
    failures=$((failures + 1))
  fi
done

# Lists: comments, blank lines, spaces and a last line without its line break.
printf '# a comment\n\nalpha  # why alpha\n  beta\ngamma' >"$work/list-a"
printf 'delta\n' >"$work/list-b"
listed=$(packages_in "$work/list-a" "$work/list-b" | paste -sd ' ' -)
if [ "$listed" != "alpha beta gamma delta" ]; then
  echo "FAIL: packages_in read '$listed'" >&2
  failures=$((failures + 1))
fi

# The editor's own list holds what the package builds with, and none of the test tools;
# the test list holds what only the package's tests build with.
mapfile -t run < <(packages_in "$run_packages")
mapfile -t tests < <(packages_in "$test_packages")
mapfile -t always < <(build_depends always)
mapfile -t checks < <(build_depends check)
# Each list as a set, asked without a pipe: "printf | grep -q" under pipefail fails now and
# then, when grep leaves at the match and printf's next write dies of SIGPIPE.
declare -A in_run=() in_tests=() in_always=()
for pkg in "${run[@]}"; do in_run[$pkg]=1; done
for pkg in "${tests[@]}"; do in_tests[$pkg]=1; done
for pkg in "${always[@]}"; do in_always[$pkg]=1; done
for pkg in cmake qt6-base-dev; do
  [ -n "${in_always[$pkg]:-}" ] || {
    echo "FAIL: build_depends always gave ${always[*]}, without $pkg" >&2
    failures=$((failures + 1))
  }
done
for pkg in "${always[@]}" fonts-paratype; do
  if [ -z "${in_run[$pkg]:-}" ]; then
    echo "FAIL: $pkg is not in scripts/packages.txt" >&2
    failures=$((failures + 1))
  fi
done
for pkg in "${checks[@]}"; do
  if [ -z "${in_tests[$pkg]:-}" ]; then
    echo "FAIL: $pkg, which the package's tests build with, is not in scripts/packages-test.txt" >&2
    failures=$((failures + 1))
  fi
done
for pkg in clang-14 libclang-rt-14-dev libgtest-dev libbenchmark-dev lintian "${checks[@]}"; do
  if [ -n "${in_run[$pkg]:-}" ]; then
    echo "FAIL: $pkg is in scripts/packages.txt, which scripts/run installs" >&2
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "package set-up: ${#rows[@]} states, lists and the split as expected"
