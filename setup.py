"""Installs the Python package ctlandmark: CMake builds its extension (and the libraries it links)
in build-pip, offline, with the interpreter that runs this script.

    python3 -m pip install --no-build-isolation .

CTLANDMARK_BUILD_DIR chooses another build directory (an existing one is reused);
CTLANDMARK_JOBS the number of compile jobs (default: the CPUs there are).
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    text = open(os.path.join(SOURCE, "CMakeLists.txt")).read()
    return re.search(r"project\(landmark VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("CTLANDMARK_BUILD_DIR", os.path.join(SOURCE, "build-pip"))
        jobs = os.environ.get("CTLANDMARK_JOBS", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build, "--target", "_ctlandmark",
                               "-j", jobs])
        built_dir = os.path.join(build, "python", "ctlandmark")
        built = [n for n in os.listdir(built_dir) if n.startswith("_ctlandmark") and
                 n.endswith(".so")]
        if len(built) != 1:
            raise RuntimeError(f"{built_dir}: expected one _ctlandmark*.so, found {built}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built_dir, built[0]), target)


setup(
    name="ctlandmark",
    version=project_version(),
    description="Finds anatomical landmarks in CT scans with a trained model",
    packages=["ctlandmark"],
    package_dir={"": "python"},
    package_data={"ctlandmark": ["py.typed", "_ctlandmark.pyi"]},
    ext_modules=[CMakeExtension("ctlandmark._ctlandmark")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
