#!/usr/bin/env python3
"""Reads the headers and imports of the programs a build ships and fails on one that
lost a protection.

    check-protections.py BUILD_DIR_OR_PROGRAM...

A build folder stands for the programs listed in its shipped-programs.txt. Linux
programs (ELF) must be position-independent, have their relocations read-only and
bound at start, a non-executable stack, the stack protector, checked calls and
control-flow guard instructions, and pass Debian's hardening-check. Windows programs
(PE) must have randomised addresses (high-entropy on 64-bit) with relocations to move
them, data that never executes, no section both writable and executable, the stack
guard and checked calls linked in, no link time in the header, and import only
Windows' known DLLs, which are never taken from beside the program.
"""
import os
import re
import shutil
import struct
import subprocess
import sys

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


# ---- Linux programs


def elf_findings(path):
    header = run("readelf", "-hW", path)
    dynamic = run("readelf", "-dW", path)
    segments = run("readelf", "-lW", path)
    symbols = run("readelf", "--dyn-syms", "-W", path)
    imported = {line.split()[7].split("@")[0] for line in symbols.splitlines()
                if len(line.split()) >= 8 and line.split()[6] == "UND"}
    stack = [line for line in segments.splitlines() if "GNU_STACK" in line]
    main = run("objdump", "-d", "--no-show-raw-insn", "--disassemble=main", path)
    first = re.search(r"<main>:\n\s*[0-9a-f]+:\s*(\S+)", main)
    found = {
        "position-independent (PIE)": "DYN" in header and re.search(r"FLAGS_1.*\bPIE\b", dynamic) is not None,
        "relocations read-only (RELRO)": "GNU_RELRO" in segments,
        "bound at start (BIND_NOW)": re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", dynamic) is not None,
        "stack not executable": bool(stack) and not stack[0].split()[-2].endswith("E"),
        "stack protector (__stack_chk_fail)": "__stack_chk_fail" in imported,
        "checked calls (__*_chk)": any(re.fullmatch(r"__\w+_chk", name) for name in imported),
        "control-flow guard (main begins with endbr)": first is not None and first.group(1).startswith("endbr"),
    }
    # Control flow is read from a note that Debian 12's own start files do not carry,
    # so that one is asked of the instructions above instead.
    hardening_check = shutil.which("hardening-check")
    if not hardening_check:
        sys.stderr.write("hardening-check (package devscripts) is not installed\n")
        found["Debian's hardening-check"] = False
    else:
        result = subprocess.run([hardening_check, "--nocfprotection", path], capture_output=True, text=True)
        found["Debian's hardening-check"] = result.returncode == 0
        if result.returncode != 0:
            sys.stderr.write(result.stdout + result.stderr)
    return found


# ---- Windows programs

DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x0040, 0x0100, 0x0020
RELOCS_STRIPPED = 0x0001
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000


class Pe:
    def __init__(self, data):
        self.data = data
        offset = struct.unpack_from("<I", data, 0x3C)[0]
        if data[offset:offset + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        _, sections, self.timestamp, _, _, optional_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", data, offset + 4)
        optional = offset + 24
        self.wide = struct.unpack_from("<H", data, optional)[0] == 0x20B
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        directories = optional + (112 if self.wide else 96)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(vsize, raw_size), raw_offset, flags))

    def offset(self, rva):
        for _, start, size, raw, _ in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} is in no section")

    def text_at(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        rva, size = self.directories[1]
        names, entry = [], self.offset(rva) if size else None
        while entry is not None:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, entry)
            if not (lookup or name or first):
                break
            names.append(self.text_at(name))
            entry += 20
        return names


def pe_findings(path):
    with open(path, "rb") as f:
        data = f.read()
    pe = Pe(data)
    dlls = pe.imported_dlls()
    outside = [name for name in dlls if name.lower() not in KNOWN_DLLS]
    writable_code = [name for name, _, _, _, flags in pe.sections if flags & SCN_EXECUTE and flags & SCN_WRITE]
    found = {
        "randomised addresses (DYNAMIC_BASE)": bool(pe.dll_characteristics & DYNAMIC_BASE),
        "relocations kept": not pe.characteristics & RELOCS_STRIPPED and pe.directories[5][1] > 0,
        "data never executes (NX_COMPAT)": bool(pe.dll_characteristics & NX_COMPAT),
        "no section writable and executable": not writable_code,
        "stack guard linked in": b"*** stack smashing detected ***" in data,
        "checked calls linked in": b"*** buffer overflow detected ***" in data,
        "no link time in the header": pe.timestamp == 0,
        f"imports known DLLs only ({', '.join(dlls)})": not outside,
    }
    if pe.wide:
        found["high-entropy addresses (HIGH_ENTROPY_VA)"] = bool(pe.dll_characteristics & HIGH_ENTROPY_VA)
    if outside:
        sys.stderr.write(f"{path}: imports DLLs that are not known DLLs: {', '.join(outside)}\n")
    if writable_code:
        sys.stderr.write(f"{path}: sections writable and executable: {', '.join(writable_code)}\n")
    return found


def programs(arguments):
    for argument in arguments:
        listing = os.path.join(argument, "shipped-programs.txt")
        if os.path.isdir(argument):
            with open(listing) as f:
                yield from (line.strip() for line in f if line.strip())
        else:
            yield argument


def main(arguments):
    if not arguments:
        sys.exit(__doc__)
    lost = 0
    for path in programs(arguments):
        with open(path, "rb") as f:
            magic = f.read(4)
        found = elf_findings(path) if magic == b"\x7fELF" else pe_findings(path)
        for protection, present in found.items():
            print(f"{path}: {protection}: {'yes' if present else 'LOST'}")
            lost += not present
    if lost:
        print(f"{lost} protection(s) lost")
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
