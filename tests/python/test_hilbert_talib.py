"""The Hilbert-transform family against TA-Lib on NaN-free random walks.

The period, phasor and MAMA agree from their first value on (within rounding). The phase family
(phase, sine, trendline, trend mode) primes its price smoothing over more rows in TA-Lib before the
filters start, so its first rows come from a different transient; the two converge once the
smoothed period has forgotten its start, and are compared from row 400 on.
"""

import numpy as np
import pytest

from kernel_oracle import PROBE, needs_probe

talib = pytest.importorskip("talib")

pytestmark = needs_probe

SETTLED = 400


def _walk(length, seed):
    rng = np.random.default_rng(seed)
    return 100.0 + np.cumsum(rng.normal(0.0, 1.0, length))


def _close(ours, theirs, start, rtol=1e-9, atol=1e-9):
    np.testing.assert_array_equal(np.isnan(ours[start:]), np.isnan(theirs[start:]))
    np.testing.assert_allclose(ours[start:], theirs[start:], rtol=rtol, atol=atol)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_period_phasor_and_mama_match_from_the_first_value(seed):
    p = _walk(2500, seed)
    dcperiod = PROBE.run("hilbert::ht_dcperiod", p)
    _close(dcperiod, talib.HT_DCPERIOD(p), 0)
    inphase, quadrature = talib.HT_PHASOR(p)
    _close(PROBE.run("hilbert::ht_phasor", p, params=(0,)), inphase, 0)
    _close(PROBE.run("hilbert::ht_phasor", p, params=(1,)), quadrature, 0)
    assert np.isnan(dcperiod[:32]).all() and not np.isnan(dcperiod[32:]).any()


@pytest.mark.parametrize("fast,slow", [(0.5, 0.05), (0.3, 0.1), (0.9, 0.01)])
def test_mama_and_fama_match(fast, slow):
    p = _walk(2500, 4)
    mama, fama = talib.MAMA(p, fastlimit=fast, slowlimit=slow)
    _close(PROBE.run("hilbert::mama", p, params=(fast, slow, 0)), mama, 0)
    _close(PROBE.run("hilbert::mama", p, params=(fast, slow, 1)), fama, 0)


@pytest.mark.parametrize("seed", [5, 6, 7])
def test_phase_family_converges_to_talib(seed):
    p = _walk(3000, seed)
    _close(PROBE.run("hilbert::ht_dcphase", p), talib.HT_DCPHASE(p), SETTLED, atol=1e-7)
    sine, lead = PROBE.run("hilbert::ht_sine", p)
    their_sine, their_lead = talib.HT_SINE(p)
    _close(sine, their_sine, SETTLED)
    _close(lead, their_lead, SETTLED)
    _close(PROBE.run("hilbert::ht_trendline", p), talib.HT_TRENDLINE(p), SETTLED)
    mode = PROBE.run("hilbert::ht_trendmode", p)
    np.testing.assert_array_equal(mode[SETTLED:], talib.HT_TRENDMODE(p)[SETTLED:].astype(float))


def test_phase_family_first_values_sit_at_row_63():
    p = _walk(200, 8)
    for name in ("hilbert::ht_dcphase", "hilbert::ht_trendline", "hilbert::ht_trendmode"):
        out = PROBE.run(name, p)
        assert np.isnan(out[:63]).all() and not np.isnan(out[63:]).any(), name
