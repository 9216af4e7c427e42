"""What one page's input may cost the helper: polls under queue names past the limit
(refused with 400, no queue made), thousands of polls under names of the longest
length accepted, then as many incomplete request heads of nearly the longest length
accepted as the ports admit. The helper's resident memory must stay
within 32 MB of what it was idle, and handshakes must be answered throughout and
after. Runs on every build (Linux, Windows under Wine, and the sanitizer trees, where
only the growth is not judged)."""
import asyncio
import socket
import threading
import time
import unittest

from harness import KIND, ON_WINE, PORTS, BlackBoxTest, resident_kb, wait_until
from loopback import answers, exchange

ORIGIN = "http://localhost"
HANDSHAKE = b'{"app_id": "MARBLE-GAME","helper_version": "1.6.1"}'

NAME_LIMIT = 256          # the longest queue name the helper accepts
HEAD_LIMIT = 8 * 1024     # the longest request head it accepts
POLLS = 4096              # each under a name of its own
# Refused at once: names past the limit, and names that make the head itself too long.
OVER_LIMIT = ((1024, 4000), (256, 60000))  # (polls, bytes of the name)
# Polls in flight on one port: within the port's bound of 256 connections, with room
# left for the handshakes and for a connection whose end the helper has yet to see.
POLLS_AT_ONCE = 254
# Incomplete heads held on each port: every slot of the 256; a full port makes room
# for each handshake by closing its oldest incomplete head.
HEADS_PER_PORT = 256

GROWTH_LIMIT_KB = 32 * 1024
JUDGE_MEMORY = KIND in ("native", "win32", "win64")


def request(path):
    return (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {ORIGIN}\r\n\r\n").encode()


BAD_REQUEST = (b"HTTP/1.0 400 Bad Request\r\nContent-Length: 89\r\nContent-Type: text/html\r\n\r\n"
               b"<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>")


def ok(body):
    return (f"HTTP/1.0 200 OK\r\nContent-Length: {len(body)}\r\nContent-Type: text/plain\r\n"
            f"Access-Control-Allow-Origin: {ORIGIN}\r\n\r\n").encode() + body


def queue_name(number):
    return f"{number:05d}-".ljust(NAME_LIMIT, "n")


def incomplete_head():
    """A head that would be HEAD_LIMIT bytes long, without its closing line end."""
    start = request("/handshake")[:-2] + b"X-Padding: "
    whole = start + b"p" * (HEAD_LIMIT - len(start) - 4) + b"\r\n\r\n"
    assert len(whole) == HEAD_LIMIT
    return whole[:-2]


async def ask(port, data, slots, replies):
    """One request, waiting for its answer; again when the helper closed it unanswered
    (its port was at its bound)."""
    async with slots:
        while True:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            try:
                writer.write(data)
                reply = await asyncio.wait_for(reader.read(), 15)
            finally:
                writer.close()
            if reply:
                replies.append(reply)
                return
            await asyncio.sleep(0.05)


async def ask_everywhere(requests, replies):
    """The requests spread over the four ports, each port's in flight within its bound."""
    slots = {port: asyncio.Semaphore(POLLS_AT_ONCE) for port in PORTS}
    await asyncio.gather(*(ask(PORTS[i % len(PORTS)], data, slots[PORTS[i % len(PORTS)]], replies)
                           for i, data in enumerate(requests)))


class Watch:
    """Samples the helper's memory and shakes hands on every port in turn until stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self.handshakes = []   # seconds each took
        self.failures = []
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=f, daemon=True) for f in (self.sample, self.shake)]

    def sample(self):
        while not self.stop.is_set():
            value = resident_kb(self.pid)
            if value is not None:
                self.samples.append(value)
            time.sleep(0.02)

    def shake(self):
        turn = 0
        while not self.stop.is_set():
            port = PORTS[turn % len(PORTS)]
            turn += 1
            started = time.monotonic()
            try:
                reply = exchange(port, request("/handshake"), 10)
                if reply != ok(HANDSHAKE):
                    self.failures.append((port, reply[:200]))
            except OSError as e:
                self.failures.append((port, e))
            self.handshakes.append(time.monotonic() - started)
            time.sleep(0.05)

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join(30)


class InputBounds(BlackBoxTest):
    def test_long_names_and_incomplete_heads(self):
        helper = self.s.start_helper(["--activate-webhelper"], {"TEST_MODE": "1"})
        self.assertTrue(wait_until(lambda: all(answers(p) for p in PORTS), 60, 0.2), helper.stderr())
        for port in PORTS:
            self.assertEqual(exchange(port, request("/handshake")), ok(HANDSHAKE))
        pid = self.s.helper_pid(helper)
        time.sleep(0.5)
        idle = resident_kb(pid)
        self.assertIsNotNone(idle)

        refused, polled, heads = [], [], []
        with Watch(pid) as watch:
            asyncio.run(ask_everywhere([request("/" + queue_name(n).ljust(size, "o"))
                                        for count, size in OVER_LIMIT for n in range(count)], refused))
            started = time.monotonic()
            asyncio.run(ask_everywhere([request("/" + queue_name(n)) for n in range(POLLS)], polled))
            polls_took = time.monotonic() - started
            for port in PORTS:
                for _ in range(HEADS_PER_PORT):
                    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
                    heads.append(sock)
                    sock.sendall(incomplete_head())
            time.sleep(2)  # the helper reads them; the handshakes go on beside them
            try:
                self.assertTrue(helper.running())
                held_kb = resident_kb(pid)
            finally:
                for sock in heads:
                    sock.close()
        self.assertIsNotNone(held_kb)

        # A name past the limit made no queue; every other poll had its "null", and
        # each name made its queue.
        self.assertEqual(len(refused), sum(count for count, _ in OVER_LIMIT))
        self.assertEqual([r[:100] for r in refused if r != BAD_REQUEST], [])
        self.assertEqual(len(polled), POLLS)
        self.assertEqual([r for r in polled if r != ok(b"null")], [])
        err = helper.stderr()
        self.assertEqual(err.count("WebGetRequestHandler: Polling queue "), POLLS)
        # A handshake was answered on every port meanwhile, and is after.
        self.assertEqual(watch.failures, [])
        self.assertGreater(len(watch.handshakes), len(PORTS))
        self.assertLess(max(watch.handshakes), 5.0)
        for port in PORTS:
            with self.subTest(port=port):
                self.assertTrue(wait_until(lambda: exchange(port, request("/handshake")) == ok(HANDSHAKE), 10, 0.2))

        peak = max(watch.samples + [held_kb])
        if not ON_WINE:
            peak = max(peak, resident_kb(pid, "VmHWM") or 0)
        print(f"\n{KIND}: {POLLS} polls under {NAME_LIMIT}-byte names in {polls_took:.1f} s, "
              f"{len(heads)} incomplete heads of {HEAD_LIMIT - 2} bytes; resident memory {idle} kB idle, "
              f"{held_kb} kB with the heads held, peak {peak} kB; {len(watch.handshakes)} handshakes, "
              f"slowest {max(watch.handshakes) * 1000:.0f} ms")
        if JUDGE_MEMORY:
            self.assertLess(peak - idle, GROWTH_LIMIT_KB)


if __name__ == "__main__":
    unittest.main()
