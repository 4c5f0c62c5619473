# Sourced by the scripts: one Wine prefix for the Windows tests, kept in the build tree.
: "${ZUCID_BUILD_ROOT:=$PWD/build}"
export WINEPREFIX="$ZUCID_BUILD_ROOT/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

zucid_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
  fi
  # A persistent server keeps every Wine start in the test run fast.
  wineserver -p >/dev/null 2>&1 || true
}
