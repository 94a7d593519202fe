// The CBOR codec against Debian's python3-cbor2, in one python process for
// the whole table: every encoding made here decodes there to the same
// values (integer keys where a member is named by an integer), cbor2's
// encodings of those values are byte for byte the same and decode here
// back to the JSON text, and what cbor2 writes outside the codec's subset
// is refused here.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "JSON.h"
#include "RefHolder.h"
#include "VectorFile.h"
#include "TempFolder.h"
#include "documents/CBOR.h"

namespace {

using ov::RefHolder;
using Bytes = std::vector<uint8_t>;

std::string Written(IJSONValue* v) {
  RefHolder<IJSONMemoryBuffer> text;
  if (!JSONWrite(v, text.out(), FALSE)) return "no text";
  return std::string(reinterpret_cast<const char*>(text->GetData()), (size_t)text->GetSize());
}

// JSON numbers are read as doubles: the table's integers are those a double
// holds exactly.
//
// The peer: reads "<hex> <json>" lines, answers "ok <its own encoding>" or
// "bad <why>" for each, then "refuse <hex>" for values outside the subset.
const char kPythonPeer[] = R"PY(
import json, re, sys, cbor2

def key(k):
    if re.fullmatch(r'-?(0|[1-9][0-9]*)', k) and k != '-0':
        n = int(k)
        if -2**64 <= n < 2**64:
            return n
    return k

def claims(v):
    if isinstance(v, float) and v.is_integer():
        return int(v)
    if isinstance(v, dict):
        return {key(k): claims(x) for k, x in v.items()}
    if isinstance(v, list):
        return [claims(x) for x in v]
    return v

def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b

for line in open(sys.argv[1], encoding='utf-8'):
    ours, text = line.rstrip('\n').split(' ', 1)
    want = claims(json.loads(text))
    got = cbor2.loads(bytes.fromhex(ours))
    print(('ok ' + cbor2.dumps(want).hex()) if same(got, want) else 'bad %r' % (got,))

for v in [1.5, [0.0], b'\x01', {b'k': 1}, cbor2.CBORTag(1, 0), cbor2.undefined, {1: {2: 3.25}},
          cbor2.CBORSimpleValue(16), [1, 2, [3, b'']], 'a\x00b', {None: 1}]:
    print('refuse ' + cbor2.dumps(v).hex())
)PY";

TEST(CBORPython, EncodingsAgreeBothWays) {
  const std::vector<std::string> values = {
      "0", "1", "23", "24", "255", "256", "65535", "65536", "4294967295", "4294967296", "9007199254740992",
      "1e18", "1e19", "-1", "-24", "-25", "-256", "-257", "-65537", "-4294967297", "-9007199254740992", "-1e19",
      "-18446744073709551616", "null", "true", "false",
      "\"\"", "\"a\"", "\"" + std::string(23, 'x') + "\"", "\"" + std::string(24, 'y') + "\"",
      "\"" + std::string(300, 'z') + "\"", "\"\\n\\\"\\\\ \\u00e9\\u20ac\\ud83d\\ude00\"",
      "\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd1\x96\xd1\x82\"", "[]", "{}", "[true,1,false,0,null]",
      "[[[[[1]]]],[],{}]", "{\"1\":-7}", "{\"4\":\"abc\"}", "{\"x1\":1,\"1x\":2}",
      "{\"1\":\"issuer\",\"2\":\"subject\",\"4\":1700000000,\"6\":1690000000,\"7\":\"abc\",\"-260\":{\"1\":[1,2]}}",
      "{\"-\":1,\"-0\":2,\"007\":3,\"0\":4,\"+5\":5,\" 6\":6}", "{\"18446744073709551615\":1,\"18446744073709551616\":2}",
      "{\"-18446744073709551616\":1,\"-18446744073709551617\":2}", "{\"b\":{\"a\":[{\"c\":null}]}}",
      "[1" + std::string(199, '0') + "]",
  };
  ovtest::TempFolder dir("cbor_python_");
  std::string cases;
  std::vector<std::string> texts;
  for (const std::string& json : values) {
    RefHolder<IJSONValue> v;
    ASSERT_TRUE(JSONParse(json.data(), json.size(), v.out())) << json;
    RefHolder<IJSONMemoryBuffer> cbor;
    if (!CBOREncode(v.get(), cbor.out())) {
      // Only the long digit run above is no 64-bit integer.
      EXPECT_EQ(json[0], '[') << json;
      continue;
    }
    cases += ovtest::ToLowerHex(cbor->GetData(), (size_t)cbor->GetSize()) + " " + json + "\n";
    texts.push_back(Written(v.get()));
  }
  dir.Write("cases.txt", Bytes(cases.begin(), cases.end()));
  dir.Write("peer.py", Bytes(kPythonPeer, kPythonPeer + sizeof kPythonPeer - 1));
  ovtest::ShellResult r = ovtest::RunShell("cd " + dir.Dir() + " && /usr/bin/python3 peer.py cases.txt 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;

  std::istringstream lines(r.output);
  std::string line;
  size_t i = 0, refused = 0;
  std::istringstream ours(cases);
  while (std::getline(lines, line)) {
    if (line.rfind("refuse ", 0) == 0) {
      const Bytes b = ovtest::FromHex(line.substr(7));
      RefHolder<IJSONValue> v;
      EXPECT_FALSE(CBORDecodeValue(b.data(), b.size(), v.out(), nullptr)) << line;
      ++refused;
      continue;
    }
    ASSERT_LT(i, texts.size()) << line;
    std::string mine;
    std::getline(ours, mine);
    mine = mine.substr(0, mine.find(' '));
    ASSERT_EQ(line.rfind("ok ", 0), 0u) << mine << ": " << line;
    const std::string theirs = line.substr(3);
    EXPECT_EQ(theirs, mine) << texts[i];
    const Bytes b = ovtest::FromHex(theirs);
    RefHolder<IJSONValue> v;
    size_t n = 0;
    ASSERT_TRUE(CBORDecodeValue(b.data(), b.size(), v.out(), &n)) << theirs;
    EXPECT_EQ(n, b.size());
    EXPECT_EQ(Written(v.get()), texts[i]);
    ++i;
  }
  EXPECT_EQ(i, texts.size());
  EXPECT_EQ(refused, 11u);
}

}  // namespace
