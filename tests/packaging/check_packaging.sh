#!/usr/bin/env bash
# Checks of what the project installs and packages. Usage:
#   check_packaging.sh CHECK SOURCE_DIR BUILD_DIR
# CHECK is one of desktop, appstream, appstream-links, releases, without-tests, install, licence,
# deb-build (builds the package into BUILD_DIR/deb for the checks after it), deb, lintian.
set -euo pipefail
check=$1
source_dir=$2
build_dir=$3
app_id=org.quillmere.Editor
licence=GPL-3.0-or-later
deb_dir=$build_dir/deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A command's output is captured before grep -q reads it: piped, grep leaves at the first
# match and, under pipefail, the writer's next write dies of SIGPIPE and fails the check.

# The files an installation must hold, relative to its prefix.
expected_files() {
  cat <<LIST
bin/quillmere-editor
bin/quillmere-state
share/applications/$app_id.desktop
share/bash-completion/completions/quillmere-state
share/icons/hicolor/16x16/apps/$app_id.png
share/icons/hicolor/32x32/apps/$app_id.png
share/icons/hicolor/48x48/apps/$app_id.png
share/icons/hicolor/64x64/apps/$app_id.png
share/icons/hicolor/128x128/apps/$app_id.png
share/icons/hicolor/256x256/apps/$app_id.png
share/man/man1/quillmere-editor.1.gz
share/man/man1/quillmere-state.1.gz
share/metainfo/$app_id.metainfo.xml
share/zsh/vendor-completions/_quillmere-state
LIST
}

# The .deb that the deb-build check made.
built_deb() {
  [ -s "$deb_dir/path" ] || fail "no package built (the deb-build check did not run or failed)"
  cat "$deb_dir/path"
}

case $check in
  desktop)
    out=$(desktop-file-validate "$source_dir/packaging/$app_id.desktop" 2>&1) || fail "$out"
    # Errors, warnings and hints (a second main category, say) are all faults.
    if grep -qE 'error:|warning:|hint:' <<<"$out"; then fail "$out"; fi
    # Players find it among their role-playing games; its keywords find it as a tool.
    grep -qx 'Categories=Game;RolePlaying;' "$source_dir/packaging/$app_id.desktop" ||
      fail "Categories: $(grep Categories= "$source_dir/packaging/$app_id.desktop")"
    echo "desktop entry valid"
    ;;
  appstream)
    metainfo=$build_dir/packaging/$app_id.metainfo.xml
    appstreamcli validate --no-net "$metainfo"
    grep -q "<project_license>$licence</project_license>" "$metainfo" || fail "project_license"
    ;;
  appstream-links)
    # Without addresses there are no homepage or screenshot tags; with them, both.
    metainfo=$build_dir/packaging/$app_id.metainfo.xml
    if [ -z "$(sed -n 's/^QUILL_HOMEPAGE_URL:STRING=//p' "$build_dir/CMakeCache.txt")" ]; then
      if grep -qE '<url|<screenshot|example\.org' "$metainfo"; then fail "tags without addresses"; fi
    fi
    cmake -S "$source_dir" -B "$work/build" -G Ninja -DQUILL_BUILD_TESTS=OFF \
      -DQUILL_HOMEPAGE_URL=https://quillmere.test/editor \
      -DQUILL_SCREENSHOTS_URL=https://quillmere.test/editor/docs >"$work/configure.log" 2>&1 ||
      { cat "$work/configure.log" >&2; fail "configure with addresses"; }
    given=$work/build/packaging/$app_id.metainfo.xml
    appstreamcli validate --no-net "$given"
    grep -q '<url type="homepage">https://quillmere.test/editor</url>' "$given" || fail "no homepage tag"
    for picture in editor-hero editor-weapons; do
      grep -q "<image>https://quillmere.test/editor/docs/$picture.png</image>" "$given" ||
        fail "no screenshot $picture"
      [ -f "$source_dir/docs/$picture.png" ] || fail "docs/$picture.png is not in the tree"
    done
    echo "homepage and screenshots only where given"
    ;;
  releases)
    # The AppStream release notes say what debian/changelog says, entry by entry.
    metainfo=$build_dir/packaging/$app_id.metainfo.xml
    count=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" --all -S Version | wc -l)
    [ "$(grep -c '<release ' "$metainfo")" -eq "$count" ] || fail "$count entries, other releases"
    for ((i = 0; i < count; i++)); do
      entry() { dpkg-parsechangelog -l "$source_dir/debian/changelog" --offset "$i" --count 1 -S "$1"; }
      version=$(entry Version)
      date=$(date -u -d "$(entry Date)" +%F)
      grep -q "<release version=\"${version%-*}\" date=\"$date\">" "$metainfo" ||
        fail "no release $version of $date"
      # Each bullet point of the entry, joined onto one line, is a paragraph or list item.
      while read -r point; do
        grep -qF ">$point</" "$metainfo" || fail "release $version lacks: $point"
      done < <(entry Changes | sed 's/^ *//' | sed -n '/^\* /,$p' | grep -vx '\.' |
        awk '/^\* / { if (p != "") print p; p = substr($0, 3); next } { p = p " " $0 } END { if (p != "") print p }' |
        sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g')
    done
    echo "$count changelog entries, the same in the AppStream release notes"
    ;;
  without-tests)
    # A build without the tests looks up neither Qt Test nor Google Benchmark (nor
    # GoogleTest), so that building the programs needs none of them.
    cmake -S "$source_dir" -B "$work/build" -G Ninja -DQUILL_BUILD_TESTS=OFF >"$work/configure.log" 2>&1 ||
      { cat "$work/configure.log" >&2; fail "configure without the tests"; }
    if grep -E '^(Qt6Test|benchmark|GTest)_DIR:' "$work/build/CMakeCache.txt"; then
      fail "a build without the tests looked up a test library"
    fi
    echo "configured without Qt Test, Google Benchmark and GoogleTest"
    ;;
  install)
    cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
    (cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/actual"
    expected_files | sort >"$work/expected"
    diff -u "$work/expected" "$work/actual" || fail "the installed files differ from the expected list"
    for program in quillmere-editor quillmere-state; do
      [ -x "$work/prefix/bin/$program" ] || fail "$program is not executable"
      dynamic=$(readelf -d "$work/prefix/bin/$program")
      if grep -qE 'RUNPATH|RPATH' <<<"$dynamic"; then
        fail "$program is installed with a search path: $(grep PATH <<<"$dynamic")"
      fi
    done
    # Each man page reads without a warning, and the pages it refers to are installed.
    for page in "$work"/prefix/share/man/man1/*.1.gz; do
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
      [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
      for see in $(zcat "$page" | sed -n '/^\.SH SEE ALSO/,$p' | sed -n 's/^\.BR \([a-z-]*\) *(1).*/\1/p'); do
        [ -f "$work/prefix/share/man/man1/$see.1.gz" ] || fail "$(basename "$page") refers to $see(1), not installed"
      done
    done
    echo "installed files as expected"
    ;;
  licence)
    grep -q 'GNU GENERAL PUBLIC LICENSE' "$source_dir/LICENSE" && grep -q 'Version 3, 29 June 2007' "$source_dir/LICENSE" ||
      fail "LICENSE is not the GPL version 3"
    copyright=$source_dir/debian/copyright
    [ "$(head -n 1 "$copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
      fail "debian/copyright is not in the machine-readable format"
    [ "$(awk '/^Files: \*$/ { f = 1; next } f && /^License:/ { print $2; exit }' "$copyright")" = 'GPL-3+' ] ||
      fail "the project's files are not GPL-3+ in debian/copyright"
    for library in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libstdc++6 CLI11 nlohmann/json; do
      grep -qF "$library" "$copyright" || fail "debian/copyright does not name $library"
    done
    # Every licence that a Files paragraph names has its text in a paragraph of its own, and
    # every such paragraph is named by a Files paragraph: the file describes this source.
    named=$(awk '/^Files:/ { f = 1 } /^$/ { f = 0 } f && /^License:/ { print $2 }' "$copyright" | sort -u)
    texts=$(awk '/^(Files|Comment|Format|Upstream)/ { f = 0 } /^$/ { p = 1; next }
      p && /^License:/ { print $2 } { p = 0 }' "$copyright" | sort -u)
    [ "$named" = "$texts" ] ||
      fail "licences named by Files paragraphs (${named//$'\n'/ }) differ from those with a text (${texts//$'\n'/ })"
    version=$("$build_dir/cli/quillmere-state" --version)
    grep -q "License $licence" <<<"$version" || fail "quillmere-state --version said: $version"
    echo "GPL-3.0-or-later in LICENSE, debian/copyright and --version"
    ;;
  deb-build)
    mkdir -p "$deb_dir"
    rm -f "$deb_dir/path"
    out=$(bash "$source_dir/scripts/package" "$deb_dir") || { echo "$out" >&2; fail "scripts/package failed"; }
    deb=$(tail -n 1 <<<"$out")
    [ -f "$deb" ] || fail "scripts/package printed no .deb path last: $out"
    echo "$deb" >"$deb_dir/path"
    echo "built $deb"
    ;;
  deb)
    deb=$(built_deb)
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = quillmere-editor ] || fail "Package: $(field Package)"
    changelog_version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
    [ "$(field Version)" = "$changelog_version" ] || fail "Version: $(field Version)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    description=$(field Description)
    grep -q 'Quillmere saved states' <<<"${description%%$'\n'*}" || fail "Description: $description"
    depends=$(field Depends)
    for package in fonts-paratype libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6; do
      grep -q "$package" <<<"$depends" || fail "Depends lacks $package: $depends"
    done
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' | grep -v '/$' | grep . | sort >"$work/contents"
    { expected_files | sed 's|^|usr/|'; printf '%s\n' usr/share/doc/quillmere-editor/changelog.gz \
      usr/share/doc/quillmere-editor/copyright; } | sort >"$work/expected"
    diff -u "$work/expected" "$work/contents" || fail "the package's files differ from the expected list"
    dpkg-deb -x "$deb" "$work/root"
    for program in quillmere-editor quillmere-state; do
      binary=$work/root/usr/bin/$program
      dynamic=$(readelf -d "$binary")
      if grep -qE 'RUNPATH|RPATH' <<<"$dynamic"; then fail "$program has a search path"; fi
      grep -q 'BIND_NOW' <<<"$dynamic" || fail "$program is not linked with -z now"
      grep -q 'DYN (Position-Independent Executable' <<<"$(readelf -h "$binary")" || fail "$program is no PIE"
      if grep -qE '\.debug_|\.symtab' <<<"$(readelf -S "$binary")"; then fail "$program is not stripped"; fi
    done
    # The debug symbols, split off into their own package.
    dbgsym=$(dirname "$deb")/quillmere-editor-dbgsym_$(field Version)_$(field Architecture).deb
    [ -f "$dbgsym" ] || fail "no debug symbols package beside $deb"
    dpkg-deb -c "$dbgsym" >"$work/dbgsym"
    grep -q '/usr/lib/debug/.build-id/.*\.debug' "$work/dbgsym" || fail "no .debug files in $dbgsym"
    # Fortified functions where the build had any to fortify: the flags reached the compiler.
    grep -q -- '-D_FORTIFY_SOURCE=2' "$(dirname "$deb")/build.log" || fail "the build did not fortify"
    version=$("$work/root/usr/bin/quillmere-state" --version)
    grep -q "$changelog_version" <<<"$version" || fail "quillmere-state --version said: $version"
    echo "package fields and contents as expected; quillmere-state runs: $version"
    ;;
  lintian)
    deb=$(built_deb)
    changes=${deb%.deb}.changes
    [ -f "$changes" ] || fail "no $changes"
    # The .changes file covers the package, its debug symbols and the build information.
    status=0
    out=$(lintian --pedantic --fail-on error,warning "$changes" 2>&1) || status=$?
    grep -v '^running with root privileges' <<<"$out" || true
    [ "$status" -eq 0 ] || fail "lintian reports errors or warnings (status $status)"
    echo "lintian: no error or warning"
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
