// The JSON-RPC 2.0 member rules every response of the web service keeps,
// checked by python3's json on a text of one response a line.
#ifndef OV_TESTS_SUPPORT_RPCRESPONSECHECKER_H
#define OV_TESTS_SUPPORT_RPCRESPONSECHECKER_H

#include <string>

#include "TempFolder.h"

namespace ovtest {

// CheckRPCResponses: the checker's status (0 when every line keeps the
// rules) and its output, which ends "valid N" for N lines read.
inline ShellResult CheckRPCResponses(const std::string& responses) {
  const char* script =
      "import json, sys\n"
      "ok = 0\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    r = json.loads(line)\n"
      "    assert isinstance(r, dict), line\n"
      "    assert set(r) <= {'jsonrpc', 'id', 'result', 'error', 'session_id'}, line\n"
      "    assert r['jsonrpc'] == '2.0', line\n"
      "    assert 'id' in r and (r['id'] is None or type(r['id']) is int), line\n"
      "    assert ('result' in r) != ('error' in r), line\n"
      "    if 'error' in r:\n"
      "        e = r['error']\n"
      "        assert set(e) == {'code', 'message'} and type(e['code']) is int and e['code'] < 0, line\n"
      "        assert isinstance(e['message'], str) and e['message'], line\n"
      "    else:\n"
      "        a = r['result']\n"
      "        assert set(a) == {'result', 'error'}, line\n"
      "        assert type(a['error']['code']) is int and a['error']['code'] >= 0, line\n"
      "        assert isinstance(a['error']['message'], str), line\n"
      "    if 'session_id' in r:\n"
      "        assert isinstance(r['session_id'], str) and len(r['session_id']) in (0, 32), line\n"
      "    ok += 1\n"
      "print('valid', ok)\n";
  return RunPython(script, responses);
}

}  // namespace ovtest

#endif
