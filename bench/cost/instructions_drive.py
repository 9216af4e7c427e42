#!/usr/bin/env python3
"""The instructions one delivered event costs the Linux helper, counted by callgrind.

  run HELPER FRAMES OUT      the helper under callgrind through FRAMES frames, each
                             delivered to two pages: the pages' polls are parked first,
                             then the game writes the frame, so every poll waits and is
                             answered by it, as in the cost benchmark. The game's end
                             then ends the helper, and callgrind writes OUT.
  report FEW MANY EVENTS TOP the difference of two such runs' counts (so start-up and
                             shutdown fall out) per delivered event, and the TOP
                             functions by their own instructions per delivered event.

Run it through instructions.sh.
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


def run(helper_exe, frames, out):
    work, env = bench_world("tovel-instructions-")
    started, helper = [], None
    try:
        stand_in = os.path.join(work, "tovel3.exe")  # the process named like the game
        shutil.copy("/bin/sleep", stand_in)
        started.append(subprocess.Popen([stand_in, "3600"]))
        env["LD_PRELOAD"] = os.environ["PIDFD_STAND_IN"]
        helper, game, err_path = start_helper(
            helper_exe, os.path.dirname(helper_exe), env, work, started,
            runner=("valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"), patience=60)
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


if __name__ == "__main__":
    if sys.argv[1] == "run":
        run(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        report(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
