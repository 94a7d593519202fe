/*
 * Tests the JSON reader and writer by parsing a text, writing the tree back and comparing the
 * result with a fixed spelling, with another reader's result, or with what python3 makes of both
 * texts. The table of edge cases feeds three of the tests, and a seeded Generator adds random
 * documents to two of them. A refused parse is turned into the word FAIL, so refusals and written
 * texts can be compared as plain strings. Other tests look at the tree itself: its numbers,
 * sharing and copying, and the bounds on nesting and exponents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "JSONRPCMessage.h"
#include "JSONValue.h"
#include "RefHolder.h"
#include "TempFolder.h"
#include "TextConversions.h"

namespace {

using ov::RefHolder;

std::string UTF8(const std::wstring& text) {
  char* p = nullptr;
  DWORD cb = 0;
  // The converter allocates the buffer and reports its length in cb, so the string is built from
  // the count and the buffer is released here with delete[].
  if (!WideToUTF8Text(text.c_str(), &p, &cb, TRUE))
    return "<not UTF-8>";
  std::string out(p, cb);
  delete[] p;
  return out;
}

// The written text of a parse, or "FAIL".
std::wstring RoundTrip(const std::wstring& text) {
  // The holder keeps the parsed tree until the text is written; a refused parse gives null, which
  // is tested before ToText.
  RefHolder<JSONValue> v(JSONValue::Parse(text.c_str()));
  return v ? JSONValue::ToText(v.get()) : L"FAIL";
}

struct TextRow {
  std::wstring text;
  std::wstring written;  // L"FAIL" when the parse must fail
  // Set this only on rows that parse: the python test asserts that no text of its corpus gives
  // FAIL.
  bool python;           // python3's json reads it and must agree
};

// The text form's edge cases: what parses, and how it is written back.
const std::vector<TextRow>& EdgeTable() {
  // Rows with python false are refused here, or are read otherwise by python3: TRUE parses only
  // here, and 1e400 is infinite in both but is written as null. Members come back ordered by
  // character code, so b, a, B become B (66), a (97), b (98), and of two equal names the last
  // value stays. A raw TAB in a string is accepted, a raw line feed or carriage return is not.
  static const std::vector<TextRow> rows = {
      {L"", L"FAIL", false},
      {L" \t\r\n ", L"FAIL", false},
      {L"1 2", L"FAIL", false},
      {L"{} x", L"FAIL", false},
      {L"TRUE", L"true", false},
      {L"False", L"false", false},
      {L"Null", L"null", false},
      {L"nULL", L"null", false},
      {L"true", L"true", true},
      {L"tru", L"FAIL", false},
      {L"nul", L"FAIL", false},
      {L"truex", L"FAIL", false},
      {L"[truex]", L"FAIL", false},
      {L"0", L"0", true},
      {L"012", L"FAIL", false},
      {L"01.5", L"FAIL", false},
      {L"-", L"FAIL", false},
      {L"-a", L"FAIL", false},
      {L"+1", L"FAIL", false},
      {L".5", L"FAIL", false},
      {L"1.", L"FAIL", false},
      {L"1e", L"FAIL", false},
      {L"1e+", L"FAIL", false},
      {L"-0", L"-0", true},
      {L"2.5e3", L"2500", true},
      {L"25e-1", L"2.5", true},
      {L"7E+0", L"7", true},
      {L"0.5", L"0.5", true},
      {L"1e20", L"1e+20", true},
      // 15 significant digits, where python3 keeps the integer exact.
      {L"1152921504606846976", L"1.15292150460685e+18", false},
      {L"1e400", L"null", false},
      {L"[-1e400]", L"[null]", false},
      {L"[]", L"[]", true},
      {L"{ }", L"{}", true},
      {L" [ 1 , 2 ] ", L"[1,2]", true},
      {L"[1,]", L"FAIL", false},
      {L"[,1]", L"FAIL", false},
      {L"{\"a\":1,}", L"FAIL", false},
      {L"{,\"a\":1}", L"FAIL", false},
      {L"{a:1}", L"FAIL", false},
      {L"{\"a\" 1}", L"FAIL", false},
      {L"[", L"FAIL", false},
      {L"{", L"FAIL", false},
      {L"{\"a\":1,\"a\":2}", L"{\"a\":2}", true},
      {L"{\"b\":1,\"a\":2,\"B\":3}", L"{\"B\":3,\"a\":2,\"b\":1}", true},
      {L"{\"ab\":1,\"a\":2}", L"{\"a\":2,\"ab\":1}", true},
      {L"\"a\tb\"", L"\"a\\tb\"", false},
      {L"\"a\nb\"", L"FAIL", false},
      {L"\"a\rb\"", L"FAIL", false},
      {L"\"\\u00e9\"", L"\"\\u00E9\"", true},
      {L"\"\u00e9\u0456\"", L"\"\\u00E9\\u0456\"", true},
      {L"\"\\u00g9\"", L"FAIL", false},
      {L"\"\\u00e\"", L"FAIL", false},
      {L"\"\\x\"", L"FAIL", false},
      {L"\"abc", L"FAIL", false},
      {L"\"\\ud83d\\ude00\"", L"\"\\uD83D\\uDE00\"", true},
      {L"\"\U0001F600\"", L"\"\\uD83D\\uDE00\"", true},
      {L"\"\\ud83d\"", L"\"\\uD83D\"", true},
      {L"\"\\ud83dx\"", L"\"\\uD83Dx\"", true},
      {L"\"/\\/\"", L"\"\\/\\/\"", true},
      {L"\"\\u000b\\b\\f\\n\\r\\t\\\"\\\\\"", L"\"\\u000B\\b\\f\\n\\r\\t\\\"\\\\\"", true},
      {L"\"\\u0000\"", L"\"\\u0000\"", true},
      {L"\"\x7f~\"", L"\"\\u007F~\"", true},
  };
  return rows;
}

TEST(JSONText, EdgeCasesParseAndWriteAsTheFormSays) {
  for (const TextRow& row : EdgeTable())
    EXPECT_EQ(UTF8(RoundTrip(row.text)), UTF8(row.written)) << UTF8(row.text);
}

TEST(JSONText, ValuesOfTheEdgeCases) {
  // Each element is a case whose value the written text would hide or blur: 1e400 overflows to
  // infinity but is written as null, and 1e-400 underflows to zero.
  RefHolder<JSONValue> v(JSONValue::Parse(L"[-0, \"\\ud83d\\ude00\", \"\\ud83d\", 1e400, 1e-400, 2.5e3, TRUE]"));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->GetCount(), 7u);
  // The sign needs its own check, because -0.0 == 0.0 holds and the next line would pass for
  // either zero.
  EXPECT_TRUE(std::signbit(v->GetAt(0)->GetNumber()));
  EXPECT_EQ(v->GetAt(0)->GetNumber(), 0.0);
  // The two escapes are joined into one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. This
  // relies on a wchar_t wider than 16 bits.
  EXPECT_EQ(v->GetAt(1)->GetString(), std::wstring(1, wchar_t(0x1F600)));
  // A high half with no low half after it is kept as it is, not refused or replaced.
  EXPECT_EQ(v->GetAt(2)->GetString(), std::wstring(1, wchar_t(0xD83D)));
  EXPECT_TRUE(std::isinf(v->GetAt(3)->GetNumber()));
  EXPECT_EQ(v->GetAt(4)->GetNumber(), 0.0);
  EXPECT_EQ(v->GetAt(5)->GetNumber(), 2500.0);
  EXPECT_TRUE(v->GetAt(6)->IsBoolean() && v->GetAt(6)->GetBoolean());
  // Index 7 is one past the last of the seven elements and gives null.
  EXPECT_EQ(v->GetAt(7), nullptr);
}

TEST(JSONText, EightBitTextIsReadInTheLocale) {
  RefHolder<JSONValue> v(JSONValue::Parse("{\"k\": [true, \"x\"]}"));
  ASSERT_TRUE(v);
  EXPECT_EQ(JSONValue::ToText(v.get()), L"{\"k\":[true,\"x\"]}");
  EXPECT_EQ(JSONValue::Parse("[1,]"), nullptr);
  // The cast picks the 8-bit overload; a bare nullptr would fit the wide one equally well and not
  // compile.
  EXPECT_EQ(JSONValue::Parse(static_cast<const char*>(nullptr)), nullptr);
}

TEST(JSONText, CopyIsDeepAndSharingIsNot) {
  RefHolder<JSONValue> v(JSONValue::Parse(L"{\"a\":[1,{\"b\":\"c\"}],\"d\":null}"));
  ASSERT_TRUE(v);
  RefHolder<JSONValue> copy(v->Copy());
  ASSERT_TRUE(copy);
  // Different object and array pointers show that the containers were duplicated at both levels,
  // not merely shared.
  EXPECT_NE(copy->GetObject(), v->GetObject());
  EXPECT_NE(copy->GetMember(L"a")->GetArray(), v->GetMember(L"a")->GetArray());
  // Changing the original after the copy is the real proof: the copy must still write null for d,
  // while the value built on the same object below must show true.
  v->GetObject()->Set(L"d", new JSONValue(true));
  EXPECT_EQ(JSONValue::ToText(copy.get()), L"{\"a\":[1,{\"b\":\"c\"}],\"d\":null}");
  RefHolder<JSONValue> shared(new JSONValue(v->GetObject()));
  EXPECT_EQ(JSONValue::ToText(shared.get()), L"{\"a\":[1,{\"b\":\"c\"}],\"d\":true}");
  // Setting d again replaced the member, so there are still two names.
  EXPECT_EQ(v->GetMemberNames(), (std::vector<std::wstring>{L"a", L"d"}));
}

// Nested(2) is "[[]]": n is the depth, and the text is already in the writer's compact form, so it
// can be compared with its own round trip.
std::wstring Nested(size_t n) { return std::wstring(n, L'[') + std::wstring(n, L']'); }

TEST(JSONText, NestingIsBoundedInParserWriterAndCopy) {
  // The bound is inclusive: the greatest depth still passes, and one level more is refused.
  EXPECT_EQ(RoundTrip(Nested(kJSONValueMaxDepth)), Nested(kJSONValueMaxDepth));
  EXPECT_EQ(RoundTrip(Nested(kJSONValueMaxDepth + 1)), L"FAIL");
  // These would fail anyway for want of closing brackets; what matters is that 100000 levels end
  // in a refusal and not in an exhausted stack.
  EXPECT_EQ(RoundTrip(std::wstring(100000, L'[')), L"FAIL");
  EXPECT_EQ(RoundTrip(std::wstring(100000, L'{')), L"FAIL");
  // A tree built by hand one level deeper than any text may be is refused by
  // the writer and by Copy instead of running down the stack; so is an
  // array that holds itself.
  RefHolder<JSONValue> deep(JSONValue::Parse(Nested(kJSONValueMaxDepth).c_str()));
  ASSERT_TRUE(deep);
  RefHolder<JSONArray> outer(new JSONArray);
  // The extra reference is for the array, since the holder deep still gives up its own at the end
  // of the test.
  deep->AddRef();
  outer->Append(deep.get());
  RefHolder<JSONValue> deeper(new JSONValue(outer.get()));
  // The same refusal shows in three ways: Write throws, ToText gives an empty text and Copy gives
  // null.
  EXPECT_THROW(deeper->Write(), std::length_error);
  EXPECT_EQ(JSONValue::ToText(deeper.get()), L"");
  EXPECT_EQ(deeper->Copy(), nullptr);
  RefHolder<JSONArray> loop(new JSONArray);
  // The element wraps the very array it is put into, so the depth has no end and only the bound
  // stops the writer and Copy.
  loop->Append(new JSONValue(loop.get()));
  RefHolder<JSONValue> looped(new JSONValue(loop.get()));
  EXPECT_EQ(JSONValue::ToText(looped.get()), L"");
  EXPECT_EQ(looped->Copy(), nullptr);
  loop->SetAt(0, new JSONValue());  // breaks the cycle so that it is freed
}

TEST(JSONText, HugeExponentsEndAtOnce) {
  // ctest's time-out guards these: one step per unit would be 10^9 steps.
  struct {
    const wchar_t* text;
    // A zero mantissa stays zero whatever the exponent, so 0e999999999 must not become infinite.
    // The longest exponents have more digits than a 32-bit integer can hold, so adding up their
    // digits must not wrap round and change the sign.
    double value;
  } rows[] = {{L"1e999999999", INFINITY},  {L"-1e999999999", -INFINITY}, {L"1e-999999999", 0.0},
              {L"0e999999999", 0.0},       {L"5e99999999999999999999", INFINITY}, {L"1e-99999999999999999999", 0.0}};
  for (const auto& row : rows) {
    RefHolder<JSONValue> v(JSONValue::Parse(row.text));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->GetNumber(), row.value);
  }
  // The table compares with ==, which cannot tell -0.0 from 0.0, so the sign of an underflowed
  // negative number is checked apart.
  RefHolder<JSONValue> negativeZero(JSONValue::Parse(L"-1e-999999999"));
  ASSERT_TRUE(negativeZero);
  EXPECT_TRUE(std::signbit(negativeZero->GetNumber()));
}

TEST(JSONText, DeepTextIsAParseErrorOfTheMessage) {
  const std::string text(100000, '[');
  JSONRPCMessage message(1, 1);
  // Text nested beyond the bound must reach the client as an ordinary JSON-RPC parse error.
  EXPECT_FALSE(message.Parse(text.data(), text.size()));
  char* pResponse = nullptr;
  DWORD cb = 0;
  ASSERT_TRUE(message.Build(RPC_ERROR_PARSE, nullptr, &pResponse, &cb));
  // No id could be read from the broken request, so the reply carries a null id, as JSON-RPC 2.0
  // asks. The members stand in the writer's sorted order.
  EXPECT_EQ(std::string(pResponse, cb),
            "{\"error\":{\"code\":-32700,\"message\":\"Parse error. Not well formed\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
  delete[] pResponse;
}

// ---- Round trip against python3's json ------------------------------------

// Random documents in standard JSON (no raw TAB in strings, which python3
// refuses) with the spellings that vary: blanks,
// escapes in both cases, raw and escaped characters beyond ASCII, numbers in
// every form (at most 15 significant digits, so that the compact writer's
// precision keeps their value).
class Generator {
 public:
  // A fixed seed repeats the same run of draws, so a failing document can be produced again.
  explicit Generator(uint32_t seed) : m_rng(seed) {}

  std::wstring Document() {
    std::wstring out;
    Value(out, 0);
    return Blank() + out + Blank();
  }

 private:
  // n must be above zero, as it is the divisor; the result lies in 0 to n - 1. The slight bias of
  // the remainder does not matter here.
  int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }
  std::wstring Blank() {
    // The empty string stands twice, so two draws in six add no blank.
    static const wchar_t* blanks[] = {L"", L"", L" ", L"\n", L"\t ", L"\r\n  "};
    return blanks[Pick(6)];
  }
  void Value(std::wstring& out, int depth) {
    // Draws 5 to 7 open a container and are possible only below depth 5. At depth 5 the draw stops
    // at 4, which leaves scalars, so the recursion ends after at most five nested containers.
    switch (Pick(depth < 5 ? 8 : 5)) {
      case 0: out += Pick(2) ? L"true" : L"false"; break;
      case 1: out += L"null"; break;
      case 2: Number(out); break;
      case 3:
      case 4: String(out); break;
      case 5:
      case 6: {
        out += L'[';
        const int n = Pick(5);
        for (int i = 0; i < n; i++) {
          out += (i ? L"," : L"") + Blank();
          Value(out, depth + 1);
          out += Blank();
        }
        out += L']';
        break;
      }
      default: {
        out += L'{';
        const int n = Pick(5);
        for (int i = 0; i < n; i++) {
          out += (i ? L"," : L"") + Blank();
          // Names are drawn freely and may repeat within one object, which also tests that the
          // last of two equal names wins.
          String(out);
          out += Blank() + L":" + Blank();
          Value(out, depth + 1);
        }
        out += L'}';
      }
    }
  }
  void Number(std::wstring& out) {
    if (Pick(2))
      out += L'-';
    // At most 9 digits before the point and 5 after it make 14, within the 15 the writer keeps.
    const int intDigits = 1 + Pick(9);
    const int fracDigits = Pick(3) ? 0 : 1 + Pick(5);
    out += Pick(4) == 0 ? L"0" : std::to_wstring(1 + Pick(9));
    // Only the lone "0" ends in 0 here, as the other choice is 1 to 9. It gets no further digits,
    // because a number such as 012 is refused.
    if (out.back() != L'0')
      for (int i = 1; i < intDigits; i++)
        out += static_cast<wchar_t>(L'0' + Pick(10));
    if (fracDigits) {
      out += L'.';
      for (int i = 0; i < fracDigits; i++)
        out += static_cast<wchar_t>(L'0' + Pick(10));
    }
    if (Pick(4) == 0) {
      static const wchar_t* marks[] = {L"e", L"E", L"e+", L"e-", L"E-"};
      out += marks[Pick(5)];
      out += std::to_wstring(Pick(4));
    }
  }
  void String(std::wstring& out) {
    static const wchar_t* pieces[] = {
        L"a",       L"Zz",       L"\\\"",     L"\\\\",     L"\\/",      L"/",          L"\\b",
        L"\\f",     L"\\n",      L"\\r",      L"\\t",      L"\\u0000",  L"\\u001f",    L"\\u00e9",
        L"\\u00E9", L"\u0457",   L"\u20AC",   L"\\u0407",  L"\\ud83d\\ude00", L"\U0001F600", L"\\uD834\\uDD1E",
        L"\\u007f", L"\x7f",     L" ",        L"\\ud800",  L"\\udc00",    L"\uFFFD"};
    out += L'"';
    const int n = Pick(6);
    for (int i = 0; i < n; i++)
      out += pieces[Pick(static_cast<int>(sizeof pieces / sizeof *pieces))];
    out += L'"';
  }

  std::mt19937 m_rng;
};

// The UTF-8 reader gives what the wide form of the same bytes gives.
std::wstring ThroughWide(const std::string& bytes) {
  wchar_t* pwsz = nullptr;
  // Malformed UTF-8 gives the same word as a refused parse, so the two routes are compared by
  // result and not by the step that failed.
  if (!UTF8ToWideText(bytes.data(), bytes.size(), &pwsz))
    return L"FAIL";
  RefHolder<JSONValue> v(JSONValue::Parse(pwsz));
  // The wide text is released before the tree is written, so the tree must not point into it.
  delete[] pwsz;
  return v ? JSONValue::ToText(v.get()) : L"FAIL";
}

std::wstring Direct(const std::string& bytes) {
  RefHolder<JSONValue> v(JSONValue::ParseUTF8(bytes.data(), bytes.size()));
  return v ? JSONValue::ToText(v.get()) : L"FAIL";
}

TEST(JSONText, UTF8ReaderAgreesWithTheWideForm) {
  // The byte strings cover a cut-off sequence, an overlong form, an encoded surrogate, a byte
  // order mark and NULs. Those holding a NUL are given with their length, as a plain literal would
  // end there: "[1]", the NUL and "garbage" are 3 + 1 + 7 = 11 bytes.
  std::vector<std::string> texts = {
      "\"\xD1\x97\"",         "\"a\xD1\"",           "\"\xC0\xAF\"",    "\"\xED\xA0\x80\"", "[\"\xF0\x9F\x98\x80\", 1]",
      "[1, \xD1\x97]",        "\xEF\xBB\xBF[]",      "{\"\xD1\x97\":\"x\"}", "\"a\tb\xE2\x82\xAC\"",
      "[\"\xE2\x82\"]",      "",
      std::string("[1]\0garbage", 11), std::string("[1]\0\xFF", 5), std::string("\0", 1),
      std::string("\"a\0b\"", 5),
  };
  for (const TextRow& row : EdgeTable())
    texts.push_back(UTF8(row.text));
  Generator gen(7);
  for (int i = 0; i < 50; i++)
    texts.push_back(UTF8(gen.Document()));
  // This proves only that both routes agree, not which result is right; the checks after the loop
  // fix the result for two of the texts.
  for (const std::string& text : texts)
    EXPECT_EQ(Direct(text), ThroughWide(text)) << text;
  // A NUL ends the text as it ends the wide form.
  EXPECT_EQ(Direct(std::string("[1]\0garbage", 11)), L"[1]");
  // Bytes behind the NUL are not parsed but must still be valid UTF-8, so the 0xFF fails the whole
  // text.
  EXPECT_EQ(Direct(std::string("[1]\0\xFF", 5)), L"FAIL");
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would give a negative index. 0xD1 becomes 13 and 1,
  // so "d1".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  // An empty field would vanish when the script splits the line at blanks, so a dash holds its
  // place.
  return out.empty() ? "-" : out;
}

TEST(JSONText, RoundTripAgreesWithPythonJson) {
  std::vector<std::wstring> corpus;
  for (const TextRow& row : EdgeTable())
    if (row.python)
      corpus.push_back(row.text);
  Generator gen(20240611);
  // Random documents fill the corpus up to 200 after the table's rows.
  while (corpus.size() < 200)
    corpus.push_back(gen.Document());
  std::string lines;
  for (const std::wstring& text : corpus) {
    const std::wstring written = RoundTrip(text);
    ASSERT_NE(written, L"FAIL") << UTF8(text);
    // The written text is plain ASCII whatever the input held.
    for (wchar_t c : written)
      ASSERT_TRUE(c >= 32 && c < 127) << UTF8(written);
    // Hex keeps blanks and line breaks inside the documents from being taken for the separators
    // between fields and lines.
    lines += Hex(UTF8(text)) + " " + Hex(UTF8(written)) + "\n";
  }
  // Python compares the parsed values, not the spelling, so 25e-1 and 2.5 count as the same.
  const char* script =
      "import json, sys\n"
      "same = differ = 0\n"
      "for line in open(sys.argv[1]):\n"
      "    src, out = [b''.fromhex('' if x == '-' else x).decode('utf-8', 'surrogatepass') for x in line.split()]\n"
      "    a, b = json.loads(src), json.loads(out)\n"
      "    if a == b: same += 1\n"
      "    else: differ += 1; print('differs:', src, out)\n"
      "print('same', same, 'differ', differ)\n";
  const ovtest::ShellResult r = ovtest::RunPython(script, lines);
  EXPECT_EQ(r.status, 0);
  // The full count is part of the expected line, so a script that read only some of the pairs
  // fails too.
  EXPECT_NE(r.output.find("same " + std::to_string(corpus.size()) + " differ 0"), std::string::npos) << r.output;
}

}  // namespace
