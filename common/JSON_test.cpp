/*
 * Checks the JSON parser, writer and value types by what they return through their interfaces. A
 * test parses a text with JSONParse or builds values with the Create functions, then reads them
 * back through the getters or writes them with JSONWrite and compares. References that the calls
 * hand out are held in Ref. The table test also has a second reader judge the output: it writes
 * hex rows and a script into a temporary folder and runs /usr/bin/python3 on them, so that program
 * must be present.
 */
#include "JSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"

namespace {

// Releases at scope end.
template <class T>
struct Ref {
  // Null until an out parameter fills it. Copying a Ref would release one reference twice, so
  // helpers are handed the bare pointer, as in Write(v.p).
  T* p = nullptr;
  ~Ref() {
    if (p)
      p->Release();
  }
  // Gives the address of the bare pointer and does not release what it holds. Use a Ref for one
  // out parameter only; a second would lose the first reference.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// Builds the result from pointer and size, because FALSE asks for no terminating zero. "<fail>"
// cannot be mistaken for output, since no JSON text starts with '<'.
std::string Write(IJSONValue* v) {
  Ref<IJSONMemoryBuffer> b;
  if (!JSONWrite(v, &b, FALSE))
    return "<fail>";
  return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
}

// Two digits a byte, high half first: "{}" becomes "7b7d". Blanks and line ends inside a text
// therefore cannot break the rows file, which the script splits at white space. The unsigned char
// keeps bytes from 0x80 up from giving a negative index.
std::string Hex(const std::string& s) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

struct Row {
  std::string text;
  bool accept;
  bool python;  // Python's json reads it too (the cross-check)
};

std::vector<Row> Table() {
  // The row with a zero byte gives its length, as a plain literal would end there; it is accepted
  // although "1 x" is not. "1e400" stays out of the cross-check because it parses to infinity,
  // which the writer refuses. The nested rows sit exactly at the depth limit and one past it.
  std::vector<Row> rows = {
      {" {\"a\" : 1} ", true, true},
      {"{\"a\":1,}", false, false},
      {"[1,2,]", false, false},
      {"{}", true, true},
      {"[]", true, true},
      {"TRUE", true, false},
      {"False", true, false},
      {"nUlL", true, false},
      {"truex", false, false},
      {"+1", false, false},
      {"-", false, false},
      {"01", false, false},
      {"1.", false, false},
      {".5", false, false},
      {"-.5", true, false},
      {"0.1", true, true},
      {"1e2", true, true},
      {"1e", false, false},
      {"1e+", false, false},
      {"-12.5e-3", true, true},
      {"\"\\ud83d\\ude00\"", true, true},
      {"\"\\udc00\"", false, false},
      {"\"\\ud83d\"", false, false},
      {"\"\\ud83dx\"", false, false},
      {"\"\\u00e9\\n\\/\\\"\"", true, true},
      {"\"a\\qb\"", false, false},
      {"\"abc", false, false},
      {"[1 2]", false, false},
      {"{\"a\" 1}", false, false},
      {"{1:2}", false, false},
      {"1 x", false, false},
      {std::string("1\0xx", 4), true, false},
      {"[1,\"x\",null,true,{\"k\":[2.5,-3e-2]},{\"\\u0001\":\"a\\u001fb\"}]", true, true},
      {"1e400", true, false},
      {"   ", false, false},
      {std::string(kJSONMaxDepth, '[') + std::string(kJSONMaxDepth, ']'), true, true},
      {std::string(kJSONMaxDepth + 1, '[') + std::string(kJSONMaxDepth + 1, ']'), false, false},
      {std::string(100000, '['), false, false},
  };
  return rows;
}

TEST(JSONParse, AcceptRejectTableAgreesWithPython) {
  ovtest::TempFolder dir;
  std::string lines;
  for (const Row& row : Table()) {
    Ref<IJSONValue> v;
    BOOL ok = JSONParse(row.text.data(), row.text.size(), &v);
    // One row is 100000 characters long, so the failure message shows only the first 40.
    EXPECT_EQ(ok != FALSE, row.accept) << row.text.substr(0, 40);
    if (ok && row.python)
      lines += Hex(row.text) + " " + Hex(Write(v.p)) + "\n";
  }
  dir.Write("rows.txt", std::vector<uint8_t>(lines.begin(), lines.end()));
  // Compares decoded values, not texts, so differences in spacing or in the spelling of escapes do
  // not count.
  const char* script =
      "import json,sys\n"
      "bad=0\n"
      "for line in open(sys.argv[1]):\n"
      "  src,out=[bytes.fromhex(x).decode() for x in line.split()]\n"
      "  if json.loads(src)!=json.loads(out): bad+=1; print(src, out)\n"
      "print('rows-ok' if bad==0 else 'rows-bad')\n";
  dir.Write("check.py", std::vector<uint8_t>(script, script + strlen(script)));
  auto r = ovtest::RunShell("/usr/bin/python3 " + dir.Path("check.py") + " " + dir.Path("rows.txt"));
  EXPECT_EQ(r.status, 0);
  // The exit status alone is not enough: a mismatch is only printed and the script still ends with
  // 0.
  EXPECT_NE(r.output.find("rows-ok"), std::string::npos) << r.output;
}

TEST(JSONParse, NumbersFollowTheStepwiseArithmetic) {
  struct {
    const char* text;
    double value;
  } rows[] = {{"0.1", 1 * 0.1}, {"1e2", 100}, {"-.5", -0.5}, {"-x", 0}, {"1e-400", 0}, {"123", 123}};
  // "-x" is a marker, replaced below by "[-]". A lone minus is read as 0 inside an array, while
  // the table above expects "-" by itself to be refused.
  for (auto& row : rows) {
    Ref<IJSONValue> v;
    std::string t = std::string("[") + row.text + "]";
    if (std::string(row.text) == "-x")
      t = "[-]";
    ASSERT_TRUE(JSONParse(t.data(), t.size(), &v)) << t;
    Ref<IJSONArray> a;
    ASSERT_TRUE(v->GetArray(&a));
    // No row expects -1, so a getter that succeeds without storing a number is noticed.
    double d = -1;
    ASSERT_TRUE(a->GetNumber(0, &d));
    EXPECT_EQ(d, row.value) << row.text;
  }
  // A huge exponent costs no time: the steps stop once the value is infinite.
  std::string big = "1e999999999999";
  Ref<IJSONValue> v;
  ASSERT_TRUE(JSONParse(big.data(), big.size(), &v));
  double d = 0;
  v->GetNumber(&d);
  EXPECT_TRUE(std::isinf(d));
}

TEST(JSONParse, StringsDecodeEscapesAndRecordSpans) {
  std::string text = " {\"k\" : \"\\ud83d\\ude00\", \"z\":\"a\\u0000b\"}  ";
  Ref<IJSONValue> v;
  ASSERT_TRUE(JSONParse(text.data(), text.size(), &v));
  const char* raw = nullptr;
  size_t cch = 0;
  ASSERT_TRUE(v->GetRawText(&raw, &cch));
  // The span leaves out the blanks around the document: one before and two after, hence the size
  // less 3.
  EXPECT_EQ(std::string(raw, cch), text.substr(1, text.size() - 3));
  Ref<IJSONObject> o;
  ASSERT_TRUE(v->GetObject(&o));
  Ref<IJSONString> s;
  ASSERT_TRUE(o->GetString("k", &s));
  // The surrogate pair D83D DE00 is one character, U+1F600, which takes four bytes in UTF-8.
  EXPECT_STREQ(s->GetText(), "\xF0\x9F\x98\x80");
  ASSERT_TRUE(s->GetRawText(&raw, &cch));
  EXPECT_EQ(std::string(raw, cch), "\"\\ud83d\\ude00\"");
  Ref<IJSONString> z;
  ASSERT_TRUE(o->GetString("z", &z));
  // The escaped zero ends the string: of a, zero, b only the "a" counts.
  EXPECT_EQ(z->GetLength(), 1u);
}

TEST(JSONWrite, EscapesNamesControlsAndOutsideASCII) {
  Ref<IJSONObject> o;
  ASSERT_TRUE(JSONObject::Create(&o));
  o->SetText("b", "\xC3\xA9/\"");
  o->SetNumber("a\"\x01", 100);
  Ref<IJSONValue> v;
  ASSERT_TRUE(JSONValue::CreateObject(o.p, &v));
  std::string out = Write(v.p);
  // Member order is the table's (b before a here), not sorted.
  EXPECT_EQ(out, "{\"b\":\"\\u00E9\\/\\\"\",\"a\\\"\\u0001\":100}");

  // The last number has no exact double and rounds to 2^64, 18446744073709551616. The expected
  // text shows it cut to sixteen significant digits.
  struct {
    double d;
    const char* text;
  } numbers[] = {{100, "100"}, {0.5, "0.5"}, {1e300, "1e+300"}, {18446744073709551615.0, "1.844674407370955e+19"}};
  for (auto& n : numbers) {
    Ref<IJSONValue> x;
    JSONValue::CreateNumber(n.d, &x);
    EXPECT_EQ(Write(x.p), n.text);
  }
  Ref<IJSONValue> s;
  // 0x7F is still ASCII and goes out as it is; the tab takes its short escape, and the four-byte
  // character becomes a surrogate pair.
  JSONValue::CreateText("\xF0\x9F\x98\x80\x7F\t", &s);
  EXPECT_EQ(Write(s.p), "\"\\uD83D\\uDE00\x7F\\t\"");
  // In order: an overlong form of zero, an encoded surrogate (U+D800), a code point past U+10FFFF
  // (U+110000), and a three-byte sequence lacking its last byte. The refusal is expected from the
  // writer; what CreateText returns is not looked at.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    Ref<IJSONValue> x;
    JSONValue::CreateText(bad, &x);
    Ref<IJSONMemoryBuffer> b;
    EXPECT_FALSE(JSONWrite(x.p, &b, FALSE));
  }
  // JSON has no notation for infinities or NaN, so writing them has to fail.
  for (double special : {double(HUGE_VAL), -double(HUGE_VAL), double(NAN)}) {
    Ref<IJSONValue> x;
    JSONValue::CreateNumber(special, &x);
    EXPECT_EQ(Write(x.p), "<fail>");
  }
  Ref<IJSONMemoryBuffer> t;
  ASSERT_TRUE(JSONWrite(v.p, &t, TRUE));
  // With TRUE the terminating zero is counted in the size.
  EXPECT_EQ(t->GetSize(), out.size() + 1);
  EXPECT_EQ(t->GetData()[out.size()], 0);
}

TEST(JSONWrite, RoundTripsAParsedDocument) {
  std::string text = "{\"list\":[1,-2.5,true,false,null,\"x\\u00E9\"],\"o\":{\"n\":{}},\"e\":[]}";
  Ref<IJSONValue> v;
  ASSERT_TRUE(JSONParse(text.data(), text.size(), &v));
  std::string out = Write(v.p);
  Ref<IJSONValue> w;
  ASSERT_TRUE(JSONParse(out.data(), out.size(), &w));
  EXPECT_TRUE(v->Equals(w.p));
  // Also holds the member order steady for these few members. The test of large objects does not
  // count on that once the table has grown.
  EXPECT_EQ(Write(w.p), out);
}

TEST(JSONValue, IntegersKindsAndEquality) {
  Ref<IJSONValue> v;
  ASSERT_TRUE(JSONValue::CreateNumber(-1, &v));
  ULONGLONG n = 0;
  ASSERT_TRUE(v->GetInteger(&n));
  // A negative number reads as its 64-bit two's complement, so -1 gives all ones.
  EXPECT_EQ(n, 0xFFFFFFFFFFFFFFFFULL);
  v->SetInteger(0xFFFFFFFFFFFFFFFFULL);
  double d = 0;
  v->GetNumber(&d);
  // All ones is 2^64 - 1, which a double can only hold as 2^64. The integer getter must still give
  // all ones, though 2^64 itself does not fit its type.
  EXPECT_EQ(d, 18446744073709551616.0);
  ASSERT_TRUE(v->GetInteger(&n));
  EXPECT_EQ(n, 0xFFFFFFFFFFFFFFFFULL);
  // The call reports failure and yet changes the value: the number held before is gone and null is
  // left.
  EXPECT_FALSE(v->SetString(nullptr));
  EXPECT_TRUE(v->IsNull());

  Ref<IJSONValue> a, b, x, y;
  JSONValue::Create(&a);
  JSONValue::Create(&b);
  EXPECT_TRUE(a->Equals(b.p));
  // Two NaN values are unequal, as in floating-point comparison, even though both are of the same
  // kind.
  JSONValue::CreateNumber(NAN, &x);
  JSONValue::CreateNumber(NAN, &y);
  EXPECT_FALSE(x->Equals(y.p));

  Ref<IJSONString> empty, none;
  JSONString::Create("", &empty);
  JSONString::CreateEmpty(&none);
  // A string made from "" differs from one made by CreateEmpty, and this must hold from either
  // side.
  EXPECT_FALSE(empty->Equals(none.p));
  EXPECT_FALSE(none->Equals(empty.p));
}

TEST(JSONObject, ReplacedMemberTakesTheNewPlace) {
  Ref<IJSONObject> o;
  JSONObject::Create(&o);
  o->SetNumber("a", 1);
  o->SetNumber("b", 2);
  o->SetNumber("b", 3);
  EXPECT_EQ(o->GetCount(), 2u);
  double d = 0;
  EXPECT_TRUE(o->GetNumber("b", &d));
  EXPECT_EQ(d, 3);
  EXPECT_FALSE(o->GetBoolean("b", nullptr));
  EXPECT_FALSE(o->HasMember("c"));

  Ref<IJSONObject> p, q;
  JSONObject::Create(&p);
  JSONObject::Create(&q);
  p->SetNumber("a", 1);
  p->SetNumber("b", 3);
  q->SetNumber("b", 3);
  q->SetNumber("a", 1);
  Ref<IJSONArray> np, nq;
  p->GetNames(&np);
  // The table decides the order, so p and q, filled in opposite orders, may or may not list their
  // names alike. The checks allow both outcomes instead of fixing one.
  q->GetNames(&nq);
  // Equal exactly when the member orders are.
  EXPECT_EQ(p->Equals(q.p), np->Equals(nq.p));
  // If the order of insertion made no difference to p and q, then replacing "b" in o must make
  // none either.
  EXPECT_TRUE(o->Equals(p.p) || !np->Equals(nq.p));
}

TEST(JSONMemoryBuffer, GrowsBy5120BeyondTheNeed) {
  Ref<IJSONMemoryBuffer> b;
  ASSERT_TRUE(JSONMemoryBuffer::Create(&b));
  ASSERT_TRUE(b->Append("x", 1));
  // One byte needed plus 5120 makes 5121.
  EXPECT_EQ(JSONMemoryBuffer::GetCapacity(b.p), 5121u);
  // A length of -1 has the text measured up to its zero: 1 + 3 gives 4, the zero not counted.
  ASSERT_TRUE(b->AppendText("abc", static_cast<size_t>(-1)));
  EXPECT_EQ(b->GetSize(), 4u);
}

}  // namespace

namespace {

// Past 256 members the member table grows: every member stays reachable and
// the written text holds each once.
TEST(JSONObject, LargeObjectsKeepEveryMember) {
  std::string text = "{";
  for (int i = 0; i < 1000; i++)
    text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  Ref<IJSONValue> v;
  ASSERT_TRUE(JSONParse(text.data(), text.size(), &v));
  Ref<IJSONObject> o;
  ASSERT_TRUE(v->GetObject(&o));
  EXPECT_EQ(o->GetCount(), 1000u);
  // Steps of 37 reach both ends, as 27 * 37 = 999; the loop over o2 below visits every member.
  for (int i = 0; i < 1000; i += 37) {
    double d = -1;
    ASSERT_TRUE(o->GetNumber(("m" + std::to_string(i)).c_str(), &d));
    EXPECT_EQ(d, i);
  }
  std::string out = Write(v.p);
  Ref<IJSONValue> w;
  ASSERT_TRUE(JSONParse(out.data(), out.size(), &w));
  Ref<IJSONObject> o2;
  ASSERT_TRUE(w->GetObject(&o2));
  EXPECT_EQ(o2->GetCount(), 1000u);
  // The same members, though not necessarily in the same order: the second
  // table grew at another point of its insertions.
  for (int i = 0; i < 1000; i++) {
    double d = -1;
    ASSERT_TRUE(o2->GetNumber(("m" + std::to_string(i)).c_str(), &d));
    EXPECT_EQ(d, i);
  }
}

}  // namespace

namespace {

std::string Text(IJSONString* s) { return std::string(s->GetText(), s->GetLength()); }

// Parts of a parsed document stay whole after the document is released, and
// take changes as any other value does, from this thread or another.
TEST(JSONParse, PartsOutliveTheDocumentAndTakeChanges) {
  const std::string longText(300, 'q');
  const std::string text = "{\"keep\":{\"s\":\"" + longText + "\",\"t\":\"short\",\"n\":[1,2,3]},\"drop\":[\"" +
                           longText + "\"]}";
  Ref<IJSONObject> keep;
  Ref<IJSONString> s;
  {
    // v and root are released at the end of this block, so from then on only keep and s hold on to
    // parts of the document.
    Ref<IJSONValue> v;
    ASSERT_TRUE(JSONParse(text.data(), text.size(), &v));
    Ref<IJSONObject> root;
    ASSERT_TRUE(v->GetObject(&root));
    ASSERT_TRUE(root->GetObject("keep", &keep));
    ASSERT_TRUE(keep->GetString("s", &s));
  }
  EXPECT_EQ(Text(s.p), longText);
  // A parsed long text replaced by a new one, and new members after the parse.
  ASSERT_TRUE(s->SetText("now short"));
  ASSERT_TRUE(keep->SetText("t", std::string(500, 'r').c_str()));
  ASSERT_TRUE(keep->SetNumber("added", 7));
  Ref<IJSONValue> kv;
  ASSERT_TRUE(JSONValue::CreateObject(keep.p, &kv));
  const std::string out = Write(kv.p);
  // The change was made through s but shows in keep, so GetString handed out the member itself and
  // not a copy.
  EXPECT_NE(out.find("\"s\":\"now short\""), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(500, 'r')), std::string::npos);
  // s, t and n from the text, plus "added"; replacing t adds none.
  EXPECT_EQ(keep->GetCount(), 4u);
  // The last references go on another thread.
  std::thread([&] {
    // Each pointer is cleared after its release so that the Ref destructor does not release it
    // again. The thread is joined before the captured variables go out of scope.
    s.p->Release();
    s.p = nullptr;
    kv.p->Release();
    kv.p = nullptr;
    keep.p->Release();
    keep.p = nullptr;
  }).join();
}

// A name given twice keeps the later value, in the place an object built
// through the interface gives it.
TEST(JSONParse, RepeatedNamesKeepTheLastValueInItsNewPlace) {
  const std::string text = "{\"a\":1,\"b\":\"x\",\"a\":{\"c\":[true]}}";
  Ref<IJSONValue> v;
  ASSERT_TRUE(JSONParse(text.data(), text.size(), &v));
  Ref<IJSONObject> built, inner;
  JSONObject::Create(&built);
  JSONObject::Create(&inner);
  Ref<IJSONArray> c;
  JSONArray::Create(&c);
  c->AddBoolean(TRUE);
  inner->SetArray("c", c.p);
  built->SetNumber("a", 1);
  built->SetText("b", "x");
  // Replaces the number set above with an object, the same sequence the parsed text goes through.
  built->SetObject("a", inner.p);
  Ref<IJSONValue> w;
  JSONValue::CreateObject(built.p, &w);
  // The writer follows the table's order, so equal texts show equal places as well as equal
  // values.
  EXPECT_EQ(Write(v.p), Write(w.p));
  EXPECT_TRUE(v->Equals(w.p));
}

// Strings on either side of the in-object size, with and without escapes,
// and one larger than an arena block, in documents parsed one after another.
TEST(JSONParse, StringsOfEveryLengthSurviveRepeatedParses) {
  std::vector<std::string> texts;
  const std::vector<size_t> lengths = {0, 1, 22, 23, 24, 25, 100, 4096, size_t(3) << 20};
  // The letter changes with the length: 22 to 25 give w, x, y and z, so a mix-up of neighbouring
  // sizes shows.
  for (size_t n : lengths)
    texts.push_back(std::string(n, 'a' + n % 26));
  std::string doc = "[";
  for (const std::string& t : texts)
    doc += "\"" + t + "\",\"\\n" + t + "\\u00e9\",";
  doc += "0]";
  for (int round = 0; round < 3; round++) {
    Ref<IJSONValue> v;
    ASSERT_TRUE(JSONParse(doc.data(), doc.size(), &v));
    Ref<IJSONArray> a;
    ASSERT_TRUE(v->GetArray(&a));
    // Each text appears twice, plain at 2i and with escapes at 2i + 1. The closing 0 takes up the
    // last comma: 2 * 9 + 1 = 19.
    ASSERT_EQ(a->GetCount(), 2 * texts.size() + 1);
    for (size_t i = 0; i < texts.size(); i++) {
      Ref<IJSONString> plain, escaped;
      ASSERT_TRUE(a->GetString(DWORD(2 * i), &plain));
      ASSERT_TRUE(a->GetString(DWORD(2 * i + 1), &escaped));
      EXPECT_EQ(Text(plain.p), texts[i]);
      // The escapes add three bytes, one for the line end and two for U+00E9, so 22 letters become
      // 25 bytes.
      EXPECT_EQ(Text(escaped.p), "\n" + texts[i] + "\xC3\xA9");
    }
  }
  // A document that fails deep inside gives back all it made.
  std::string bad = doc.substr(0, doc.size() - 2) + "x]";
  Ref<IJSONValue> v;
  // The closing "0" has become "x", so the parse fails only at the last element, after all
  // eighteen strings.
  EXPECT_FALSE(JSONParse(bad.data(), bad.size(), &v));
}

}  // namespace
