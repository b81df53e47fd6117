"""What the kernel oracle tests share: the probe (with the mark that skips a test module when the
probe library is not built) and seeded random bars.

    from kernel_oracle import PROBE, needs_probe, random_bars
    pytestmark = needs_probe
"""

import numpy as np
import pytest

import kernel_probe

PROBE = kernel_probe.load()
needs_probe = pytest.mark.skipif(PROBE is None, reason="kernel probe library not built")


def random_bars(length, rng):
    """Bars around a random walk with low <= open, close <= high. Draws from rng in a fixed order
    (close, high, low, open, volume), so a caller drawing more afterwards gets the same data every run."""
    close = 100.0 + np.cumsum(rng.normal(0.0, 1.0, length))
    high = close + rng.uniform(0.0, 2.0, length)
    low = close - rng.uniform(0.0, 2.0, length)
    open_ = low + (high - low) * rng.uniform(0.0, 1.0, length)
    volume = rng.uniform(1e3, 1e5, length)
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume}
