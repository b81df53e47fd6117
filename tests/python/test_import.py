import sarnel
import sarnel_rs


def test_module_imports_with_its_docstring():
    assert sarnel_rs.__doc__ == "The compiled module backing the `sarnel` package."
    assert sarnel is not None
