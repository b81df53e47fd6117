"""Column values from masked NumPy arrays (masked entries missing, as pandas reads them) and from
complex values (refused: a column has no complex dtype, and its real part alone would lose data)."""

import numpy as np
import pandas as pd
import pytest

import sarnel_rs as s
from frame_probe import NA, record

NOTHING_FITS = "column values must be a 1-D numeric array, a list of numbers, or a list of strings"


def cells(values):
    return record(s.DataFrame({"a": values}))["columns"]["a"]


@pytest.mark.parametrize(
    "data, mask",
    [
        (np.array([1.5, 2.5, 3.5]), [0, 1, 0]),
        (np.array([1.5, np.nan, 3.5], dtype="float32"), [1, 0, 0]),
        (np.array([1, 2, 3]), [0, 1, 1]),
        (np.array([1, 2, 3], dtype="int32"), [1, 1, 1]),
        (np.array([True, False, True]), [0, 0, 1]),
        (np.array(["a", "b", "c"]), [1, 0, 0]),
        (np.array(["2021-01-01", "2021-01-02", "2021-01-03"], dtype="datetime64[s]"), [0, 1, 0]),
        (np.array([4.0, 5.0, 6.0]), [0, 0, 0]),
    ],
)
def test_masked_entries_are_missing_and_the_rest_as_pandas_reads_them(data, mask):
    got = cells(np.ma.array(data, mask=mask))
    assert len(got) == len(data)
    expected = pd.Series(np.ma.array(data, mask=mask))
    plain = cells(data)
    for i, m in enumerate(mask):
        if m:
            assert got[i] is NA or got[i] is None or got[i] != got[i]
            assert pd.isna(expected.iloc[i])
        else:
            assert got[i] == plain[i] or (got[i] != got[i] and plain[i] != plain[i])


def test_a_masked_array_without_a_mask_reads_as_its_data():
    assert cells(np.ma.array([1.0, 2.0])) == [1.0, 2.0]
    got = cells(np.ma.masked_invalid(np.array([1.0, np.inf])))
    assert got[0] == 1.0 and got[1] != got[1]


def test_a_masked_view_is_read_as_its_data_would_be():
    base = np.ma.array(np.arange(10.0), mask=[i % 3 == 0 for i in range(10)])
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        cells(base.data[1::2])
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        cells(base[1::2])
    got = cells(base[2:6])
    assert got[0] == 2.0 and got[1] != got[1] and got[2:] == [4.0, 5.0]


@pytest.mark.parametrize(
    "values",
    [[1j], np.array([1 + 2j]), np.array([1 + 2j], dtype="complex64"), [np.complex128(1 + 2j)], pd.Series([1 + 2j]), [1.0, 2j]],
)
def test_complex_values_are_refused_like_a_list_of_complex(values):
    with pytest.raises(TypeError) as info:
        s.DataFrame({"a": values})
    assert str(info.value) == NOTHING_FITS
