#!/usr/bin/env bash
# The program itself, heard as a listener hears it: a private PulseAudio server
# with a stereo null sink "bus" whose left channel is the program's input
# (sink "feed", source "in") and whose right channel is its output (sink
# "out"), so that both are recorded in one stream on one time line. The
# program runs with its window (offscreen) through ALSA's pulse plugin, low
# pass on; bench/window-driver.cpp presses "Sample" and drags the
# centre-frequency slider from 1500 to 5000 Hz and back, a step every 50 ms,
# for 20 s. Into "feed" go 8 clicks (0.5 s apart) and then a 1 kHz tone.
# Printed: the input-to-output delay at the clicks, the deepest 1 ms level dip
# of the tone while the slider moves, the 1 ms windows below -20 dB, the gaps
# (5 ms or more below -40 dB), and the program's CPU share over the run.
# With QM_BENCH_HEAP=<seconds> the heap calls of the program's own threads are
# counted from that many seconds after start for QM_BENCH_HEAP_FOR seconds
# (bench/heap-calls.cpp) and printed after the rest; QM_BENCH_TYPE=<seconds>
# switches "Filter type" between low pass and band stop every second;
# QM_BENCH_SLIDER=width drags "Frequency width" instead of the centre;
# QM_BENCH_FILTER=off, QM_BENCH_LATENCY=block; QM_BENCH_SERVER=pipewire runs
# the same graph on a private PipeWire server; QM_BENCH_TOGGLE=<seconds>
# also switches "Filter enabled" every second meanwhile; QM_BENCH_QUANTUM
# forces PipeWire's quantum meanwhile (see below).
#   bench/window-listen.sh [build dir]      (default: build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
for f in "$build/app/quellmarin" "$build/bench/libbench_window_driver.so"; do
  [[ -e "$f" ]] || { echo "window-listen: $f is missing; build quellmarin and bench_window_driver" >&2; exit 1; }
done
dir=$(mktemp -d /tmp/qm-listen-XXXXXX)
server= program=
servers=()
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
  [[ -n "$server" ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  for p in "${servers[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [[ -n "${QM_BENCH_KEEP:-}" ]] || rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/home" "$dir/run" "$dir/app"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" PULSE_STATE_PATH="$dir/home"
export PULSE_SERVER="unix:$dir/native"
echo "autospawn = no" >"$dir/client.conf"
export PULSE_CLIENTCONFIG="$dir/client.conf"
# QM_BENCH_SERVER=pipewire: a private PipeWire server (D-Bus session bus,
# pipewire, wireplumber, pipewire-pulse) with the same sinks made through its
# PulseAudio interface; the program then plays natively on PipeWire (unless
# QM_SOUND_SYSTEM=alsa sends it through ALSA's pulse plugin to pipewire-pulse).
sinks=(
  "module-null-sink sink_name=bus rate=20000 channels=2 format=s16le norewinds=1"
  "module-remap-sink sink_name=feed master=bus channels=1 master_channel_map=front-left channel_map=mono remix=no"
  "module-remap-sink sink_name=out master=bus channels=1 master_channel_map=front-right channel_map=mono remix=no"
  "module-remap-source source_name=in master=bus.monitor channels=1 master_channel_map=front-left channel_map=mono remix=no"
)
servers=()
if [[ "${QM_BENCH_SERVER:-pulseaudio}" == pipewire ]]; then
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  export XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.state"
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$dir/dbus.log" 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do [[ -S "$dir/bus" ]] && break; sleep 0.05; done
  pipewire >"$dir/pipewire.log" 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do [[ -S "$dir/run/pipewire-0" ]] && break; sleep 0.05; done
  wireplumber >"$dir/wireplumber.log" 2>&1 &
  servers+=($!)
  pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  for m in "${sinks[@]}"; do pactl load-module $m >/dev/null; done
else
  pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    --log-target=file:"$dir/log" "${sinks[@]/#/-L}" \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi
cat >"$dir/asound.conf" <<CONF
pcm.!default { type pulse server "${PULSE_SERVER#unix:}" }
ctl.!default { type pulse server "${PULSE_SERVER#unix:}" }
CONF
for _ in $(seq 50); do
  pactl set-default-sink out && pactl set-default-source in && pactl info | grep -q "Default Sink: out" && break
  sleep 0.1
done

# The signal: 1 s of silence, 8 clicks 0.5 s apart, then 24 s of a 1 kHz tone
# (QM_BENCH_TONE=<seconds> for a longer one).
python3 - "$dir/signal.raw" "${QM_BENCH_TONE:-24}" <<'PY'
import math, struct, sys
rate, out = 20000, []
out += [0] * rate
for k in range(8):
    click = [0] * (rate // 2)
    click[0:4] = [16000] * 4  # four samples: a server resampling to its own rate keeps its peak
    out += click
out += [int(8000 * math.sin(2 * math.pi * 1000 * i / rate)) for i in range(int(sys.argv[2]) * rate)]
open(sys.argv[1], "wb").write(struct.pack("<%dh" % len(out), *out))
PY

# QM_BENCH_QUANTUM_START=<frames>: the quantum forced from the start (PipeWire).
[[ -z "${QM_BENCH_QUANTUM_START:-}" ]] || pw-metadata -n settings 0 clock.force-quantum "$QM_BENCH_QUANTUM_START" >/dev/null
cp "$build/app/quellmarin" "$dir/app/"
printf '[SETTINGS]\nFilterOn=1\nFilterType=0\nFilterCenterFreq=1500\nFilterBandwidth=300\nPlotOn=1\n' >"$dir/app/quellmarin.INI"
preload=$(realpath "$build/bench/libbench_window_driver.so")
if [[ -n "${QM_BENCH_HEAP:-}" ]]; then
  [[ -e "$build/bench/libbench_heap_calls.so" ]] || { echo "window-listen: build bench_heap_calls" >&2; exit 1; }
  preload="$preload $(realpath "$build/bench/libbench_heap_calls.so")"
fi
ALSA_CONFIG_PATH="$dir/asound.conf" QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} QM_BENCH_DRAG=${QM_BENCH_DRAG:-20} \
  LD_PRELOAD="$preload" "$dir/app/quellmarin" >"$dir/app.log" 2>&1 &
program=$!
for _ in $(seq 300); do grep -q "pressed Sample" "$dir/app.log" && break; sleep 0.1; done
grep -q "pressed Sample" "$dir/app.log" || { cat "$dir/app.log" >&2; exit 1; }

ticks() { sed 's/^.*) //' "/proc/$program/stat" | awk '{ print $12 + $13 }'; }
parec -d bus.monitor --raw --rate=20000 --channels=2 --format=s16le >"$dir/bus.raw" &
recorder=$!
start_ticks=$(ticks) start_ns=$(date +%s%N)
# QM_BENCH_QUANTUM="2048 8192 256 0": on PipeWire, another client forces
# each quantum in turn (0 lifts the force) for QM_BENCH_QUANTUM_SECONDS (5)
# each, starting 3 s into the tone; with QM_BENCH_QUANTUM_BY=client a player
# asks for each quantum as its latency instead (pw-cat --latency).
forcer=
if [[ -n "${QM_BENCH_QUANTUM:-}" ]]; then
  (sleep 7; for q in $QM_BENCH_QUANTUM; do
    if [[ "${QM_BENCH_QUANTUM_BY:-force}" == client ]]; then
      # A player asking for that latency instead (silence into "bus").
      [[ -z "${player:-}" ]] || { kill "$player" 2>/dev/null; wait "$player" 2>/dev/null || true; player=; }
      if [[ "$q" != 0 ]]; then
        head -c 2000000 /dev/zero | pw-cat -p --target=bus --latency="$q" --rate=48000 --channels=2 --format=s16 - >/dev/null 2>&1 &
        player=$!
      fi
    else
      pw-metadata -n settings 0 clock.force-quantum "$q" >/dev/null
    fi
    echo "forced quantum $q at $(( ($(date +%s%N) - start_ns) / 1000000 )) ms" >>"$dir/quantum.log"
    sleep "${QM_BENCH_QUANTUM_SECONDS:-5}"; done) &
  forcer=$!
fi
pacat -d feed --raw --rate=20000 --channels=1 --format=s16le "$dir/signal.raw"
[[ -z "$forcer" ]] || { wait "$forcer" 2>/dev/null || true; sed 's/^/  /' "$dir/quantum.log"; }
sleep 1
end_ticks=$(ticks) end_ns=$(date +%s%N)
kill "$recorder"; wait "$recorder" 2>/dev/null || true
grep "window-driver" "$dir/app.log" | sed 's/^window-driver: /  /'
awk -v t="$((end_ticks - start_ticks))" -v hz="$(getconf CLK_TCK)" -v ns="$((end_ns - start_ns))" \
  'BEGIN { printf "program CPU: %.1f %% of one core over %.1f s\n", 100 * t / hz / (ns / 1e9), ns / 1e9 }'

python3 - "$dir/bus.raw" "${QM_BENCH_TONE:-24}" <<'PY'
import math, statistics, struct, sys
data = open(sys.argv[1], "rb").read()
n = len(data) // 4
s = struct.unpack("<%dh" % (2 * n), data[: 4 * n])
left, right, rate = s[0::2], s[1::2], 20000
# Clicks on the input: a sample above 12000 after 0.2 s below it.
clicks, last = [], -rate
for i, v in enumerate(left):
    if abs(v) > 12000 and i - last > rate // 5:
        clicks.append(i)
    if abs(v) > 12000:
        last = i
delays = []
for c in clicks[:8]:
    window = right[c : c + int(0.45 * rate)]
    if window:
        peak = max(range(len(window)), key=lambda j: abs(window[j]))
        delays.append(peak * 1000.0 / rate)
if delays:
    print("delay input->output: %d clicks, median %.1f ms (min %.1f, max %.1f)"
          % (len(delays), statistics.median(delays), min(delays), max(delays)))
# The tone: from 0.5 s after it starts on the input (shifted by the delay) to
# 0.5 s before it ends; 1 ms windows of the output.
tone_in = next((i for i in range((clicks[-1] if clicks else 0) + rate // 4, n) if abs(left[i]) > 4000), None)
if tone_in is None:
    sys.exit("no tone on the input")
lag = int(statistics.median(delays) * rate / 1000) if delays else 0
first, last_i = tone_in + lag + rate // 2, min(n, tone_in + lag + int(sys.argv[2]) * rate) - rate // 2
w = rate // 1000
rms = [math.sqrt(sum(x * x for x in right[i : i + w]) / w) for i in range(first, last_i - w, w)]
steady = statistics.median(rms)
db = [20 * math.log10(max(r, 1e-9) / steady) for r in rms]
gaps, run, spans = 0, 0, []
for k, d in enumerate(db):
    run = run + 1 if d < -40 else 0
    if run == 5:
        gaps += 1
        spans.append([k - 4, 5])
    elif run > 5:
        spans[-1][1] += 1
# The largest step between two samples against a clean tone's at the
# steady level (2 sin(pi f / rate) x peak).
clean = 2 * math.sin(math.pi * 1000 / rate) * steady * math.sqrt(2)
step = max(abs(right[i] - right[i - 1]) for i in range(first + 1, last_i))
print("tone while the controls moved (%.1f s): steady RMS %.0f, deepest 1 ms dip %.2f dB, largest step %.2f x a clean tone's, 1 ms windows below -20 dB: %d, gaps: %d"
      % (len(rms) / 1000.0, steady, min(db), step / clean, sum(1 for d in db if d < -20), gaps))
if spans:
    print("  gaps at (ms after the recording began, length):", ", ".join(
        "%.0f (%d ms)" % ((first + k * w) * 1000.0 / rate, length) for k, length in spans))
# The same measures on the input, over the same stretch less the delay: what
# the server did to the sound before the program had it.
in_first, in_last = first - lag, last_i - lag
in_step = max(abs(left[i] - left[i - 1]) for i in range(in_first + 1, in_last))
in_rms = [math.sqrt(sum(x * x for x in left[i : i + w]) / w) for i in range(in_first, in_last - w, w)]
in_steady = statistics.median(in_rms)
print("  the input meanwhile: largest step %.2f x a clean tone's, 1 ms windows below -20 dB: %d"
      % (in_step / (2 * math.sin(math.pi * 1000 / rate) * in_steady * math.sqrt(2)),
         sum(1 for r in in_rms if r < in_steady * 0.1)))
if step > 1.2 * clean:
    at = max(range(first + 1, last_i), key=lambda i: abs(right[i] - right[i - 1]))
    print("  the largest step at %.0f ms after the recording began" % (at * 1000.0 / rate))
low = [k for k, d in enumerate(db) if d < -20]
if low:
    print("  below -20 dB from %.3f s to %.3f s of the measured tone (it starts %.1f s after the first click)"
          % (low[0] / 1000.0, (low[-1] + 1) / 1000.0, (first - clicks[0]) / rate if clicks else 0))
PY

if [[ -n "${QM_BENCH_HEAP:-}" ]]; then
  # The counts are printed as the program exits.
  kill -TERM "$program"
  wait "$program" 2>/dev/null || true
  program=
  grep "^heap-calls:" "$dir/app.log" | sed 's/^heap-calls: /  heap calls: /' || echo "  heap calls: none on the program's own threads"
fi
