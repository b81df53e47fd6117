"""Import of sarnel_rs: the published names, the exception types, the classes and the NA singleton."""

import copy
import importlib
import inspect
import pathlib
import pickle
import subprocess
import sys
import textwrap
import tomllib
import weakref

import pytest

import sarnel
import sarnel_rs

PUBLISHED = [
    "DataFrame", "Series", "Row", "Timestamp", "DatetimeAccessor", "DataFrameILoc", "DataFrameLoc",
    "DataFrameIat", "DataFrameAt", "SeriesILoc", "SeriesLoc", "Rolling", "Expanding", "Ewm",
    "RollingFrame", "ExpandingFrame", "EwmFrame", "TimeFrame", "DirectiveError", "DirectiveSyntaxError",
    "DirectiveValueError", "read_csv", "to_datetime", "directive_stringify", "directive_lookback",
    "NAType", "_dtypes", "_directive_commands", "NA",
]
CLASSES = [
    "DataFrame", "Series", "Row", "Timestamp", "DatetimeAccessor", "DataFrameILoc", "DataFrameLoc",
    "DataFrameIat", "DataFrameAt", "SeriesILoc", "SeriesLoc", "Rolling", "Expanding", "Ewm",
    "RollingFrame", "ExpandingFrame", "EwmFrame", "TimeFrame", "NAType",
]
CONSTRUCTIBLE = {"DataFrame", "Timestamp"}
FUNCTIONS = ["read_csv", "to_datetime", "directive_stringify", "directive_lookback"]


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)


def test_module_docstring_and_all_in_publication_order():
    assert sarnel_rs.__doc__ == "The compiled module backing the `sarnel` package."
    assert sarnel_rs.__all__ == PUBLISHED
    assert all(hasattr(sarnel_rs, name) for name in PUBLISHED)


def test_version_is_the_pyproject_version_on_module_and_package():
    pyproject = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
    version = tomllib.loads(pyproject.read_text())["project"]["version"]
    assert sarnel_rs.__version__ == version
    assert sarnel.__version__ == version
    assert "__version__" not in sarnel_rs.__all__


def test_internal_error_type_is_not_published():
    assert not hasattr(sarnel_rs, "InternalError")
    assert "InternalError" not in sarnel_rs.__all__


def test_package_reexports_the_module_names():
    assert sarnel.__all__ == PUBLISHED
    assert sarnel.DataFrame is sarnel_rs.DataFrame
    assert sarnel.NA is sarnel_rs.NA


def test_reimport_returns_the_same_module_without_running_the_body_again():
    first = sys.modules.pop("sarnel_rs")
    try:
        again = importlib.import_module("sarnel_rs")
        assert again is first
        assert again.__all__ == PUBLISHED
        assert again.DataFrame is first.DataFrame
    finally:
        sys.modules["sarnel_rs"] = first


def test_import_loads_neither_numpy_nor_pandas():
    result = run_python("""
        import sys, sarnel_rs
        print(sorted(m for m in ('numpy', 'pandas', 'pyarrow') if m in sys.modules))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"


def test_second_interpreter_is_refused():
    interpreters = None
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            interpreters = importlib.import_module(name)
            break
        except ImportError:
            continue
    if interpreters is None:
        pytest.skip("no subinterpreter support in this Python")
    result = run_python(f"""
        import sarnel_rs, {interpreters.__name__} as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import sarnel_rs")
        except Exception as e:
            print("refused:", e)
        else:
            print("imported")
    """)
    assert result.returncode == 0, result.stderr
    assert "refused:" in result.stdout
    if sys.version_info < (3, 12):
        assert "do not yet support subinterpreters" in result.stdout


def test_dtype_names_in_dtype_order():
    assert sarnel_rs._dtypes == ["float64", "float32", "bool", "int64", "int32", "datetime64[ns]", "str"]
    assert type(sarnel_rs._dtypes) is list


def test_directive_commands_are_the_140_command_names_in_table_order():
    names = sarnel_rs._directive_commands
    assert type(names) is list and len(names) == 140
    assert names[:6] == ["ma", "ema", "smma", "apo", "ppo", "macdext"]
    assert names[-3:] == ["ht_trendline", "ht_trendmode", "mama"]
    assert names.index("mass_index") == 33 and names.index("style") == 63
    assert len(set(names)) == 140
    assert all(type(n) is str and n == n.lower() for n in names)


EXCEPTIONS = [
    ("DirectiveError", ValueError, "Base class for sarnel directive errors."),
    ("DirectiveSyntaxError", "DirectiveError", "A directive string could not be parsed (with line / column)."),
    ("DirectiveValueError", "DirectiveError",
     "A directive has an unknown command / sub-command or an invalid argument."),
]


@pytest.mark.parametrize("name, base, doc", EXCEPTIONS)
def test_directive_exception_types(name, base, doc):
    exc = getattr(sarnel_rs, name)
    base = getattr(sarnel_rs, base) if isinstance(base, str) else base
    assert exc.__bases__ == (base,)
    assert issubclass(exc, ValueError)
    assert exc.__module__ == "sarnel_rs"
    assert exc.__name__ == name and exc.__qualname__ == name
    assert exc.__doc__ == doc


@pytest.mark.parametrize("name", FUNCTIONS)
def test_module_functions_are_bound_to_the_module(name):
    fn = getattr(sarnel_rs, name)
    assert fn.__name__ == name
    assert fn.__module__ == "sarnel_rs"
    assert fn.__self__ is sarnel_rs


@pytest.mark.parametrize("name, params", [
    ("read_csv", ["path", "sep", "delimiter", "header", "parse_dates", "index_col", "na_values",
                  "keep_default_na", "tz", "date_unit"]),
    ("to_datetime", ["obj", "unit", "format"]),
    ("directive_stringify", ["directive"]),
    ("directive_lookback", ["directive"]),
])
def test_module_function_signatures(name, params):
    assert list(inspect.signature(getattr(sarnel_rs, name)).parameters) == params


@pytest.mark.parametrize("name", CLASSES)
def test_class_names_and_modules(name):
    cls = getattr(sarnel_rs, name)
    assert cls.__name__ == name and cls.__qualname__ == name
    assert cls.__module__ == ("sarnel_rs" if name == "NAType" else "builtins")


def test_class_repr_follows_the_type_name():
    assert repr(sarnel_rs.DataFrame) == "<class 'builtins.DataFrame'>"
    assert repr(sarnel_rs.NAType) == "<class 'sarnel_rs.NAType'>"


DOC_STARTS = {
    "DataFrame": "``sarnel.DataFrame`` — an ordered, named, time-indexed OHLCV table with\nindicator-directive "
                 "indexing and pandas-compatible positional / label access.",
    "Series": "``sarnel.Series`` — a single named, indexed column (usually obtained from ``df['col']`` or a "
              "directive like ``df['ma:5']``).",
    "Timestamp": "``sarnel.Timestamp(value, tz=None)`` — a typed datetime label carrying its own timezone, "
                 "resolving to an absolute **UTC** instant.",
    "Rolling": "`s.rolling(window)` — fixed-window aggregation, pandas semantics (NaN skipped, `min_periods` gates "
               "each cell, `center=True` labels the window at its center).",
    "TimeFrame": "``sarnel.TimeFrame`` — an OHLCV sampling period.",
}
WHOLE_DOCS = {
    "Row": "A single DataFrame row (the result of `df.iloc[i]` / `df.loc[label]`): a faithful 1-row frame carrying "
           "its index label and every column's *typed* value (no lossy f64 coercion, no flag pair to remember the "
           "index kind).",
    "DatetimeAccessor": "The object returned by ``Series.dt``; the getter guarantees the column is "
                        "``datetime64[ns]``.",
    "DataFrameILoc": None,
    "DataFrameLoc": "`df.loc[...]` label indexer.",
    "DataFrameIat": "`df.iat[i, j]` scalar access by position.",
    "DataFrameAt": "`df.at[label, col]` scalar access by label + column name.",
    "SeriesILoc": "`series.iloc[...]` positional indexer.",
    "SeriesLoc": "`series.loc[...]` label indexer.",
    "Expanding": "`s.expanding()` — the cumulative (all-history) window aggregator.",
    "Ewm": "`s.ewm(...)` — the exponentially-weighted aggregator (pandas `ewm`): exactly one of `com` / `span` / "
           "`halflife` / `alpha`, both `adjust` modes, both `ignore_na` modes.",
    "RollingFrame": None,
    "ExpandingFrame": "`df.expanding()` — per-numeric-column expanding aggregation -> DataFrame.",
    "EwmFrame": "`df.ewm(...)` — per-numeric-column EW aggregation -> DataFrame.",
    "NAType": "`sarnel.NA` — the singleton missing-value marker shown to users and returned by element access on "
              "a missing int/bool cell. A pure symbol: physical storage stays dtype-optimal (a float keeps `NaN`, "
              "an int/bool a validity bit).",
}


@pytest.mark.parametrize("name, start", DOC_STARTS.items())
def test_class_docstring_begins_with_its_first_sentence(name, start):
    assert getattr(sarnel_rs, name).__doc__.startswith(start)


@pytest.mark.parametrize("name, doc", WHOLE_DOCS.items())
def test_class_whole_docstring(name, doc):
    assert getattr(sarnel_rs, name).__doc__ == doc


@pytest.mark.parametrize("name, params", [
    ("DataFrame", ["data", "columns", "index", "time_frame", "cumulators", "dtype", "window", "max_lookback"]),
    ("Timestamp", ["value", "tz"]),
])
def test_constructible_classes_have_signatures(name, params):
    cls = getattr(sarnel_rs, name)
    sig = inspect.signature(cls)
    assert list(sig.parameters) == params
    assert sig.parameters[params[0]].default is inspect.Parameter.empty
    assert all(p.default is None for p in list(sig.parameters.values())[1:])
    assert cls.__text_signature__ == str(sig)
    assert not cls.__doc__.startswith(name)


@pytest.mark.parametrize("name", [c for c in CLASSES if c not in CONSTRUCTIBLE])
def test_only_constructible_classes_have_a_text_signature(name):
    assert getattr(sarnel_rs, name).__text_signature__ is None


@pytest.mark.parametrize("name", [c for c in CLASSES if c not in CONSTRUCTIBLE])
def test_classes_without_constructor_refuse_construction(name):
    with pytest.raises(TypeError, match=rf"^No constructor defined for {name}$"):
        getattr(sarnel_rs, name)()


@pytest.mark.parametrize("name, message", [
    ("DataFrame", r"^DataFrame.__new__\(\) missing 1 required positional argument: 'data'$"),
    ("Timestamp", r"^Timestamp.__new__\(\) missing 1 required positional argument: 'value'$"),
])
def test_constructors_match_arguments_by_their_signature(name, message):
    with pytest.raises(TypeError, match=message):
        getattr(sarnel_rs, name)()
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'nope'"):
        getattr(sarnel_rs, name)(1, nope=2)


@pytest.mark.parametrize("name", CLASSES)
def test_no_class_can_be_subclassed(name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(sarnel_rs, name),), {})


def test_time_frame_constants_are_made_once():
    tf = sarnel_rs.TimeFrame
    names = ["s1", "m1", "m3", "m5", "m15", "m30", "H1", "H2", "H4", "H6", "H8", "H12", "D1", "D3", "W1", "M1", "Y1"]
    values = [getattr(tf, n) for n in names]
    assert all(type(v) is tf for v in values)
    assert len({id(v) for v in values}) == 17
    assert tf.D1 is tf.D1


def test_instances_take_no_attributes_and_no_weak_references():
    d1 = sarnel_rs.TimeFrame.D1
    with pytest.raises(AttributeError):
        d1.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(d1)
    assert hash(d1) == hash(d1)


def test_na_is_the_one_instance_of_natype():
    na = sarnel_rs.NA
    assert type(na) is sarnel_rs.NAType
    assert repr(na) == "<NA>" and str(na) == "<NA>"
    assert na == na and not (na == None)  # noqa: E711
    assert hash(na) == hash(sarnel_rs.NA)


@pytest.mark.parametrize("again", [copy.copy, copy.deepcopy, lambda v: pickle.loads(pickle.dumps(v))])
def test_na_copies_and_pickles_as_itself(again):
    assert again(sarnel_rs.NA) is sarnel_rs.NA
    row = {"close": 1.5, "volume": sarnel_rs.NA}
    assert again(row)["volume"] is sarnel_rs.NA


@pytest.mark.parametrize("use", [bool, lambda v: not v, lambda v: v or 1])
def test_na_truth_value_is_ambiguous(use):
    with pytest.raises(TypeError, match="^boolean value of sarnel.NA is ambiguous$"):
        use(sarnel_rs.NA)


def test_numpy_api_is_loaded_on_first_use_only():
    result = run_python("""
        import sys, sarnel_rs
        before = 'numpy' in sys.modules
        array = sarnel_rs.TimeFrame.H1._probe_numpy()
        print(before, type(array).__module__, array.dtype, array.shape)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "numpy", "float64", "(0,)"]
