"""setup.py builds the extension per interpreter: in setuptools' build_temp (the interpreter's
own), and it installs the module named with the interpreter's extension suffix, never a module
that another interpreter built. CMake is replaced by a stand-in that builds both kinds."""

import os
import subprocess
import sys
import sysconfig

from conftest import ROOT

# Records its arguments; a build writes a module for this interpreter and one for another.
FAKE_CMAKE = """#!/bin/sh
echo "$@" >> "$FAKE_CMAKE_LOG"
if [ "$1" = "--build" ]; then
  mkdir -p "$2/python"
  printf another > "$2/python/_vorlak.cpython-39-x86_64-linux-gnu.so"
  printf ours > "$2/python/_vorlak$OUR_SUFFIX"
fi
"""


def test_the_extension_is_built_in_the_interpreters_folder_and_is_its_own(tmp_path):
    cmake = tmp_path / "bin" / "cmake"
    cmake.parent.mkdir()
    cmake.write_text(FAKE_CMAKE)
    cmake.chmod(0o755)
    log, temp, lib = tmp_path / "cmake.log", tmp_path / "temp", tmp_path / "lib"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    env = dict(os.environ, PATH=f"{cmake.parent}{os.pathsep}{os.environ['PATH']}",
               FAKE_CMAKE_LOG=str(log), OUR_SUFFIX=suffix)
    run = subprocess.run([sys.executable, "setup.py", "build_ext", "--build-temp", str(temp),
                          "--build-lib", str(lib)], cwd=ROOT, env=env, capture_output=True,
                         text=True, check=False)
    assert run.returncode == 0, run.stderr
    configure = log.read_text().splitlines()[0].split()
    assert temp.resolve() in (ROOT / configure[configure.index("-B") + 1]).resolve().parents
    assert (lib / "vorlak" / f"_vorlak{suffix}").read_text() == "ours"
