#!/usr/bin/env bash
# Makes the private Wine prefix the tests run the Windows executables in, never the user's own: a
# fresh one, whose user environment takes the temporary directory from MENDRIX_TMP, so that each
# run of a test gets a directory of its own. Its server and system processes are then started
# once, detached from every output: started by a test's run instead, they would hold that run's
# pipes open until they end, and each run would pay for starting them again.
set -euo pipefail
prefix=$1
export WINEPREFIX=$prefix WINEDEBUG=-all
wineserver -k 2>/dev/null || true
rm -rf "$prefix"
wineboot -i >/dev/null 2>&1
for name in TMP TEMP; do
  wine reg add 'HKCU\Environment' /v "$name" /t REG_EXPAND_SZ /d '%MENDRIX_TMP%' /f >/dev/null 2>&1
done
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
MENDRIX_TMP='C:\windows\temp' wine cmd /c exit </dev/null >/dev/null 2>&1
