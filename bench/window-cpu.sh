#!/usr/bin/env bash
# The CPU share of the running window: starts the built program on the virtual
# sound card with the plot and the filter on, presses "Sample" (through
# bench/window-driver.cpp, loaded with LD_PRELOAD), lets it run and prints the
# share of one core the program used over the measured seconds: the whole
# process, the UI thread, and every named thread (the live loop, the virtual
# card's device threads, which stand in for the sound server).
#
#   bench/window-cpu.sh [build folder (build/test)] [seconds (30)]
#
# The program picks the virtual card when ALSA answers on no device: ALSA is
# given an empty configuration (unless QM_BENCH_ALSA_CONFIG names one). It runs on Qt's offscreen platform, unless
# QT_QPA_PLATFORM says otherwise (for example xcb under Xvfb, with DISPLAY
# set). The program and its settings file live in a temporary folder, so no
# settings file of yours is read or written. QM_BENCH_WINDOW=minimized
# minimises the window once the run is under way (what an unseen window costs).
# QM_BENCH_PIPEWIRE=1 starts a private headless PipeWire server (D-Bus session
# bus, pipewire, wireplumber, pipewire-pulse) with a null sink at the graph's
# own rate as the default sink (its monitor the default source), and the
# program runs on it natively (QM_BENCH_SINK_FORMAT adds arguments of
# module-null-sink, for example "rate=20000 channels=1 format=s16le").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
seconds=${2:-30}
program=$build/app/quellmarin
driver=$build/bench/libbench_window_driver.so
for f in "$program" "$driver"; do
  if [[ ! -e "$f" ]]; then
    echo "window-cpu: $f is missing; build the targets quellmarin and bench_window_driver" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
pid=""
server_pids=()
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  for ((k = ${#server_pids[@]} - 1; k >= 0; k--)); do
    kill "${server_pids[k]}" 2>/dev/null || true
    wait "${server_pids[k]}" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

cp "$program" "$scratch/quellmarin"
# The settings file beside the program: plot and filter on, with the longest
# filter the window designs (100 Hz transition band: about 725 taps); more
# keys can come from QM_BENCH_SETTINGS (lines of key=value).
printf '[SETTINGS]\nFilterOn=1\nPlotOn=1\nFilterBandwidth=100\n%s\n' "${QM_BENCH_SETTINGS:-}" >"$scratch/quellmarin.INI"
# QM_BENCH_ALSA_CONFIG=<file>: ALSA's configuration from that file instead (a
# sound server's, to measure the program on a desktop's sound path).
if [[ -n "${QM_BENCH_ALSA_CONFIG:-}" ]]; then
  cp "$QM_BENCH_ALSA_CONFIG" "$scratch/alsa.conf"
else
  : >"$scratch/alsa.conf"
fi
mkdir -p "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"

if [[ -n "${QM_BENCH_PIPEWIRE:-}" ]]; then
  mkdir -p "$scratch/home"
  export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config \
    XDG_STATE_HOME=$scratch/home/.state DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/bus \
    PULSE_SERVER=unix:$scratch/runtime/pulse/native
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$scratch/dbus.log" 2>&1 &
  server_pids+=($!)
  for ((i = 0; i < 100; i++)); do [[ -S $scratch/bus ]] && break; sleep 0.05; done
  pipewire >"$scratch/pipewire.log" 2>&1 &
  server_pids+=($!)
  for ((i = 0; i < 100; i++)); do [[ -S $scratch/runtime/pipewire-0 ]] && break; sleep 0.05; done
  wireplumber >"$scratch/wireplumber.log" 2>&1 &
  server_pids+=($!)
  pipewire-pulse >"$scratch/pipewire-pulse.log" 2>&1 &
  server_pids+=($!)
  for ((i = 0; i < 100; i++)); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl load-module module-null-sink sink_name=qmbench ${QM_BENCH_SINK_FORMAT:-} >/dev/null
  for ((i = 0; i < 50; i++)); do
    pactl set-default-sink qmbench && pactl set-default-source qmbench.monitor
    pactl info | grep -q "Default Sink: qmbench" && break
    sleep 0.1
  done
  echo "PipeWire: $(pactl info | grep '^Server Name')"
fi

: >"$scratch/log"
ALSA_CONFIG_PATH=$scratch/alsa.conf \
  XDG_RUNTIME_DIR=$scratch/runtime \
  XDG_CONFIG_HOME=$scratch/config \
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
  LD_PRELOAD=$(realpath "$driver") \
  "$scratch/quellmarin" >"$scratch/log" 2>&1 &
pid=$!

# Wait until the driver pressed "Sample" (at most 30 s).
for ((i = 0; i < 300; i++)); do
  grep -q "pressed Sample" "$scratch/log" && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "window-cpu: the program ended:" >&2
    cat "$scratch/log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q "pressed Sample" "$scratch/log"; then
  echo "window-cpu: \"Sample\" was not pressed:" >&2
  cat "$scratch/log" >&2
  exit 1
fi
# Let the run settle (first blocks, first filter design) before measuring.
sleep 3

# utime + stime of the process, in clock ticks (fields 14 and 15 of stat;
# the name in field 2 is in parentheses and may hold spaces).
cpu_ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
# The same for the UI thread alone (the thread whose id is the process's): the
# rest is the live loop, the sound card's threads (the virtual card's two
# device threads here) and Qt's helpers.
ui_ticks() { sed 's/^.*) //' "/proc/$pid/task/$pid/stat" | awk '{ print $12 + $13 }'; }
ticks_per_second=$(getconf CLK_TCK)
# Every thread's ticks by name ("name ticks" per line): the program's own
# threads are named (qm-live-loop, qm-vcard-in, ...), the UI thread carries
# the program's name.
thread_ticks() {
  for t in /proc/$pid/task/*; do
    [ -r "$t/stat" ] || continue
    printf '%s %s\n' "$(tr ' ' '_' <"$t/comm")" "$(sed 's/^.*) //' "$t/stat" | awk '{ print $12 + $13 }')"
  done
}
# Resident memory and threads, at the start and the end of the measurement.
memory() { awk '/^VmRSS|^Threads/ { printf "%s %s %s  ", $1, $2, $3 }' "/proc/$pid/status"; }
start_memory=$(memory)
start_ticks=$(cpu_ticks)
start_ui=$(ui_ticks)
start_threads=$(thread_ticks)
start_ns=$(date +%s%N)
sleep "$seconds"
end_ticks=$(cpu_ticks)
end_ui=$(ui_ticks)
end_threads=$(thread_ticks)
end_ns=$(date +%s%N)
end_memory=$(memory)
if ! kill -0 "$pid" 2>/dev/null; then
  echo "window-cpu: the program ended during the measurement" >&2
  exit 1
fi

grep "window-driver" "$scratch/log" | sed 's/^window-driver: /  /'
awk -v t="$((end_ticks - start_ticks))" -v hz="$ticks_per_second" -v ns="$((end_ns - start_ns))" \
  'BEGIN { s = ns / 1e9; printf "CPU: %.1f %% of one core over %.1f s (%.2f s of CPU)\n", 100 * t / hz / s, s, t / hz }'
awk -v t="$((end_ui - start_ui))" -v hz="$ticks_per_second" -v ns="$((end_ns - start_ns))" \
  'BEGIN { printf "  of which the UI thread: %.1f %% (%.2f s)\n", 100 * t / hz / (ns / 1e9), t / hz }'
# Per thread name, the share of one core over the measurement.
awk -v hz="$ticks_per_second" -v s="$(((end_ns - start_ns) / 1000000))" '
  FNR == NR { start[$1] += $2; next }
  { end_[$1] += $2 }
  END { for (n in end_) { d = end_[n] - start[n]; if (d > 0) printf "  %-16s %.2f %%\n", n, 100 * d / hz / (s / 1000) } }
' <(echo "$start_threads") <(echo "$end_threads") | sort -k2 -rn
echo "start: $start_memory"
echo "end:   $end_memory"
