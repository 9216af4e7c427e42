#!/usr/bin/env python3
"""What one delivered event costs the Linux helper under valgrind: the instructions
(callgrind) or the memory pages it touches between system calls (lackey).

  run TOOL HELPER FRAMES OUT the helper under TOOL (callgrind or lackey) through FRAMES
                             frames, each delivered to two pages: the pages' polls are
                             parked first, then the game writes the frame, so every
                             poll waits and is answered by it, as in the cost benchmark.
                             The game's end then ends the helper, and the tool writes OUT.
  report FEW MANY EVENTS TOP the difference of two callgrind runs' counts (so start-up
                             and shutdown fall out) per delivered event, and the TOP
                             functions by their own instructions per delivered event.
  pages LOG                  from a lackey run: the distinct 4 KiB pages touched between
                             one system call and the next, summed per delivered event,
                             code and data apart, over the deliveries of the middle.

Run it through instructions.sh or pages.sh.
"""
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "endtoend"))
from endtoend_bench import bench_world, frame, poll, start_helper, stop_started, wait_until  # noqa: E402

QUEUES = ("page-a", "page-b")


RUNNERS = {
    "callgrind": lambda out: ("valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"),
    # Every access and every system call, in the order they happened, into one log.
    "lackey": lambda out: ("valgrind", "--tool=lackey", "--trace-mem=yes", "--trace-syscalls=yes", f"--log-file={out}"),
}


def run(tool, helper_exe, frames, out):
    work, env = bench_world("tovel-valgrind-")
    started, helper = [], None
    try:
        stand_in = os.path.join(work, "tovel3.exe")  # the process named like the game
        shutil.copy("/bin/sleep", stand_in)
        started.append(subprocess.Popen([stand_in, "3600"]))
        env["LD_PRELOAD"] = os.environ["PIDFD_STAND_IN"]
        helper, game, err_path = start_helper(
            helper_exe, os.path.dirname(helper_exe), env, work, started,
            runner=RUNNERS[tool](out), patience=60)
        log = lambda: open(err_path, "rb").read().decode("utf-8", "replace")  # noqa: E731
        if not wait_until(lambda: "Posting event StateChanged\n" in log(), 60):
            sys.exit("the game link did not take the game; helper said:\n" + log())
        for q in QUEUES:  # the first poll of a name creates its queue
            poll(q)
        replies = []
        for n in range(1, frames + 1):
            pages = [threading.Thread(target=lambda q=q: replies.append(poll(q))) for q in QUEUES]
            for p in pages:
                p.start()
            time.sleep(0.03)  # both polls parked
            game.sendall(frame("Cost", f"{n} {time.monotonic_ns()}"))
            for p in pages:
                p.join()
        game.close()
        helper.wait(120)
        delivered = sum(1 for r in replies if r != b"null")
        if delivered != 2 * frames or helper.returncode != 0:
            sys.exit(f"{delivered} of {2 * frames} events delivered, helper ended with {helper.returncode}:\n" + log())
    finally:
        stop_started(started, work, helper)


def own_counts(path):
    """Instructions of each function of a callgrind output, its own (callees not counted)."""
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--tree=none", "--auto=no", "--inclusive=no", path],
                         capture_output=True, text=True, check=True).stdout
    counts, total = {}, None
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)", line)
        if not m:
            continue
        n = int(m.group(1).replace(",", ""))
        if "PROGRAM TOTALS" in m.group(2):
            total = n
            continue
        name = re.sub(r"\s*\[[^\]]*\]$", "", m.group(2))
        name = name.split(":", 1)[1] if ":" in name.split("(")[0] else name
        counts[name] = counts.get(name, 0) + n
    return total, counts


def report(few, many, events, top):
    (total_few, counts_few), (total_many, counts_many) = own_counts(few), own_counts(many)
    print(f"{(total_many - total_few) / events:.0f} instructions per delivered event")
    rows = sorted(((counts_many.get(k, 0) - counts_few.get(k, 0)) / events, k) for k in set(counts_few) | set(counts_many))
    for per_event, name in reversed(rows[-top:] if top else []):
        print(f"  {per_event:7.0f}  {name[:150]}")


# x86-64 system call numbers: a reply's send, and the clock read that the vDSO answers
# outside valgrind (no kernel entry, so no boundary).
SENDS = {"44", "46"}  # sendto, sendmsg
CLOCK_GETTIME = "228"
SYSCALL = re.compile(r"^SYSCALL\[\d+,\d+\]\((\d+)\)")


def pages(log, skip=5):
    """Each kernel entry empties the TLB on a processor without PCID under page-table
    isolation, so every page touched after a call costs a page walk: these are counted.
    The first and last `skip` deliveries are left out (start-up, shutdown)."""
    sends = sum(1 for line in open(log, errors="replace")
                if (m := SYSCALL.match(line)) and m.group(1) in SENDS and "[async] -->" not in line)
    code, data = set(), set()
    counted = {"code": 0, "data": 0, "calls": 0, "deliveries": 0}
    seen = 0
    for line in open(log, errors="replace"):
        if line[0] in "I ":
            kind, _, rest = line.strip().partition(" ")
            if kind in ("I", "L", "S", "M") and rest:
                (code if kind == "I" else data).add(int(rest.strip().split(",")[0], 16) >> 12)
            continue
        m = SYSCALL.match(line)
        if not m or "[async] -->" in line or m.group(1) == CLOCK_GETTIME:
            continue
        if m.group(1) in SENDS:
            seen += 1
        if skip < seen <= sends - skip:
            counted["code"] += len(code)
            counted["data"] += len(data)
            counted["calls"] += 1
            counted["deliveries"] += m.group(1) in SENDS
        code, data = set(), set()
    n = counted["deliveries"]
    if n == 0:
        sys.exit(f"no deliveries in {log}")
    print(f"{(counted['code'] + counted['data']) / n:.0f} pages touched between system calls per delivered event "
          f"(code {counted['code'] / n:.0f}, data {counted['data'] / n:.0f}; "
          f"{counted['calls'] / n:.2f} calls, {n} deliveries)")


if __name__ == "__main__":
    if sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif sys.argv[1] == "pages":
        pages(sys.argv[2])
    else:
        report(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
