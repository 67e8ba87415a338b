#!/usr/bin/env bash
# Runs a 64-bit Windows program under wine64 without a display and with only wine's own
# errors about modules on standard error; the cross toolchain uses it as the emulator of the
# x86_64 Windows build (ctest and test discovery). WINEPREFIX, when set, is the caller's
# private prefix; scripts/test-windows.sh makes one under a temporary folder and keeps its
# wineserver running for the whole test run.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all,err+module}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
# Debian's wine64 package keeps its programs in /usr/lib/wine; the wine package adds wrappers.
exec "$(command -v wine64 || echo /usr/lib/wine/wine64)" "$@"
