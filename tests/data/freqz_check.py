#!/usr/bin/env python3
"""Checks FIR designs against scipy.signal.freqz, an implementation of our own
frequency response that shares no code with the program.

Input: a JSON file with a list of designs, each with its taps, its band edges,
the attenuation chosen and the figures the filter page shows. For every design
it checks, on a grid of 2^17 frequencies and at
every band edge:
  * when "meets" is set: the pass band stays within the chosen ripple and the
    stop band is attenuated by at least the chosen attenuation;
  * always: the stop-band attenuation and the pass-band deviation shown equal
    what freqz reads, the Kaiser beta shown equals scipy's kaiser_beta for the
    attenuation designed for, and the taps are symmetric about the delay shown.
Prints one line per failure; exits 1 when any check fails.
"""
import json
import sys

import numpy as np
from scipy.signal import freqz, kaiser_beta

FS = 20000.0


def regions(d):
    e1, e2, e3, e4, fn = d["e1"], d["e2"], d["e3"], d["e4"], FS / 2
    lower, upper = e2 > e1, e4 > e3
    t = d["type"]
    out = []  # (low, high, is_stop)
    if t == "lowpass" and lower:
        out += [(0, e1, False), (e2, fn, True)]
    elif t == "highpass" and lower:
        out += [(0, e1, True), (e2, fn, False)]
    elif t == "bandpass":
        if lower:
            out.append((0, e1, True))
        out.append((e2, e3, False))
        if upper:
            out.append((e4, fn, True))
    elif t == "bandstop":
        if lower:
            out.append((0, e1, False))
        out.append((e2, e3, True))
        if upper:
            out.append((e4, fn, False))
    return out


def main():
    designs = json.load(open(sys.argv[1]))
    failures = []
    for d in designs:
        name = d["name"]
        taps = np.array(d["taps"], dtype=np.float64)
        edges = [e for lo, hi, _ in regions(d) for e in (lo, hi)]
        f, h = freqz(taps, worN=1 << 17, fs=FS)
        fe, he = freqz(taps, worN=edges, fs=FS)
        f, h = np.concatenate([f, fe]), np.concatenate([h, he])
        g = np.abs(h)
        stop_peak, dev = 0.0, 0.0
        for lo, hi, stop in regions(d):
            sel = (f >= lo - 1e-6) & (f <= hi + 1e-6)
            if not sel.any():
                continue
            if stop:
                stop_peak = max(stop_peak, g[sel].max())
            else:
                dev = max(dev, np.abs(g[sel] - 1).max())
        stop_db = -20 * np.log10(stop_peak) if stop_peak > 0 else 300.0
        ripple = 10 ** (-d["chosen_att"] / 20)
        if d["meets"]:
            if stop_db < d["chosen_att"] - 0.01:
                failures.append(f"{name}: stop band {stop_db:.3f} dB, chosen {d['chosen_att']} dB")
            if dev > ripple * 1.001:
                failures.append(f"{name}: pass-band deviation {dev:.3g}, ripple {ripple:.3g}")
        if abs(stop_db - d["stop_att"]) > 0.2 and min(stop_db, d["stop_att"]) < 140:
            failures.append(f"{name}: stop band shown {d['stop_att']:.3f} dB, freqz {stop_db:.3f} dB")
        if abs(dev - d["pass_dev"]) > max(0.02 * dev, 2e-6):
            failures.append(f"{name}: pass-band deviation shown {d['pass_dev']:.4g}, freqz {dev:.4g}")
        if abs(kaiser_beta(d["design_att"]) - d["beta"]) > 1e-4 * max(1.0, d["beta"]):
            failures.append(f"{name}: beta shown {d['beta']}, kaiser_beta {kaiser_beta(d['design_att'])}")
        m, n = d["delay"], len(taps)
        if n != d["taps_shown"]:
            failures.append(f"{name}: {d['taps_shown']} taps shown, {n} designed")
        k = np.arange(1, min(m, n - 1 - m) + 1)
        if len(k) and np.abs(taps[m - k] - taps[m + k]).max() > 1e-6 * np.abs(taps).max():
            failures.append(f"{name}: taps not symmetric about the delay shown ({m})")
        print(f"{name}: {n} taps, delay {m} samples, stop {stop_db:.2f} dB, pass deviation {dev:.2e}")
    for line in failures:
        print("FAIL " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
