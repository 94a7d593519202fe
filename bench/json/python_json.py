#!/usr/bin/python3
# Times Python's C-accelerated json on the file bench_json saved:
#   python_json.py [bench_json_10mb.json]
import json, sys, time

path = sys.argv[1] if len(sys.argv) > 1 else "bench_json_10mb.json"
text = open(path, "rb").read().decode()
best_load = best_dump = float("inf")
for _ in range(5):
    t = time.perf_counter(); doc = json.loads(text); best_load = min(best_load, time.perf_counter() - t)
    t = time.perf_counter(); json.dumps(doc, separators=(",", ":")); best_dump = min(best_dump, time.perf_counter() - t)
print(f"{len(text)} bytes: json.loads {best_load * 1000:.1f} ms, json.dumps {best_dump * 1000:.1f} ms")
