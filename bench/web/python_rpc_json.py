#!/usr/bin/python3
# Times Python's json on the texts bench_rpc_json saved, beside its figures:
#   python_rpc_json.py [folder]
# json.loads of the 10 MiB request (and with its parameter Base64-decoded),
# json.dumps of the response to it (from the ready dict, and from the bytes
# with their Base64 encoding), json.loads and json.dumps of the response of
# 1,000 certificate records. Best of 5; CPU time beside wall time, as the
# machine may be shared.
import base64, json, os, sys, time

folder = sys.argv[1] if len(sys.argv) > 1 else "."
request = open(os.path.join(folder, "bench_rpc_request.json"), "rb").read().decode()
response = open(os.path.join(folder, "bench_rpc_response.json"), "rb").read().decode()
compact = {"separators": (",", ":"), "sort_keys": True}


def best(fn, runs=5):
    wall = cpu = float("inf")
    for _ in range(runs):
        t, c = time.perf_counter(), time.process_time()
        fn()
        wall = min(wall, time.perf_counter() - t)
        cpu = min(cpu, time.process_time() - c)
    return f"{wall * 1000:.1f} ms (CPU {cpu * 1000:.1f} ms)"


data = base64.b64decode(json.loads(request)["params"][0])
answer = {"id": 17, "jsonrpc": "2.0", "session_id": "",
          "result": {"error": {"code": 0, "message": "Executed successfully"},
                     "result": base64.b64encode(data).decode()}}
certificates = json.loads(response)


def large_from_bytes():
    a = dict(answer, result={"error": {"code": 0, "message": "Executed successfully"},
                             "result": base64.b64encode(data).decode()})
    json.dumps(a, **compact)


print(f"request {len(request)} bytes: json.loads {best(lambda: json.loads(request))}, "
      f"with b64decode {best(lambda: base64.b64decode(json.loads(request)['params'][0]))}")
print(f"response to it: json.dumps {best(lambda: json.dumps(answer, **compact))}, "
      f"with b64encode {best(large_from_bytes)}")
print(f"certificate response {len(response)} bytes: json.loads {best(lambda: json.loads(response))}, "
      f"json.dumps {best(lambda: json.dumps(certificates, **compact))}")
