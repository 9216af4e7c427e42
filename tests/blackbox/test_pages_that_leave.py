"""Pages that leave their waiting poll a moment before the event comes: a page that
closes, one that resets, and one that only shuts its sending side and keeps reading.
No event may go to a page that left, whatever the kernel's timing: here the loopback of
the test's own namespace hands its packets to another CPU (receive packet steering), so
a reset comes back later than the reply's first bytes leave. Each event is written only
once the helper's end of the page's connection has heard the page leave, and some tens
of milliseconds later, so a round does not depend on how promptly this test runs. Runs
on both builds."""
import os
import signal
import socket
import struct
import subprocess
import time
import unittest

from harness import ON_WINE, PORTS, Session, wait_until
from loopback import read_to_end

ORIGIN = "http://localhost:8080"
LEAVE_S = 0.05  # how long before an event the page has left
ROUNDS = 15     # of each way of leaving


def request(path):
    return f"GET {path} HTTP/1.0\r\nOrigin: {ORIGIN}\r\n\r\n".encode()


def ok(body):
    return (f"HTTP/1.0 200 OK\r\nContent-Length: {len(body)}\r\nContent-Type: text/plain\r\n"
            f"Access-Control-Allow-Origin: {ORIGIN}\r\n\r\n").encode() + body


def tick(n):
    return ok(b"MARBLE-GAME\tTick\t%d" % n + b"\t" * 8)


def steer_loopback():
    """Receive packet steering over both CPUs for this namespace's loopback: sysfs is
    mounted again in the test's mount namespace, so that it shows this network
    namespace's devices. False where that cannot be done (not root)."""
    try:
        subprocess.run(["mount", "-t", "sysfs", "sysfs", "/sys"], check=True, capture_output=True)
        with open("/sys/class/net/lo/queues/rx-0/rps_cpus", "w") as f:
            f.write("%x" % ((1 << max(2, os.cpu_count() or 2)) - 1))
        return True
    except (OSError, subprocess.CalledProcessError):
        return False


class PagesThatLeave(unittest.TestCase):
    def setUp(self):
        self.steered = steer_loopback()
        self.s = Session()
        self.addCleanup(self.s.close)
        self.helper = self.s.start_helper(["--activate-webhelper"], {"TEST_MODE": "1"})
        self.assertTrue(wait_until(lambda: self.answers(), 60, 0.2), self.helper.stderr())

    def answers(self):
        try:
            with socket.create_connection(("127.0.0.1", PORTS[0]), timeout=1):
                return True
        except OSError:
            return False

    def polls(self):
        return self.helper.stderr().count("WebGetRequestHandler: Polling queue q\n")

    def posted(self, n, timeout=15):
        """Waits, closely, until the helper has posted Tick n."""
        line = f"GenericGantryCommand::execute: Tick {n}\n"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if line in self.helper.stderr():
                return
            time.sleep(0.003)
        self.fail(f"Tick {n} never came:\n{self.helper.stderr()[-2000:]}")

    def park(self):
        """A poll of the empty queue, once the helper has taken it."""
        seen = self.polls()
        sock = socket.create_connection(("127.0.0.1", PORTS[0]), timeout=10)
        sock.sendall(request("/q"))
        self.assertTrue(wait_until(lambda: self.polls() > seen, 15, 0.003), "the poll was not taken")
        return sock

    def heard_leave(self, page_port):
        """True once the helper's end of the connection from page_port is no longer
        established: the page's end of input or its reset has reached it."""
        out = subprocess.run(["ss", "-Htn", "state", "established",
                              f"( sport = :{PORTS[0]} and dport = :{page_port} )"],
                             check=True, capture_output=True, text=True).stdout
        return out.strip() == ""

    def start_ticking_game(self, rounds, first=""):
        """The demo game, writing Tick n each time the test lets it (`go`), after
        `first`; the page's queue exists before the first tick."""
        self.go = os.path.join(self.s.dir, "go")
        script = os.path.join(self.s.dir, "script.txt")
        with open(script, "w") as f:
            f.write("wait-client\n" + first)
            for n in range(1, rounds + 1):
                f.write(f"wait-file {self.go}\nframe Tick {n}\n")
            f.write("sleep 60000\n")
        with socket.create_connection(("127.0.0.1", PORTS[0]), timeout=10) as sock:
            sock.sendall(request("/q"))
        self.s.start_game(extra_env={"TOVEL3_DEMO_SCRIPT": script})

    def next_tick(self, n):
        open(self.go, "w").close()
        self.posted(n)

    @staticmethod
    def leave(page, way):
        if way == "reset":
            page.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            page.close()
        elif way == "close":
            page.close()
        else:
            page.shutdown(socket.SHUT_WR)

    def who_got(self, n, way, page):
        """Where Tick n went: to the half-closed page itself, or to the next poll. The
        (n, way, what came instead) when it did not reach the page that stays."""
        if way == "half-close":
            got = read_to_end(page)
            page.close()
            if got == tick(n):
                return None
            # Under Wine an end of input cannot be told from a page that left: that
            # page gets nothing, and the event waits for the next poll.
            if not (ON_WINE and got == b""):
                return (n, way, got)
        got = self.poll_once()
        return None if got == tick(n) else (n, way, got)

    def test_no_event_goes_to_a_page_that_left(self):
        ways = ["close", "reset", "half-close"] * ROUNDS
        self.start_ticking_game(len(ways), first="sleep 1500\nframe Tick 0\n")
        ready = ok(b"MARBLE-GAME\tStateChanged\tREADY" + b"\t" * 8)
        for _ in range(5):
            got = self.poll_once()
            if got == tick(0):
                break
            self.assertIn(got, (ready, ok(b"null")))

        lost = []
        for n, way in enumerate(ways, start=1):
            with self.subTest(tick=n, way=way):
                page = self.park()
                page_port = page.getsockname()[1]
                self.leave(page, way)
                self.assertTrue(wait_until(lambda: self.heard_leave(page_port), 15, 0.005),
                                "the helper's end never heard the page leave")
                time.sleep(LEAVE_S)
                self.next_tick(n)
                lost.append(self.who_got(n, way, page))
        self.assertEqual([x for x in lost if x], [], f"steering {'on' if self.steered else 'off'}")

    def test_a_waiting_event_goes_only_to_the_page_that_stays(self):
        """Events already wait when a page polls, and the helper is held up (stopped, as
        a busy machine does) while that page sends its poll and leaves: the poll's whole
        story is in the socket when the helper reads it. The page that stays gets every
        event, once and in order."""
        ways = ["close", "reset", "half-close"] * (ROUNDS // 3)
        self.start_ticking_game(len(ways))
        ready = ok(b"MARBLE-GAME\tStateChanged\tREADY" + b"\t" * 8)
        self.assertTrue(wait_until(lambda: self.poll_once() == ready, 30, 0.1), "the game never came")

        lost = []
        for n, way in enumerate(ways, start=1):
            with self.subTest(tick=n, way=way):
                self.next_tick(n)
                self.helper.send_signal(signal.SIGSTOP)
                self.assertTrue(wait_until(lambda: self.stopped(), 10, 0.002))
                try:
                    page = socket.create_connection(("127.0.0.1", PORTS[0]), timeout=10)
                    page.sendall(request("/q"))
                    self.leave(page, way)
                    time.sleep(LEAVE_S)
                finally:
                    self.helper.send_signal(signal.SIGCONT)
                lost.append(self.who_got(n, way, page))
        self.assertEqual([x for x in lost if x], [])

    def stopped(self):
        with open(f"/proc/{self.helper.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"

    def poll_once(self):
        with socket.create_connection(("127.0.0.1", PORTS[0]), timeout=10) as sock:
            sock.sendall(request("/q"))
            return read_to_end(sock)


if __name__ == "__main__":
    unittest.main()
