#!/usr/bin/env python3
"""Prints, as JSON, the figures velorin-cli analyze gives for a WAV file,
computed independently with numpy and scipy: levels and moments from the
samples, the spectrum by scipy.signal.welch, the 1/3-octave bands and the
line through them by the same rules the analyser states."""
import json
import sys

import numpy as np
from scipy.io import wavfile
from scipy.signal import welch

SINE_REFERENCE_DB = 10 * np.log10(2)


def full_scale_samples(data):
    if data.dtype == np.uint8:
        return (data.astype(np.float64) - 128) / 128
    if data.dtype.kind == "i":
        return data.astype(np.float64) / -float(np.iinfo(data.dtype).min)
    return data.astype(np.float64)


def resolved_bands(bin_hz, nyquist):
    bands = []
    for k in range(-40, 41):
        centre = 1000 * 10 ** (k / 10)
        low, high = centre * 10 ** -0.05, centre * 10 ** 0.05
        if high <= nyquist and high - low >= 4 * bin_hz:
            bands.append((centre, low, high))
    return bands


def band_power(density, bin_hz, low, high):
    k = np.arange(len(density))
    bin_low = np.maximum(0, (k - 0.5) * bin_hz)
    bin_high = np.minimum((len(density) - 1) * bin_hz, (k + 0.5) * bin_hz)
    overlap = np.clip(np.minimum(bin_high, high) - np.maximum(bin_low, low), 0, None)
    return float(np.sum(density * overlap))


def fit(bands, levels, first, end):
    x = np.log2(np.array([b[0] for b in bands[first:end]]) / 1000)
    y = np.array(levels[first:end]) - 10 * np.log10(np.array([b[0] for b in bands[first:end]]) / 1000)
    slope, intercept = np.polyfit(x, y, 1)
    return intercept, slope


def longest_run(deviations):
    best, start = (0, 0), 0
    for i in range(len(deviations) + 1):
        if i < len(deviations) and deviations[i] >= -3:
            continue
        if i - start > best[1] - best[0]:
            best = (start, i)
        start = i + 1
    return best


def spectrum(x, rate):
    order = min(16, int(np.floor(np.log2(len(x)))))
    length = 2 ** order
    freqs, density = welch(x, rate, window="hann", nperseg=length, noverlap=length // 2,
                           detrend=False, scaling="density")
    bin_hz = freqs[1]
    bands = resolved_bands(bin_hz, rate / 2)
    levels = [10 * np.log10(band_power(density, bin_hz, lo, hi)) + SINE_REFERENCE_DB for _, lo, hi in bands]
    first, end = 0, len(bands)
    for _ in range(8):
        intercept, slope = fit(bands, levels, first, end)
        line = [intercept + (slope + SINE_REFERENCE_DB) * np.log2(c / 1000) for c, _, _ in bands]
        deviations = [lvl - ln for lvl, ln in zip(levels, line)]
        run = longest_run(deviations)
        if run == (first, end):
            break
        first, end = run
    return {
        "slope_db_per_octave": float(slope),
        "third_octave": [{"level_db": float(lvl), "deviation_db": float(d)} for lvl, d in zip(levels, deviations)],
    }


def channel_figures(x, rate):
    mean_square = float(np.mean(x * x))
    centred = x - x.mean()
    figures = {
        "rms_dbfs": 10 * np.log10(mean_square) + SINE_REFERENCE_DB,
        "rms_dbfs_square": 10 * np.log10(mean_square),
        "peak_dbfs": 20 * np.log10(np.max(np.abs(x))),
        "dc": float(x.mean()),
        "kurtosis": float(np.mean(centred ** 4) / np.mean(centred ** 2) ** 2),
    }
    figures.update(spectrum(x, rate))
    return figures


def main():
    rate, data = wavfile.read(sys.argv[1])
    samples = full_scale_samples(data)
    if samples.ndim == 1:
        samples = samples[:, None]
    result = {
        "sample_rate": rate,
        "channels": samples.shape[1],
        "duration_s": samples.shape[0] / rate,
        "correlation": np.corrcoef(samples.T).reshape(samples.shape[1], samples.shape[1]).tolist(),
        "per_channel": [channel_figures(samples[:, c], rate) for c in range(samples.shape[1])],
    }
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
