#!/bin/sh
# Installs the build into a fresh prefix, as `cmake --install` does for a
# user, and checks what lands there: bin/knight7, which runs, and the manual
# page share/man/man1/knight7.1, which groff formats without a warning.
#   check_install.sh path/to/cmake path/to/build VERSION
set -eu
cmake=$1 build=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "$*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/knight7" ] || fail "bin/knight7 is not installed"
[ "$("$prefix/bin/knight7" --version)" = "knight7 $version" ] || fail "the installed knight7 does not run"
page=$prefix/share/man/man1/knight7.1
[ -f "$page" ] || fail "share/man/man1/knight7.1 is not installed"
head -n 1 "$page" | grep -q "^\.TH KNIGHT7 1 .*\"knight7 $version\"" || fail "the manual page has no title line of knight7 $version"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "\"EXIT STATUS\""; do
  grep -q "^\.SH $section\$" "$page" || fail "the manual page has no section $section"
done
if ! command -v groff >/dev/null; then
  echo "groff is not installed (apt-get install groff-base): the manual page's roff is not checked"
  exit 77
fi
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)  # plain text: no overstrike for bold
for option in --no-wait --help --version; do
  printf '%s' "$text" | grep -q -- "$option" || fail "the manual page does not explain $option"
done
echo "installed: bin/knight7 $version and share/man/man1/knight7.1"
