# Shared by the scripts: build folder, Wine prefix, and the virtual display.
# Source it; it defines functions and exports the Wine settings.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

# Whether this machine runs 32-bit x86 programs: some kernels refuse them, and then 32-bit Wine
# cannot start. The probe is a 93-byte 32-bit program that only exits.
host_runs_32bit() {
  local probe
  probe="$(mktemp)"
  printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$probe"
  chmod +x "$probe"
  local ok=1
  "$probe" 2>/dev/null && ok=0
  rm -f "$probe"
  return $ok
}

# The programs are 32-bit. On a machine that cannot run 32-bit programs the same code is built
# and tested as 64-bit programs under 64-bit Wine. MINGW_ARCH=i686|x86_64 chooses by hand.
if [ -z "${MINGW_ARCH:-}" ]; then
  if host_runs_32bit; then MINGW_ARCH=i686; else MINGW_ARCH=x86_64; fi
fi
export MINGW_ARCH
if [ "$MINGW_ARCH" = x86_64 ]; then
  export WINEARCH=win64
  # "wine", "wineserver", "wineboot" and "winepath" of the 64-bit kind, first on PATH, for the
  # scripts and for ctest (the toolchain's emulator is "wine").
  winebin="$build/winebin"
  if [ ! -x "$winebin/wineboot" ]; then
    mkdir -p "$winebin"
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "$@"\n' >"$winebin/wine"
    printf '#!/bin/sh\nexec /usr/lib/wine/wineserver64 "$@"\n' >"$winebin/wineserver"
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 wineboot "$@"\n' >"$winebin/wineboot"
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 winepath "$@"\n' >"$winebin/winepath"
    chmod +x "$winebin"/*
  fi
  export PATH="$winebin:$PATH"
  export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
else
  export WINEARCH=win32
fi
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix-$MINGW_ARCH}"
# What this script starts carries this mark (see stop_all); a script started by another one marks
# its own.
export SCRIPT_RUN_MARK="$$-$(date +%s%N)"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Configures the build folder once, then builds the targets named (all when none is).
configure_and_build() {
  # A build folder configured for the other kind of program, or for an older toolchain file, is
  # configured again from scratch.
  if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "MINGW_ARCH:STRING=$MINGW_ARCH" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles" "$build/build.ninja"
  fi
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw.cmake" \
      -DMINGW_ARCH:STRING="$MINGW_ARCH" >/dev/null
  fi
  if [ $# -gt 0 ]; then
    cmake --build "$build" --target "$@"
  else
    cmake --build "$build"
  fi
}

# Starts Xvfb on a free display number and exports DISPLAY; remembers its pid in xvfb_pid.
start_xvfb() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 100); do
      xdpyinfo >/dev/null 2>&1 && return 0
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "could not start Xvfb" >&2
  return 1
}

# Makes the prefix once, then keeps one wine server running for the whole session.
start_wine() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  # A server already running for this prefix (another run of the tests) is simply shared.
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

# A program that faults with no handler of its own would start Wine's debugger, which waits for
# someone to answer its crash dialog: with no debugger named, it ends at once with the fault's code.
disable_wine_debugger() {
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  wine reg add "$key" /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1 </dev/null
  wine reg add "$key" /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1 </dev/null
}

# Wine's system processes (services.exe and those it starts) can end during a run, and whichever
# program starts them again pays for their start-up and hands them its output. This starts them
# again itself, with no output, whenever they are gone, so that no test program has to. Run it in
# the background (watcher_pid) for the length of a test run.
watch_wine_services() {
  local p running
  while sleep 1; do
    running=0
    for p in $(pgrep -f 'services\.exe'); do
      if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
        running=1
        break
      fi
    done
    [ "$running" = 1 ] || wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  done
}

# Ends what this script started, and nothing another script started. Every process a script
# starts carries its mark in its environment (Wine hands a program's environment on to the
# programs it starts), so the mark finds them all: the programs, the tools they run, the virtual
# display. The wine server and Wine's own programs serve every script of the build folder: they
# are ended only when no process of another script uses the prefix any more.
stop_all() {
  [ -n "${watcher_pid:-}" ] && kill "$watcher_pid" >/dev/null 2>&1 || true
  local pid mark kind others=0
  local -a ours=()
  while read -r pid mark kind; do
    if [ "$kind" = wine ]; then continue; fi
    if [ "$mark" = "$SCRIPT_RUN_MARK" ]; then ours+=("$pid"); else others=1; fi
  done < <(prefix_processes)
  end_processes "${ours[@]}"
  [ "$others" = 0 ] && wineserver -k >/dev/null 2>&1 || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" >/dev/null 2>&1 || true
}

# The processes of this Wine prefix but this shell, one "pid mark kind" line each: mark is the
# script's mark in its environment ("-" for none), kind "wine" for the wine server and Wine's own
# programs, "program" for everything else.
prefix_processes() {
  local dir pid entry prefix mark command kind
  for dir in /proc/[0-9]*; do
    pid="${dir#/proc/}"
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    prefix="" mark="-" command=""
    while IFS= read -r -d '' entry; do
      case "$entry" in
        WINEPREFIX=*) prefix="${entry#WINEPREFIX=}" ;;
        SCRIPT_RUN_MARK=*) mark="${entry#SCRIPT_RUN_MARK=}" ;;
      esac
    done 2>/dev/null <"$dir/environ" || continue
    [ "$prefix" = "$WINEPREFIX" ] || continue
    IFS= read -r -d '' command 2>/dev/null <"$dir/cmdline" || true
    case "$command" in
      */wineserver* | wineserver* | [Cc]:\\[Ww]indows\\*) kind=wine ;;
      *) kind=program ;;
    esac
    echo "$pid $mark $kind"
  done
}

# Ends the processes named: asked first, then made to, for those still there after a second.
end_processes() {
  [ $# -gt 0 ] || return 0
  kill "$@" >/dev/null 2>&1 || true
  local _ pid
  for _ in $(seq 1 10); do
    for pid in "$@"; do
      kill -0 "$pid" 2>/dev/null && break
      pid=""
    done
    [ -z "$pid" ] && return 0
    sleep 0.1
  done
  kill -9 "$@" >/dev/null 2>&1 || true
}
