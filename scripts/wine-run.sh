#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's private prefix
# ($WINEPREFIX), headless and quiet:
#   wine-run.sh PROGRAM.exe ARGS...   run it (exit status passed on)
#   wine-run.sh --make-prefix         make a fresh prefix and keep its server up;
#                                     with $TAVIX_STANDIN (a Windows program)
#                                     it stands in for the system's netsh.exe
#                                     and powershell.exe
#   wine-run.sh --end-prefix          stop the prefix's server
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX to the private prefix of the test run}"
# $WINE_EXTRA_OVERRIDES adds DLL load orders of a test's own.
export WINEPREFIX WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINE_EXTRA_OVERRIDES:+;$WINE_EXTRA_OVERRIDES}"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Wine's own tools: Wine kills a program that is slow to take the last step
# of its end on a busy machine, after its work is done (status 137).
wine_tool() { "$wine" "$@" || [ $? -eq 137 ]; }

case "${1:-}" in
  --make-prefix)
    "$server" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    wine_tool wineboot --init >/dev/null 2>&1
    "$server" -w
    # One server for the whole run, so that no program pays for its start;
    # it also keeps the changes below, which live only in its memory.
    "$server" -p </dev/null >/dev/null 2>&1
    # The profile folders come from the tests' environment, as on a
    # Windows whose user set them: Wine would put its own over them.
    for name in LOCALAPPDATA APPDATA; do
      "$wine" reg delete 'HKCU\Volatile Environment' /v "$name" /f >/dev/null 2>&1 || true
    done
    # Headless: the null display driver, so that a window that is never
    # shown (the notification-area icon's) can still be made.
    wine_tool reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    if [ -n "${TAVIX_STANDIN:-}" ]; then
      # Where Windows keeps them; Wine runs a native program there only
      # when told to, not its own built-in one of the same name.
      system32="$WINEPREFIX/drive_c/windows/system32"
      for tool in netsh.exe WindowsPowerShell/v1.0/powershell.exe; do
        mkdir -p "$(dirname "$system32/$tool")"
        cp "$TAVIX_STANDIN" "$system32/$tool"
        wine_tool reg add 'HKCU\Software\Wine\DllOverrides' /v "$(basename "$tool")" /d native /f \
          >/dev/null 2>&1
      done
    fi
    echo "Wine prefix ready: $WINEPREFIX"
    ;;
  --end-prefix)
    "$server" -k 2>/dev/null || true
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
