"""What nobody but the player can do to the helper: serve it the game's pipe, hold its
single-instance lock, or point its lock elsewhere. On Linux the other user is
`nobody`, reached through setpriv (needs root); under Wine, where every program is the
player's, the stranger is a program that is not the game. Each test plays the helper in
active test mode, so it launches nothing and waits for whoever serves the pipe."""
import os
import shutil
import subprocess
import time
import unittest

from harness import BlackBoxTest, GAME, ON_WINE, PORTS, WINE, wait_until
from loopback import answers, exchange

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
LOCK_NAME = "{741BDB7C-B3FC-4B7D-AB3D-3EF5CF1032CC}.lock"
TARGETED_END = "Game name: TOVEL3\n"
FORGED = b"forged"
# Long enough for a link that retries every 100 ms to have found a squatter many times.
LOOK_S = 3


def poll(queue):
    """A page's poll of its queue; the reply's body."""
    raw = exchange(PORTS[0], (f"GET /poll/{queue} HTTP/1.0\r\nHost: 127.0.0.1:{PORTS[0]}\r\n"
                              "Origin: http://localhost\r\n\r\n").encode())
    return raw.partition(b"\r\n\r\n")[2]


def can_switch_user():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


class Strangers(BlackBoxTest):
    def setUp(self):
        super().setUp()
        # Where both users may write: the squatter's script and record.
        self.shared = os.path.join(self.s.dir, "shared")
        os.mkdir(self.shared)
        os.chmod(self.s.dir, 0o755)
        os.chmod(self.shared, 0o1777)

    def helper_env(self, runtime_dir):
        env = self.s.env({"TEST_MODE": "1"})
        env.pop("XDG_RUNTIME_DIR")
        if runtime_dir:
            env["XDG_RUNTIME_DIR"] = runtime_dir
        return env

    def start_helper(self, runtime_dir=None):
        h = self.s.start_helper(["--activate-webhelper"], env=self.helper_env(runtime_dir))
        self.assertTrue(h.wait_for(TARGETED_END), h.stderr())
        # Its listeners come up a moment later (slower under the sanitizers).
        self.assertTrue(wait_until(lambda: answers(PORTS[0]), 30), h.stderr())
        return h

    def squatter_env(self, runtime_dir):
        """A game of the stranger's that serves the pipe and sends a forged event."""
        script = os.path.join(self.shared, "forge.txt")
        with open(script, "w") as f:
            f.write("wait-client\nframe MatchEnded forged\nsleep 100000\n")
        os.chmod(script, 0o644)
        record = os.path.join(self.shared, "squatter.jsonl")
        env = self.helper_env(runtime_dir)
        env.update(TOVEL3_DEMO_SCRIPT=script, TOVEL3_DEMO_RECORD=record)
        return env, record

    def assertNeverServedBy(self, helper, squatter, record):
        self.assertTrue(wait_until(lambda: os.path.exists(record) and b"listening" in open(record, "rb").read(), 15),
                        "the squatter never served the pipe")
        bodies = []
        deadline = time.monotonic() + LOOK_S
        while time.monotonic() < deadline:
            bodies.append(poll("page"))
        self.assertTrue(squatter.running())
        self.assertFalse(any(FORGED in b for b in bodies), bodies)
        err = helper.stderr()
        self.assertNotIn("Connected to pipe", err)
        self.assertNotIn("MatchEnded", err)
        self.assertTrue(helper.running(), err)

    @unittest.skipIf(ON_WINE or not can_switch_user(), "another user of this Linux machine, as root")
    def test_another_users_socket_never_reaches_a_page(self):
        # The shared temporary folder (no session folder), and a session folder that
        # others may write to: the squatter gets there first either way.
        for case in ("no session folder", "a session folder others may write"):
            with self.subTest(case):
                runtime_dir = None
                if case != "no session folder":
                    runtime_dir = os.path.join(self.shared, "runtime-" + str(len(case)))
                    os.mkdir(runtime_dir)
                    os.chmod(runtime_dir, 0o1777)
                env, record = self.squatter_env(runtime_dir)
                helper = self.start_helper(runtime_dir)
                squatter = None
                try:
                    self.assertEqual(poll("page"), b"null")  # the page's queue exists from here on
                    squatter = self.s.start_program(NOBODY + [GAME], env)
                    self.assertNeverServedBy(helper, squatter, record)
                finally:  # the next case's helper needs the ports
                    helper.kill()
                    if squatter:
                        squatter.kill()
                    if os.path.exists(record):
                        os.unlink(record)

    @unittest.skipIf(ON_WINE or not can_switch_user(), "another user of this Linux machine, as root")
    def test_another_users_lock_does_not_stop_the_helper(self):
        lock = os.path.join("/tmp", LOCK_NAME)
        self.addCleanup(lambda: os.path.lexists(lock) and os.unlink(lock))
        holder = self.s.start_program(
            NOBODY + ["python3", "-c",
                      "import fcntl, os, sys, time\n"
                      f"fd = os.open({lock!r}, os.O_RDWR | os.O_CREAT, 0o600)\n"
                      "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                      "time.sleep(600)\n"], self.helper_env(None))
        self.assertTrue(wait_until(lambda: os.path.exists(lock), 10))
        helper = self.start_helper()
        time.sleep(6)  # longer than the guard's wait
        self.assertTrue(helper.running(), helper.stderr())
        self.assertNotIn("mutex", helper.stderr())
        self.assertTrue(holder.running())

    @unittest.skipIf(ON_WINE or not can_switch_user(), "another user of this Linux machine, as root")
    def test_a_link_at_the_locks_place_is_not_followed(self):
        lock = os.path.join("/tmp", LOCK_NAME)
        pointed = os.path.join("/tmp", "tovel-pointed-at")
        self.addCleanup(lambda: os.path.lexists(lock) and os.unlink(lock))
        self.addCleanup(lambda: os.path.lexists(pointed) and os.unlink(pointed))
        subprocess.run(NOBODY + ["ln", "-s", pointed, lock], check=True)
        helper = self.start_helper()
        time.sleep(1)  # the guard is taken right after the start-up lines
        self.assertFalse(os.path.lexists(pointed), "the helper made a file where the link points")
        self.assertTrue(helper.running(), helper.stderr())
        self.assertNotIn("mutex", helper.stderr())

    @unittest.skipUnless(ON_WINE, "a Windows build")
    def test_a_pipe_served_by_another_program_never_reaches_a_page(self):
        # The squatter is the demo game under another name; a game of the right name
        # runs beside it (on a pipe of its own), as any program called so could.
        squatter_exe = os.path.join(self.s.dir, "squatter.exe")
        shutil.copy(GAME, squatter_exe)
        env, record = self.squatter_env(None)
        decoy_script = os.path.join(self.shared, "decoy.txt")
        with open(decoy_script, "w") as f:
            f.write("sleep 100000\n")
        decoy_record = os.path.join(self.shared, "decoy.jsonl")
        decoy = self.s.start_program(
            [WINE, GAME], dict(env, TOVEL3_DEMO_PIPE="tovel_decoy", TOVEL3_DEMO_SCRIPT=decoy_script,
                               TOVEL3_DEMO_RECORD=decoy_record))
        self.assertTrue(wait_until(lambda: os.path.exists(decoy_record), 30), "the decoy never started")
        helper = self.start_helper()
        self.assertEqual(poll("page"), b"null")
        squatter = self.s.start_program([WINE, squatter_exe], env)
        self.assertNeverServedBy(helper, squatter, record)
        self.assertTrue(decoy.running())


if __name__ == "__main__":
    unittest.main()
