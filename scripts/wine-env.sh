# Sourced by the scripts: one Wine prefix for the Windows tests, kept in the build tree.
: "${ZUCID_BUILD_ROOT:=$PWD/build}"
export WINEPREFIX="$ZUCID_BUILD_ROOT/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

zucid_wine_prefix() {
  mkdir -p "$WINEPREFIX"
  # A persistent server keeps every Wine start in the test run fast. Its
  # services are started here, away from any test's output pipe, which they
  # would otherwise hold open until the server ends.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 || true
  else
    wineboot </dev/null >/dev/null 2>&1 || true
  fi
}
