"""Times the Hilbert-family and window kernels next to TA-Lib and pandas, in one run.

Run after a build (it calls the kernels through the probe library of the C++ tests):
    .venv/bin/python bench/hilbert_window_bench.py [rows]
Prints, per kernel, our time, the peer's time and the ratio (below 1 is faster than the peer).
"""

import numpy as np
import pandas as pd

from bench_util import best_of, load_probe, rows_arg
from bench_util import report as report_line


def report(name, ours, theirs, peer):
    report_line(name, ours, theirs, peer, name_width=28, peer_width=7)


def main():
    rows = rows_arg()
    probe = load_probe()
    p = 100.0 + np.cumsum(np.random.default_rng(1).normal(0.0, 1.0, rows))

    try:
        import talib
    except ImportError:
        talib = None
    if talib is not None:
        for ours, theirs in [
            ("hilbert::ht_dcperiod", talib.HT_DCPERIOD),
            ("hilbert::ht_phasor", lambda x: talib.HT_PHASOR(x)[0]),
            ("hilbert::ht_dcphase", talib.HT_DCPHASE),
            ("hilbert::ht_sine", talib.HT_SINE),
            ("hilbert::ht_trendline", talib.HT_TRENDLINE),
            ("hilbert::ht_trendmode", talib.HT_TRENDMODE),
        ]:
            params = (0,) if ours == "hilbert::ht_phasor" else ()
            report(ours, best_of(lambda: probe.run(ours, p, params=params)), best_of(lambda: theirs(p)), "talib")
        report("hilbert::mama", best_of(lambda: probe.run("hilbert::mama", p, params=(0.5, 0.05, 0))),
               best_of(lambda: talib.MAMA(p, 0.5, 0.05)), "talib")

    x = p.copy()
    x[::17] = np.nan
    s = pd.Series(x)
    w = 20
    for name, params, peer in [
        ("window::rolling_sum", (w, 1), lambda: s.rolling(w, min_periods=1).sum()),
        ("window::rolling_mean", (w, 1), lambda: s.rolling(w, min_periods=1).mean()),
        ("window::rolling_var", (w, 1, 1), lambda: s.rolling(w, min_periods=1).var()),
        ("window::rolling_skew", (w, 1), lambda: s.rolling(w, min_periods=1).skew()),
        ("window::rolling_min_max", (w, 1, 0), lambda: s.rolling(w, min_periods=1).max()),
        ("window::rolling_median", (w, 1), lambda: s.rolling(w, min_periods=1).median()),
        ("window::rolling_quantile", (w, 1, 0.3, 0), lambda: s.rolling(w, min_periods=1).quantile(0.3)),
        ("window::rolling_rank", (w, 1, 0, 1, 0), lambda: s.rolling(w, min_periods=1).rank()),
        ("window::rolling_nunique", (w, 1), lambda: s.rolling(w, min_periods=1).nunique()),
    ]:
        report(name, best_of(lambda: probe.run(name, x, params=params)), best_of(peer), "pandas")
    report("window::ewm_cov", best_of(lambda: probe.run("window::ewm_cov", x, x, params=(0.1, 1, 0, 0, 1))),
           best_of(lambda: s.ewm(alpha=0.1).var()), "pandas")


if __name__ == "__main__":
    main()
