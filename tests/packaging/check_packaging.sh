#!/usr/bin/env bash
# Checks of what the project installs and packages. Usage:
#   check_packaging.sh desktop|appstream|install|deb SOURCE_DIR BUILD_DIR
set -euo pipefail
check=$1
source_dir=$2
build_dir=$3
app_id=org.quillmere.Editor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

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
share/man/man1/quillmere-state.1.gz
share/metainfo/$app_id.metainfo.xml
share/zsh/vendor-completions/_quillmere-state
LIST
}

case $check in
  desktop)
    out=$(desktop-file-validate "$source_dir/packaging/$app_id.desktop" 2>&1) || fail "$out"
    # Hints are advice; errors and warnings are faults.
    if grep -qE 'error:|warning:' <<<"$out"; then fail "$out"; fi
    echo "desktop entry valid"
    ;;
  appstream)
    appstreamcli validate --no-net "$build_dir/packaging/$app_id.metainfo.xml"
    ;;
  install)
    cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
    (cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/actual"
    expected_files | sort >"$work/expected"
    diff -u "$work/expected" "$work/actual" || fail "the installed files differ from the expected list"
    for program in quillmere-editor quillmere-state; do
      [ -x "$work/prefix/bin/$program" ] || fail "$program is not executable"
    done
    echo "installed files as expected"
    ;;
  deb)
    (cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >/dev/null)
    deb=$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n 1)
    [ -n "$deb" ] || fail "cpack made no .deb"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = quillmere-editor ] || fail "Package: $(field Package)"
    [ "$(field Version)" = 1.2 ] || fail "Version: $(field Version)"
    [ "$(field Section)" = games ] || fail "Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    field Description | head -n 1 | grep -q 'Quillmere saved states' || fail "Description: $(field Description)"
    depends=$(field Depends)
    for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6; do
      grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' | grep -v '/$' | sort >"$work/contents"
    expected_files | sed 's|^|usr/|' | sort >"$work/expected"
    diff -u "$work/expected" "$work/contents" || fail "the package's files differ from the expected list"
    dpkg-deb -x "$deb" "$work/root"
    version=$("$work/root/usr/bin/quillmere-state" --version)
    grep -q '1\.2' <<<"$version" || fail "quillmere-state --version said: $version"
    echo "package fields and contents as expected; quillmere-state runs: $version"
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
