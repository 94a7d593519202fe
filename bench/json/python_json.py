#!/usr/bin/python3
# Times Python's C-accelerated json on the file bench_json saved:
#   python_json.py [bench_json_10mb.json]
import json, sys, time

path = sys.argv[1] if len(sys.argv) > 1 else "bench_json_10mb.json"
text = open(path, "rb").read().decode()
# The tree of one run is freed before the next is timed, and the freeing is
# timed on its own; CPU time beside wall time, as the machine may be shared.
best = {"loads": float("inf"), "loads cpu": float("inf"), "free": float("inf"), "dumps": float("inf")}
for _ in range(5):
    t, c = time.perf_counter(), time.process_time()
    doc = json.loads(text)
    best["loads"] = min(best["loads"], time.perf_counter() - t)
    best["loads cpu"] = min(best["loads cpu"], time.process_time() - c)
    t = time.perf_counter(); json.dumps(doc, separators=(",", ":")); best["dumps"] = min(best["dumps"], time.perf_counter() - t)
    t = time.perf_counter(); del doc; best["free"] = min(best["free"], time.perf_counter() - t)
print(f"{len(text)} bytes: json.loads {best['loads'] * 1000:.1f} ms (CPU {best['loads cpu'] * 1000:.1f} ms), "
      f"freeing the tree {best['free'] * 1000:.1f} ms, json.dumps {best['dumps'] * 1000:.1f} ms")
