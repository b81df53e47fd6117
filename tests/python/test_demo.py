"""The demo (examples/demo.py): it runs, uses only public names, and what it prints matches its captions."""

import ast
import pathlib
import re
import subprocess
import sys

import pytest

DEMO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo.py"


@pytest.fixture(scope="module")
def output():
    result = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_demo_reads_no_private_name():
    tree = ast.parse(DEMO.read_text())
    private = [node.attr for node in ast.walk(tree)
               if isinstance(node, ast.Attribute) and node.attr.startswith("_") and not node.attr.startswith("__")]
    assert private == []


def test_refreshed_and_folded_columns_equal_a_fresh_computation(output):
    # Sections 3 and 5 print the largest difference per indicator; their captions say 0 means exact.
    differences = re.findall(r"^  (\S+)\s+(?:largest difference from a fresh computation: )?(\S+)$", output, re.M)
    assert len(differences) == 10
    assert all(value == "0" for _, value in differences), differences


def test_every_check_the_demo_prints_holds(output):
    checks = re.findall(r"^(.*): (True|False)$", output, re.M)
    assert len(checks) == 2
    assert all(value == "True" for _, value in checks), checks
    assert "it shows 50 rows" in output
