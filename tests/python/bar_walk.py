"""Bars around a random walk, as the refresh tests feed them: low <= open, close <= high, a whole-number
volume, and with `nan_every` a missing close, a missing high three bars earlier and a missing volume
five bars earlier at every multiple of it."""
import numpy as np


def walk(n, seed=11, nan_every=0):
    rng = np.random.default_rng(seed)
    close = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.01, n))
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) * (1.0 + rng.uniform(0.0, 0.01, n))
    low = np.minimum(open_, close) * (1.0 - rng.uniform(0.0, 0.01, n))
    volume = 1000.0 + np.floor(rng.uniform(0.0, 9000.0, n))
    bars = {"open": open_, "high": high, "low": low, "close": close, "volume": volume}
    for i in range(nan_every, n, nan_every) if nan_every else ():
        bars["close"][i] = np.nan
        bars["high"][i - 3] = np.nan
        bars["volume"][i - 5] = np.nan
    return bars
