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

Both kinds must also hold at least a floor of instrumented call sites in their code:
calls to the stack protector's failure routine (one in each guarded function) and to
checked calls (__memcpy_chk, __sprintf_chk, ...). A program whose own code was built
without the flags still links them in, so only the count tells.
"""
import bisect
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


# Instrumented call sites (stack protector, checked calls) a program must hold, by
# program and format. At 1.6.1 the helper had 180 and 4 (Linux), 231 and 1 (32-bit
# Windows; 228 and 1 on 64-bit), the demo game 20 and 1 (Linux), 19 and 0 (Windows).
# The stack floors sit about 30% below, so ordinary changes pass and a tree built
# without the flag does not. Checked calls are few, as C++ code copies through its own
# library, which the flag does not reach: their floors keep what there is.
CALL_SITE_FLOORS = {
    ("helper", "ELF"): (130, 3),
    ("helper", "PE"): (165, 1),
    ("demo game", "ELF"): (14, 1),
    ("demo game", "PE"): (14, 0),
}

INSTRUCTION = re.compile(r"^[ \t]*([0-9a-f]+):[ \t]+(\S+)[ \t]*(.*)$", re.MULTILINE)
# What fills the gap between two routines, or ends one.
GAP = re.compile(r"^(?:ret\w*|nop\w*|int3|xchg|data16|cs|lea 0x0\((%[er]si|%[er]di)[^)]*\),%[er][sd]i|mov %esi,%esi)")
LABEL = re.compile(r"^([0-9a-f]+) <([^>]+)>:$", re.MULTILINE)
DIRECT = re.compile(r"^(?:0x)?([0-9a-f]+)\b")


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


class Disassembly:
    """objdump -d's text: the direct calls and jumps by target, and the labels."""

    def __init__(self, text):
        self.instructions = [(int(a, 16), op, rest) for a, op, rest in INSTRUCTION.findall(text)]
        self.branches = []
        for address, op, rest in self.instructions:
            target = DIRECT.match(rest)
            if target and (op.startswith("call") or op.startswith("jmp")):
                self.branches.append((address, int(target.group(1), 16)))
        self.labels = {name: int(address, 16) for address, name in LABEL.findall(text)}
        self.starts = sorted({target for address, target in self.branches if target})

    def named(self, test):
        return {address for name, address in self.labels.items() if test(name.split("@")[0].lstrip("_"))}

    def routine_of(self, address):
        """The routine an address lies in: the nearest call target at or before it."""
        at = bisect.bisect_right(self.starts, address)
        return self.starts[at - 1] if at else None

    def routines_referring_to(self, address):
        """The small routines whose code names the address. One may be called from
        nowhere, so it begins after the gap before it, or at a call target."""
        operand = re.compile(rf"(?:\$0x|# (?:0x)?)0*{address:x}\b")
        found = set()
        for i, (at, _, rest) in enumerate(self.instructions):
            if not operand.search(rest):
                continue
            start = i
            while start > 0 and not GAP.match(" ".join(self.instructions[start - 1][1:]).strip()):
                start -= 1
            found.add(max(self.instructions[start][0], self.routine_of(at) or 0))
        return found

    def calls_to(self, routines):
        return sum(1 for _, target in self.branches if target in routines)


def elf_call_sites(disassembly):
    """(stack protector, checked calls): the calls through the program's imports."""
    stack = disassembly.named(lambda name: name in ("stack_chk_fail", "stack_chk_fail_local"))
    checked = disassembly.named(lambda name: name.endswith("_chk")) - stack
    return disassembly.calls_to(stack), disassembly.calls_to(checked)


def pe_call_sites(disassembly, pe):
    """(stack protector, checked calls) of a statically linked program, which ships
    stripped: the stack guard's failure routine is the one that prints its message, the
    checked calls are the routines that call the one that prints the overflow's."""
    stack = set().union(*(disassembly.routines_referring_to(va) for va in pe.text_addresses(STACK_SMASHED)))
    overflow = set().union(*(disassembly.routines_referring_to(va) for va in pe.text_addresses(OVERFLOW)))
    checked = {disassembly.routine_of(at) for at, target in disassembly.branches if target in overflow}
    checked -= {None} | stack | overflow
    return disassembly.calls_to(stack), disassembly.calls_to(checked)


def call_sites(path):
    """(stack protector, checked calls): the call sites in a program of either format."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\x7fELF"):
        return elf_call_sites(Disassembly(run("objdump", "-d", "--no-show-raw-insn", path)))
    pe = Pe(data)
    objdump = "x86_64-w64-mingw32-objdump" if pe.wide else "i686-w64-mingw32-objdump"
    return pe_call_sites(Disassembly(run(objdump, "-d", "--no-show-raw-insn", path)), pe)


def call_site_findings(path, form):
    stack, checked = call_sites(path)
    kind = "helper" if os.path.basename(path).lower().startswith("tovelwebhelper") else "demo game"
    stack_floor, checked_floor = CALL_SITE_FLOORS[(kind, form)]
    return {
        f"stack protector call sites ({stack}, floor {stack_floor})": stack >= stack_floor,
        f"checked call sites ({checked}, floor {checked_floor})": checked >= checked_floor,
    }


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
    found.update(call_site_findings(path, "ELF"))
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
# What the stack guard's and the checked calls' failure routines print.
STACK_SMASHED, OVERFLOW = b"*** stack smashing detected ***", b"*** buffer overflow detected ***"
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
        self.image_base = struct.unpack_from("<Q", data, optional + 24)[0] if self.wide else \
            struct.unpack_from("<I", data, optional + 28)[0]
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

    def text_addresses(self, text):
        """The addresses at which the program holds the text, as its code names them."""
        found, at = [], self.data.find(text)
        while at >= 0:
            for _, start, size, raw, _ in self.sections:
                if raw <= at < raw + size:
                    found.append(self.image_base + start + at - raw)
            at = self.data.find(text, at + 1)
        return found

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
        "stack guard linked in": STACK_SMASHED in data,
        "checked calls linked in": OVERFLOW in data,
        "no link time in the header": pe.timestamp == 0,
        f"imports known DLLs only ({', '.join(dlls)})": not outside,
    }
    if pe.wide:
        found["high-entropy addresses (HIGH_ENTROPY_VA)"] = bool(pe.dll_characteristics & HIGH_ENTROPY_VA)
    found.update(call_site_findings(path, "PE"))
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
