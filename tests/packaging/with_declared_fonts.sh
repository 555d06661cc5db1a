#!/usr/bin/env bash
# Runs a program with fontconfig limited to the fonts of the font packages (fonts-*) that
# the quillmere-editor package depends on in debian/control, as on a machine where the
# package and its dependencies are all the fonts there are.
# Usage: with_declared_fonts.sh SOURCE_DIR PROGRAM [ARGUMENT...]
set -euo pipefail
source_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The Depends field of the binary package, continuation lines joined.
depends=$(awk '
  /^Package: / { in_package = ($2 == "quillmere-editor") }
  in_package && /^Depends:/ { sub(/^Depends:/, ""); field = $0; reading = 1; next }
  reading && /^[ \t]/ { field = field $0; next }
  { reading = 0 }
  END { print field }' "$source_dir/debian/control")
mapfile -t font_packages < <(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/[[:space:]]//g' | grep '^fonts-' || true)
[ ${#font_packages[@]} -gt 0 ] || fail "debian/control declares no font package: $depends"

# The folders that hold the packages' font files.
mapfile -t font_dirs < <(dpkg -L "${font_packages[@]}" | grep -E '\.(ttf|otf|pfb|pcf(\.gz)?)$' |
  xargs -r -n1 dirname | sort -u)
[ ${#font_dirs[@]} -gt 0 ] || fail "${font_packages[*]} install no font files"

{
  echo '<?xml version="1.0"?>'
  echo '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
  echo '<fontconfig>'
  for dir in "${font_dirs[@]}"; do echo "  <dir>$dir</dir>"; done
  echo "  <cachedir>$work/cache</cachedir>"
  # The system's rules for hinting, antialiasing and family names, which set the widths
  # the window is measured in; they add no font folder of their own.
  echo '  <include ignore_missing="yes">/etc/fonts/conf.d</include>'
  echo '</fontconfig>'
} >"$work/fonts.conf"
export FONTCONFIG_FILE=$work/fonts.conf

# fontconfig itself sees no other font.
mapfile -t seen < <(fc-list --format '%{file}\n' | sort -u)
[ ${#seen[@]} -gt 0 ] || fail "fontconfig finds no font in ${font_dirs[*]}"
for file in "${seen[@]}"; do
  inside=false
  for dir in "${font_dirs[@]}"; do [[ $file == "$dir"/* ]] && inside=true; done
  $inside || fail "fontconfig offers $file, which ${font_packages[*]} do not hold"
done
echo "fonts: ${font_packages[*]} (${#seen[@]} files in ${font_dirs[*]})"
"$@"
