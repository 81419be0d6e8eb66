"""Builds the x2f Python package with the project's CMake, for pip (see pyproject.toml).

The extension module x2f._core is the CMake target x2f_python_core, built with the library's
code inside it, as a CMake build of the Python module makes it. The MPI is the one of the
interpreter's mpi4py: one process cannot hold two MPI libraries. The environment can choose:
  MPICC, MPICXX           the MPI compiler wrappers (default: those of mpi4py's MPI family)
  CMAKE_ARGS              more arguments for the CMake configure step
  CMAKE_BUILD_PARALLEL_LEVEL  parallel build jobs (default: every core)
A wrapper of another MPI than mpi4py's stops the build with CMake's message.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# After setuptools, which supplies distutils.
from distutils.command.build_scripts import build_scripts  # noqa: E402

ROOT = Path(__file__).resolve().parent

# Wrapper names by MPI family: Debian's suffixed names first, then the plain ones.
WRAPPERS = {
    "Open MPI": {"MPICC": ["mpicc.openmpi", "mpicc"], "MPICXX": ["mpicxx.openmpi", "mpicxx"]},
    "MPICH": {"MPICC": ["mpicc.mpich", "mpicc"], "MPICXX": ["mpicxx.mpich", "mpicxx"]},
}


def project_version():
    """The version of CMakeLists.txt's project(), the project's one version number."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(\s*x2f\s+VERSION\s+([0-9.]+)", text, re.MULTILINE)
    if not found:
        sys.exit("setup.py: no project(x2f VERSION ...) in CMakeLists.txt")
    return found.group(1)


def mpi4py_family():
    """The MPI family of the interpreter's mpi4py, asked without starting MPI."""
    probe = ("import mpi4py; mpi4py.rc.initialize = False; from mpi4py import MPI; "
             "print(MPI.Get_library_version().splitlines()[0])")
    out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"setup.py: {sys.executable} cannot import mpi4py: {out.stderr.strip()}")
    line = out.stdout.strip()
    if "Open MPI" in line:
        return "Open MPI"
    if re.search(r"MPICH|MVAPICH|Intel\(R\) MPI", line):
        return "MPICH"
    return None


def wrapper(variable, family):
    """The wrapper the environment names, else the first of mpi4py's family on PATH."""
    if os.environ.get(variable):
        return os.environ[variable]
    for name in WRAPPERS.get(family, {}).get(variable, []):
        if shutil.which(name):
            return name
    return None


def cmake_arguments(build_dir):
    family = mpi4py_family()
    args = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            f"-DX2F_PYTHON_EXECUTABLE={sys.executable}", "-DX2F_PYTHON=ON",
            "-DX2F_BUILD_TESTS=OFF", "-DX2F_BUILD_EXAMPLES=OFF", "-DX2F_BUILD_DOCS=OFF",
            "-DX2F_BUILD_BENCH=OFF", "-DX2F_FORTRAN=OFF", "-DBUILD_SHARED_LIBS=OFF"]
    for variable, cmake_name in (("MPICC", "MPI_C_COMPILER"), ("MPICXX", "MPI_CXX_COMPILER")):
        name = wrapper(variable, family)
        if name:
            args.append(f"-D{cmake_name}={name}")
    return args + shlex.split(os.environ.get("CMAKE_ARGS", ""))


def run_cmake(args):
    """Runs a CMake step; on failure, stops with CMake's own error lines."""
    print(" ".join(shlex.quote(a) for a in args), flush=True)
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sys.stdout.write(out.stdout)
    if out.returncode != 0:
        lines = out.stdout.splitlines()
        first = next((k for k, line in enumerate(lines) if "CMake Error" in line), -20)
        sys.exit("setup.py: CMake failed:\n" + "\n".join(lines[first:]))


class CMakeBuild(build_ext):
    """Builds x2f._core (and the package's _version.py) with CMake."""

    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        run_cmake(cmake_arguments(build_dir))
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(os.cpu_count())]
        run_cmake(["cmake", "--build", str(build_dir), "--target", "x2f_python_core", *jobs])
        built = build_dir / "python" / "x2f"
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        cores = list(built.glob("_core.*.so")) or list(built.glob("_core*.so"))
        if len(cores) != 1:
            sys.exit(f"setup.py: CMake built {len(cores)} modules x2f._core in {built}")
        shutil.copyfile(cores[0], target)
        shutil.copyfile(built / "_version.py", target.parent / "_version.py")


class NamedScripts(build_scripts):
    """Installs the scripts without their .py, under the names CMake's install gives them;
    the shebang is the interpreter pip runs, as for every script pip installs."""

    def run(self):
        super().run()
        for script in Path(self.build_dir).glob("*.py"):
            script.replace(script.with_suffix(""))


setup(version=project_version(), ext_modules=[Extension("x2f._core", sources=[])],
      cmdclass={"build_ext": CMakeBuild, "build_scripts": NamedScripts})
