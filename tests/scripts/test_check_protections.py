"""scripts/check-protections.py counts the instrumented call sites of a program and
fails one whose code was built without the stack protector and checked calls, which
the protections it reads from headers and imports alone would not show.

Small programs are built here with and without the flags, by the Linux compiler and
by each mingw-w64 compiler that is installed.
"""
import importlib.util
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-protections.py")
loader_spec = importlib.util.spec_from_file_location("check_protections", SCRIPT)
check_protections = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(check_protections)

# A local array the stack protector guards, and copies into it whose sizes are known
# to the compiler only for the destination: checked calls when fortified.
PROGRAM = r"""
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
  char line[64];
  snprintf(line, sizeof line, "%s", argc > 1 ? argv[1] : "");
  memcpy(line + 8, argv[0], (size_t)argc);
  puts(line);
  return 0;
}
"""
PROTECTED = ["-O2", "-fstack-protector-strong", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2"]
UNPROTECTED = ["-O2", "-fno-stack-protector", "-U_FORTIFY_SOURCE"]

# (compiler, extra flags), each skipped where it is not installed; the Windows programs
# static and stripped, as the helper ships.
TOOLCHAINS = [
    (os.environ.get("CC", "cc"), []),
    ("i686-w64-mingw32-gcc", ["-static", "-s"]),
    ("x86_64-w64-mingw32-gcc", ["-static", "-s"]),
]

# objdump -d's text of a Linux program: only direct calls and jumps to the imports
# count, an instruction without operands included.
DISASSEMBLY = """\
0000000000001030 <__stack_chk_fail@plt>:
    1030:	endbr64
    1034:	bnd jmp *0x2fe2(%rip)        # 4018 <__stack_chk_fail@GLIBC_2.4>

0000000000001040 <__memcpy_chk@plt>:
    1040:	endbr64
    1044:	bnd jmp *0x2fda(%rip)        # 4020 <__memcpy_chk@GLIBC_2.3.4>

0000000000001050 <__sprintf_chk@plt>:
    1050:	endbr64

0000000000001139 <main>:
    1139:	call   1030 <__stack_chk_fail@plt>
    113e:	ret
    113f:	call   1030 <__stack_chk_fail@plt>
    1140:	jmp    1040 <__memcpy_chk@plt>
    1150:	call   1050 <__sprintf_chk@plt>
    1160:	call   1034 <__stack_chk_fail@plt+0x4>
    1170:	mov    %fs:0x28,%rax
    1180:	call   *0x2fe2(%rip)
"""


class CountCallSites(unittest.TestCase):
    def test_reads_direct_calls_and_jumps(self):
        disassembly = check_protections.Disassembly(DISASSEMBLY)
        self.assertEqual(check_protections.elf_call_sites(disassembly), (2, 2))

    def test_programs_built_with_and_without_the_flags(self):
        for compiler, extra in TOOLCHAINS:
            with self.subTest(compiler=compiler):
                if not shutil.which(compiler):
                    self.skipTest(f"{compiler} is not installed")
                with tempfile.TemporaryDirectory() as folder:
                    source = os.path.join(folder, "program.c")
                    with open(source, "w") as f:
                        f.write(PROGRAM)
                    counts = {}
                    for name, flags in (("protected", PROTECTED), ("unprotected", UNPROTECTED)):
                        program = os.path.join(folder, name + ".exe")  # mingw adds it otherwise
                        subprocess.run([compiler, *flags, *extra, source, "-o", program], check=True)
                        counts[name] = check_protections.call_sites(program)
                    stack, checked = counts["protected"]
                    self.assertGreaterEqual(stack, 1, counts)
                    self.assertGreaterEqual(checked, 1, counts)
                    self.assertEqual(counts["unprotected"], (0, 0))

                    # The check itself fails the program on its count.
                    result = subprocess.run(["python3", SCRIPT, os.path.join(folder, "unprotected.exe")],
                                            capture_output=True, text=True)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertRegex(result.stdout, r"stack protector call sites \(0, floor [1-9]\d*\): LOST")


if __name__ == "__main__":
    unittest.main()
