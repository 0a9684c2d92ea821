"""Runs the Python tests with pytest; exits 77 (skipped) when pytest, NumPy or nibabel is
missing, so that CTest reports the test as skipped rather than failed."""
import importlib.util
import sys

missing = [m for m in ("pytest", "numpy", "nibabel") if importlib.util.find_spec(m) is None]
if missing:
    print("skipped: the Python tests need " + ", ".join(missing), file=sys.stderr)
    sys.exit(77)

import pytest  # noqa: E402

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", sys.argv[1]] + sys.argv[2:]))
