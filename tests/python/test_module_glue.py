"""The call boundary: argument matching, receiver borrowing under re-entry, argument extraction, and
the mapping of every failure inside a body to a Python exception.

The `_probe_*` methods on TimeFrame are private test hooks that reach the glue directly."""

import pytest

import sarnel_rs

TF = sarnel_rs.TimeFrame.H1
OTHER = sarnel_rs.TimeFrame.D1


class Hook:
    """An object whose integer and float conversions run `action` (Python code inside a call)."""

    def __init__(self, action, value=7):
        self.action, self.value = action, value

    def __index__(self):
        self.action()
        return self.value

    def __float__(self):
        self.action()
        return float(self.value)


def flags_are_free():
    return TF._probe_flag() == 0 and OTHER._probe_flag() == 0


# Argument matching -------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, expected", [
    ((1, 2), {"d": 4}, (1, 2, None, 4, None)),
    ((1,), {"b": 2, "c": 3, "d": 4, "e": 5}, (1, 2, 3, 4, 5)),
    ((1, 2, 3), {"e": 5, "d": 4}, (1, 2, 3, 4, 5)),
])
def test_arguments_are_matched_by_position_and_name(args, kwargs, expected):
    assert TF._probe_args(*args, **kwargs) == expected


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "missing 2 required positional arguments: 'a' and 'b'"),
    ((1,), {"d": 1}, "missing 1 required positional argument: 'b'"),
    ((1, 2), {}, "missing 1 required keyword-only argument: 'd'"),
    ((1, 2, 3, 4), {"d": 1}, "takes from 2 to 3 positional arguments but 4 were given"),
    ((1, 2), {"d": 1, "zz": 1}, "got an unexpected keyword argument 'zz'"),
    # A name with no UTF-8 form (a lone surrogate) is reported as spelled, not as ''.
    ((1, 2), {"d": 1, "z\ud800": 1}, "got an unexpected keyword argument 'z\ud800'"),
    ((1, 2), {"\udcff": 1, "d": 1}, "got an unexpected keyword argument '\udcff'"),
    ((1, 2), {"b": 2, "d": 1}, "got multiple values for argument 'b'"),
    ((), {"a": 1, "b": 2, "d": 1}, "got some positional-only arguments passed as keyword arguments: 'a'"),
])
def test_argument_matching_errors_name_the_method(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        TF._probe_args(*args, **kwargs)
    assert str(info.value) == "TimeFrame._probe_args() " + message


def test_exact_arity_uses_the_single_count_message():
    with pytest.raises(TypeError, match=r"^TimeFrame._probe_shared\(\) takes 1 positional arguments but 2 were "
                                        r"given$"):
        TF._probe_shared(1, 2)


def test_module_functions_are_named_without_a_class():
    with pytest.raises(TypeError, match=r"^read_csv\(\) takes from 1 to 10 positional arguments but 11 were given$"):
        sarnel_rs.read_csv(*range(11))
    with pytest.raises(TypeError, match=r"^to_datetime\(\) missing 1 required positional argument: 'obj'$"):
        sarnel_rs.to_datetime(unit="s")


def test_arity_errors_come_before_the_receiver_check():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'value'"):
        sarnel_rs.TimeFrame._probe_shared(TF)


# Argument conversion ----------------------------------------------------------------------------

@pytest.mark.parametrize("method, value, kind, message", [
    ("_probe_shared", "x", TypeError, "argument 'value': must be real number, not str"),
    ("_probe_exclusive", 1.5, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
    ("_probe_exclusive", 2 ** 70, OverflowError, None),
    ("_probe_argument", 5, TypeError, "argument 'other': 'int' object cannot be converted to 'TimeFrame'"),
    ("_probe_argument", sarnel_rs.NA, TypeError, "argument 'other': 'NAType' object cannot be converted to "
                                                 "'TimeFrame'"),
])
def test_conversion_errors_name_the_argument(method, value, kind, message):
    with pytest.raises(kind) as info:
        getattr(TF, method)(value)
    assert type(info.value) is kind
    if message is not None:
        assert str(info.value) == message
    else:
        assert not str(info.value).startswith("argument")
    assert flags_are_free()


def test_argument_wrapping_keeps_the_cause_of_the_first_error():
    class Bad:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise TypeError("no index") from e

    with pytest.raises(TypeError, match="^argument 'value': no index$") as info:
        TF._probe_exclusive(Bad())
    assert isinstance(info.value.__cause__, KeyError)


def test_an_unbound_method_applied_to_another_object_is_refused():
    with pytest.raises(TypeError):
        sarnel_rs.TimeFrame._probe_shared(5, 1.0)


def test_receiver_may_also_be_the_object_argument():
    assert TF._probe_argument(TF) == 6
    assert TF._probe_argument(OTHER) == 12
    assert flags_are_free()


# Borrowing --------------------------------------------------------------------------------------

def test_read_reentering_an_exclusive_call_is_refused():
    seen = []

    def read_back():
        try:
            TF._probe_shared(1.0)
        except RuntimeError as e:
            seen.append(str(e))
            raise

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        TF._probe_exclusive(Hook(read_back))
    assert seen == ["Already mutably borrowed"]
    assert flags_are_free()
    assert TF._probe_exclusive(3) == 3


def test_write_reentering_a_shared_call_is_refused():
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        TF._probe_shared(Hook(lambda: TF._probe_exclusive(1)))
    assert flags_are_free()


def test_write_reentering_an_exclusive_call_is_refused():
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        TF._probe_exclusive(Hook(lambda: TF._probe_exclusive(1)))
    assert flags_are_free()


def test_reads_nest_inside_reads():
    depth = []

    def nested():
        depth.append(TF._probe_flag())
        TF._probe_shared(2.0)

    assert TF._probe_shared(Hook(nested, 5)) == 5.0
    assert depth == [1]
    assert flags_are_free()


def test_a_borrow_conflict_on_the_object_argument_passes_unchanged():
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        OTHER._probe_exclusive(Hook(lambda: TF._probe_argument(OTHER)))
    assert flags_are_free()


def test_the_conflict_leaves_other_objects_free():
    with pytest.raises(RuntimeError):
        TF._probe_exclusive(Hook(lambda: TF._probe_shared(1.0)))
    assert OTHER._probe_exclusive(Hook(lambda: TF._probe_exclusive(2))) == 7
    assert flags_are_free()


def test_na_takes_no_borrow():
    def use_na():
        repr(sarnel_rs.NA)

    assert TF._probe_exclusive(Hook(use_na)) == 7


# Failures inside a body -------------------------------------------------------------------------

def test_internal_error_is_a_base_exception_outside_the_module_attributes():
    with pytest.raises(BaseException) as info:
        TF._probe_raise("internal", "state cannot occur")
    exc = type(info.value)
    assert exc.__name__ == "InternalError" and exc.__module__ == "sarnel_rs"
    assert not issubclass(exc, Exception)
    assert str(info.value) == "state cannot occur"
    with pytest.raises(exc):
        TF._probe_raise("internal", "again")


@pytest.mark.parametrize("what, kind_name, text", [
    ("bad_alloc", "MemoryError", ""),
    ("std", "InternalError", "a std::runtime_error"),
    ("unknown", "InternalError", "an unknown C++ exception reached the Python boundary"),
])
def test_cpp_exceptions_become_python_exceptions(what, kind_name, text):
    with pytest.raises(BaseException) as info:
        TF._probe_raise(what, "a std::runtime_error")
    assert type(info.value).__name__ == kind_name
    assert str(info.value) == text
    assert flags_are_free()


def test_an_internal_error_under_a_borrow_releases_it():
    with pytest.raises(BaseException):
        TF._probe_exclusive(Hook(lambda: TF._probe_raise("internal", "x")))
    assert flags_are_free()


D = sarnel_rs
CORE_ERRORS = [
    # kind, generic, at a directive value entry, at a directive parse entry
    ("column_not_found", KeyError, D.DirectiveValueError, D.DirectiveValueError),
    ("type", TypeError, TypeError, TypeError),
    ("shape", ValueError, ValueError, ValueError),
    ("value", ValueError, D.DirectiveValueError, D.DirectiveValueError),
    ("directive_syntax", ValueError, ValueError, D.DirectiveSyntaxError),
]


@pytest.mark.parametrize("kind, generic, directive_value, directive", CORE_ERRORS)
@pytest.mark.parametrize("mapping", ["generic", "directive_value", "directive"])
def test_core_errors_map_by_kind_and_entry_point(kind, generic, directive_value, directive, mapping):
    expected = {"generic": generic, "directive_value": directive_value, "directive": directive}[mapping]
    with pytest.raises(Exception) as info:
        TF._probe_raise(kind, "open", mapping)
    assert type(info.value) is expected
    text = 'column "open" not found' if kind == "column_not_found" else "open"
    assert info.value.args == (text,)


def test_directive_exceptions_are_caught_as_value_errors():
    for kind in ("value", "directive_syntax"):
        with pytest.raises(sarnel_rs.DirectiveError):
            TF._probe_raise(kind, "bad", "directive")
        with pytest.raises(ValueError):
            TF._probe_raise(kind, "bad", "directive")


def test_a_core_error_returned_by_a_body_uses_the_generic_mapping():
    with pytest.raises(ValueError, match=r"^row position 9 is out of range \(height 3\)$"):
        TF._probe_core_result()
