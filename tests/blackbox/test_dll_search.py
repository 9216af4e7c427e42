"""A DLL planted beside the Windows program is never loaded in place of the system's.

The helper imports winhttp.dll and mswsock.dll, which are not among Windows' known
DLLs, with a delay, and takes them from the system folder only. Wine prefers its own
built-in DLLs to any file of the same name, so each run tells it to prefer the files
(as Windows, which has no built-in ones, does); a program that imports the same DLLs
plainly, beside the same planted files, shows that Wine then loads them.
"""
import os
import shutil
import subprocess
import unittest

from harness import BUILD_DIR, HELPER, ON_WINE, PORTS, WINE, BlackBoxTest, wait_until
from loopback import answers, exchange

PLANTED = ("winhttp.dll", "mswsock.dll")
FILES = os.path.join(BUILD_DIR, "tests", "dll_search")
REQUEST = b"GET /handshake HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: %s\r\n\r\n"


@unittest.skipUnless(ON_WINE, "the Windows program's DLL search")
class PlantedDll(BlackBoxTest):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.s.dir, "planted")
        os.mkdir(self.folder)
        for name in PLANTED:
            shutil.copy(os.path.join(FILES, "planted.dll"), os.path.join(self.folder, name))
        preferred = ",".join(os.path.splitext(name)[0] for name in PLANTED)
        overrides = ";".join(filter(None, [os.environ.get("WINEDLLOVERRIDES"), f"{preferred}=n,b"]))
        self.env = {"WINEDLLOVERRIDES": overrides}

    def loaded(self):
        """The planted DLLs that were loaded (the loader spells a name as it was asked for)."""
        marks = {name.lower() for name in os.listdir(self.folder) if name.endswith(".loaded")}
        return sorted(name for name in PLANTED if name + ".loaded" in marks)

    def test_the_helper_takes_its_dlls_from_the_system_folder(self):
        control = shutil.copy(os.path.join(FILES, "plain_imports.exe"), self.folder)
        subprocess.run([WINE, control], env=self.s.env(None, self.env), cwd=self.folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if self.loaded() != sorted(PLANTED):
            self.skipTest(f"this Wine loads no planted DLL even when told to prefer files (loaded: {self.loaded()})")
        for name in os.listdir(self.folder):
            if name.endswith(".loaded"):
                os.remove(os.path.join(self.folder, name))

        helper = self.s.start_helper(["--activate-webhelper"], {"TEST_MODE": "1"}, self.env, cwd=self.folder,
                                     helper=shutil.copy(HELPER, self.folder))
        self.assertTrue(wait_until(lambda: answers(PORTS[0]), 60, 0.2), helper.stderr())
        # Each of the two DLLs is needed by now: the listener took the connection
        # (mswsock) and the origin was read as a URL (winhttp).
        self.assertIn(b" 200 OK\r\n", exchange(PORTS[0], REQUEST % b"http://localhost:8080"))
        self.assertIn(b" 403 Forbidden\r\n", exchange(PORTS[0], REQUEST % b"http://elsewhere.example"))
        self.assertEqual(self.loaded(), [])
        self.assertTrue(helper.running(), helper.stderr())


if __name__ == "__main__":
    unittest.main()
