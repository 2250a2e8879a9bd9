# Sourced by the scripts that run the Windows build under Wine:
#   . "$PARVELA_SOURCE_DIR/tests/tools/lib/wine.sh"
# Exits 77 (Skipped, with the reason) when Wine or the Windows build is
# missing, or when scripts/test could not make the build (it says why in
# PARVELA_WINDOWS_SKIP). Otherwise sets $win_build (the cross build,
# PARVELA_WINDOWS_BUILD or build-win beside the tree), the Wine
# environment the programs need (their DLL folders on WINEPATH, one prefix
# kept outside the clone), and winpath, which turns a Linux path into the
# one the programs see.
wine_root="${PARVELA_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}"
win_build="${PARVELA_WINDOWS_BUILD:-$wine_root/build-win}"
if [ -n "${PARVELA_WINDOWS_SKIP:-}" ]; then
  echo "skipped: $PARVELA_WINDOWS_SKIP"
  exit 77
fi
if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
  echo "skipped: wine not installed (scripts/setup installs it)"
  exit 77
fi
if [ ! -f "$win_build/CMakeCache.txt" ]; then
  echo "skipped: no Windows build at $win_build (scripts/test makes it)"
  exit 77
fi
export WINEDEBUG=-all
# No Mono or Gecko download prompts: nothing here needs .NET or a web view.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${PARVELA_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/parvela/wine-prefix}"
# Wine shows the root of the Linux file system as drive Z:.
winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }
# The first run makes the prefix; scripts running at once wait for it.
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
  fi
) 9>"$WINEPREFIX.lock"
# The runtime libraries the programs load: the cross-built dependencies',
# the compiler's and the build's own.
wine_deps="$(sed -n 's/^PARVELA_WINDOWS_DEPS:[A-Z]*=//p' "$win_build/CMakeCache.txt")"
wine_path=""
for d in "$win_build" "$win_build/bin" ${wine_deps:+"$wine_deps/bin"} \
  /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib; do
  [ -d "$d" ] && wine_path+="$(winpath "$d");"
done
export WINEPATH="$wine_path"
unset wine_path d
