# SPDX-License-Identifier: GPL-3.0-or-later
"""What scipy makes of a recording of a file of Velorin's.

make REF REC [clean]: writes REC, float64, four and a half periods of REF's period
delayed by half a sample (round the period, so it stays periodic), with
noise that is as strong as the period from 3 to 6 kHz and falls away
outside, so that the coherence has a shape to follow; "clean" leaves the noise
out. Where a period begins in it,
sample 0 or 1, four whole periods follow, and no more.

truth REF REC START PERIODS: prints JSON with scipy.signal.coherence of the
period played and the recording over PERIODS whole periods from sample
START of REC, one segment a period, as a measuring program averages them.
"""
import json
import sys

import numpy as np
import scipy.io.wavfile
import scipy.signal

DELAY_SAMPLES = 0.5


def period_of(path):
    rate, samples = scipy.io.wavfile.read(path)
    samples = samples.astype(np.float64)
    for frames in (1 << order for order in range(4, 26)):
        if len(samples) >= 2 * frames and np.array_equal(samples[:frames], samples[frames:2 * frames]):
            return rate, samples[:frames]
    raise SystemExit(f"{path}: no period found")


def make(reference, recording, noisy):
    rate, period = period_of(reference)
    frames = len(period)
    bins = np.fft.rfftfreq(frames)
    delayed = np.fft.irfft(np.fft.rfft(period) * np.exp(-2j * np.pi * bins * DELAY_SAMPLES), frames)
    random = np.random.default_rng(27)
    played = np.tile(delayed, 5)[:9 * frames // 2]
    band = scipy.signal.butter(4, [3000, 6000], btype="bandpass", fs=rate, output="sos")
    loud = scipy.signal.sosfilt(band, random.normal(0.0, 1.0, len(played)))
    loud *= np.std(scipy.signal.sosfilt(band, played)) / np.std(loud) if noisy else 0.0
    scipy.io.wavfile.write(recording, rate, played + loud)


def truth(reference, recording, start, periods):
    rate, period = period_of(reference)
    _, heard = scipy.io.wavfile.read(recording)
    frames = len(period)
    played = np.roll(np.tile(period, periods), -(start % frames))
    heard = heard.astype(np.float64)[start:start + periods * frames]
    frequencies, coherence = scipy.signal.coherence(played, heard, fs=rate, window="boxcar", nperseg=frames,
                                                    noverlap=0, detrend=False)
    print(json.dumps({"frequency_hz": frequencies.tolist(), "coherence": coherence.tolist()}))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4:] != ["clean"])
    else:
        truth(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
