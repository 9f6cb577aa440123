"""Builds the extension vorlak._vorlak with CMake, as the rest of the project is built.

The package's code must be compiled exactly as the vorlak command's is (Release, -ffp-contract=off,
-fno-strict-aliasing, the project's own flags), not with the flags Python was built with, so that
the module's numbers equal the command's bit for bit. CMake builds the target vorlak_python with
position-independent static libraries, in a folder of setuptools' build_temp, which is the
interpreter's own (build/temp.PLATFORM-cpython-3XY); the shared object named with the interpreter's
extension suffix is then copied into the package, never one that another interpreter built.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Compiler and linker flags from the environment would change the package's code generation.
FOREIGN_FLAGS = ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")
# At most this many compile jobs (other people build on the same machines).
MAX_BUILD_JOBS = 8
# Memory one compile job may take (a sanitized compile of the largest file takes about 1 GiB).
BYTES_PER_JOB = 3 << 29


def build_jobs():
    """The cores this process may run on, at most MAX_BUILD_JOBS and one per BYTES_PER_JOB of the
    memory available now; at least 1 (as scripts/build_jobs.sh counts them)."""
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    jobs = min(MAX_BUILD_JOBS, cores or 1)
    try:
        with open("/proc/meminfo", encoding="ascii") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    jobs = min(jobs, int(line.split()[1]) * 1024 // BYTES_PER_JOB)
    except OSError:
        pass
    return max(jobs, 1)


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*tessaro\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        env = {key: value for key, value in os.environ.items() if key not in FOREIGN_FLAGS}
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
             "-DTESSARO_TESTS=OFF", "-DTESSARO_CONSOLE=OFF", "-DTESSARO_PYTHON=ON",
             f"-DPYTHON_EXECUTABLE={sys.executable}"],
            check=True, env=env)
        jobs = build_jobs()
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "vorlak_python", "-j", str(jobs)],
            check=True, env=env)
        built = build_dir / "python" / ("_vorlak" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            raise RuntimeError(f"CMake built no {built.name} for {sys.executable} in {built.parent}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("vorlak._vorlak", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
