#!/usr/bin/env python3
"""Writes which tools made a release, as they print their versions and as dpkg-query
names the Debian packages they come from, so that a release can be built again with
the same ones.

    toolchain-versions.py OUT_FILE COMPILER CMAKE MAKE_PROGRAM BOOST_INCLUDE_DIR

The text holds no date, folder or host name: two builds of one commit with the same
tools write it alike.
"""
import os
import re
import shutil
import subprocess
import sys
import zlib


def output(argv, text=None):
    try:
        return subprocess.run(argv, input=text, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return ""


def first_line(*argv):
    lines = output(argv).splitlines()
    if not lines:
        return "not known"
    # A tool may name itself by the path it was started through.
    word, _, rest = lines[0].strip().partition(" ")
    return f"{os.path.basename(word)} {rest}".strip()


def package(path):
    """The Debian package that installed the file, with its version."""
    if not shutil.which("dpkg-query"):
        return "package not known (no dpkg-query)"
    owner = output(["dpkg-query", "-S", os.path.realpath(path)]).split(":")[0] if path else ""
    if not owner:
        return "not from a Debian package"
    version = output(["dpkg-query", "-W", "-f=${Version}", owner])
    return f"package {owner} {version}" if version else f"package {owner}"


def program(name):
    return name if os.path.isabs(name) else (shutil.which(name) or name)


def preprocessed(compiler, text):
    return " ".join(output([compiler, "-x", "c", "-E", "-P", "-"], text).split())


def main(out_file, compiler, cmake, make_program, boost_include):
    compiler = program(compiler)
    linker = program(output([compiler, "-print-prog-name=ld"]).strip() or "ld")
    # The runtime's headers: the version they define, and the package of the one found.
    dependencies = output([compiler, "-x", "c", "-M", "-"], "#include <_mingw_mac.h>\n").split()
    mingw_header = next((word for word in dependencies if word.endswith("/_mingw_mac.h")), "")
    mingw_version = preprocessed(compiler, "#include <_mingw_mac.h>\n__MINGW64_VERSION_STR\n").replace('"', "")
    mingw_runtime = output([compiler, "-print-file-name=libmingw32.a"]).strip()
    boost_header = os.path.join(boost_include, "boost", "version.hpp")
    try:
        with open(boost_header) as f:
            boost = re.search(r'#define BOOST_LIB_VERSION "([^"]+)"', f.read()).group(1).replace("_", ".")
    except (OSError, AttributeError):
        boost, boost_header = "not known", ""
    lines = [
        f"compiler: {first_line(compiler, '--version')}; {package(compiler)}",
        f"binutils: {first_line(linker, '--version')}; {package(linker)}",
        f"mingw-w64: {mingw_version.replace(' ', '') or 'not known'}; headers {package(mingw_header)}; "
        f"runtime {package(mingw_runtime)}",
        f"boost: {boost}; {package(boost_header)}",
        f"cmake: {first_line(cmake, '--version')}; {package(program(cmake))}",
        f"ninja: {first_line(make_program, '--version')}; {package(program(make_program))}",
        f"python (packs the zip): {sys.version.split()[0]}, zlib {zlib.ZLIB_RUNTIME_VERSION}; "
        f"{package(os.path.realpath(sys.executable))}",
    ]
    os.makedirs(os.path.dirname(os.path.abspath(out_file)), exist_ok=True)
    with open(out_file, "w", newline="\n") as f:
        f.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
