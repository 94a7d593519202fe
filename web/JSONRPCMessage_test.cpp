/*
 * Tests how requests are parsed, answered and refused, and how method answers and error texts are
 * made. A table pairs request texts with whole responses; Build and Answer turn a message into
 * text that can be compared, and the collected responses are also passed to an outside checker.
 * The remaining tests cover what a failed parse leaves behind, which flag guards which operation,
 * and the error objects. Texts given to the setters are Windows-1251, while requests are UTF-8 and
 * responses ASCII.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSONRPCMessage.h"
#include "RPCResponseChecker.h"
#include "RefHolder.h"

namespace {

using ov::RefHolder;

// The id is null because a refused request stores nothing, even when its text had a readable id.
const char kParseError[] =
    "{\"error\":{\"code\":-32700,\"message\":\"Parse error. Not well formed\"},\"id\":null,\"jsonrpc\":\"2.0\"}";

std::string Request(const std::string& members) { return "{" + members + "}"; }

// The braces are left out so that a row can append members before Request closes the object.
const std::string kBase = "\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"GetVersion\",\"params\":[]";

// Takes over the array Build allocates and returns it as a string. A failure comes back as a text
// that equals no expected response, so it shows in the caller's comparison.
std::string Build(JSONRPCMessage& message, INT nCode, IRPCItem* pResult) {
  char* p = nullptr;
  DWORD cb = 0;
  if (!message.Build(nCode, pResult, &p, &cb))
    return "BUILD FAILED";
  EXPECT_EQ(p[cb], 0);  // the buffer holds the NUL the length leaves out
  std::string out(p, cb);
  delete[] p;
  return out;
}

// The answer of a method that ran and wrote a text.
std::string Answer(JSONRPCMessage& message, const char* pszResult) {
  RefHolder<IRPCItem> result, answer;
  EXPECT_TRUE(message.CreateItem(result.out()));
  // With a null text the item is left as created, holding null, and the answer's "result" is null.
  if (pszResult != nullptr) {
    EXPECT_TRUE(result->SetString(pszResult, 1251));
  }
  EXPECT_TRUE(WriteMethodAnswer(&message, 0, "Executed successfully", result.get(), answer.out()));
  return Build(message, 0, answer.get());
}

struct MessageRow {
  std::string what;
  std::string text;
  bool parses;
  // Left empty in rows that do not parse, since they are all compared with kParseError.
  std::string response;  // the whole response when the request parses
};

// Each refused row spoils one thing in an otherwise good request, so it shows which check refuses
// it. The session ids are cut and extended from id32 to lengths 31 and 33 around the required 32.
// In the "not UTF-8" row the byte C3 opens a two-byte character but a quote follows it. Expected
// members stand in name order, which is how the writer puts them out.
std::vector<MessageRow> Table() {
  const std::string id32 = "0123456789ABCDEF0123456789abcdef";
  const std::string okAnswer = "\"result\":{\"error\":{\"code\":0,\"message\":\"Executed successfully\"},\"result\":\"v\"}";
  return {
      {"plain call", Request(kBase), true, "{\"id\":1,\"jsonrpc\":\"2.0\"," + okAnswer + "}"},
      {"other members ignored", Request(kBase + ",\"x\":[1,{}]"), true, "{\"id\":1,\"jsonrpc\":\"2.0\"," + okAnswer + "}"},
      {"fraction of the id dropped", Request("\"jsonrpc\":\"2.0\",\"id\":5.7,\"method\":\"m\",\"params\":[1]"), true,
       "{\"id\":5,\"jsonrpc\":\"2.0\"," + okAnswer + "}"},
      {"new session", Request(kBase + ",\"session_id\":null"), true,
       "{\"id\":1,\"jsonrpc\":\"2.0\"," + okAnswer + ",\"session_id\":\"\"}"},
      {"named session", Request(kBase + ",\"session_id\":\"" + id32 + "\""), true,
       "{\"id\":1,\"jsonrpc\":\"2.0\"," + okAnswer + ",\"session_id\":\"" + id32 + "\"}"},
      {"method of 256 characters", Request("\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"" + std::string(256, 'm') +
                                           "\",\"params\":[]"),
       true, "{\"id\":2,\"jsonrpc\":\"2.0\"," + okAnswer + "}"},
      {"empty session id", Request(kBase + ",\"session_id\":\"\""), false, ""},
      {"session id of 31", Request(kBase + ",\"session_id\":\"" + id32.substr(1) + "\""), false, ""},
      {"session id of 33", Request(kBase + ",\"session_id\":\"" + id32 + "0\""), false, ""},
      {"session id a number", Request(kBase + ",\"session_id\":1"), false, ""},
      {"version 2.00", Request("\"jsonrpc\":\"2.00\",\"id\":1,\"method\":\"m\",\"params\":[]"), false, ""},
      {"version a number", Request("\"jsonrpc\":2.0,\"id\":1,\"method\":\"m\",\"params\":[]"), false, ""},
      {"no version", Request("\"id\":1,\"method\":\"m\",\"params\":[]"), false, ""},
      {"id a string", Request("\"jsonrpc\":\"2.0\",\"id\":\"1\",\"method\":\"m\",\"params\":[]"), false, ""},
      {"notification", Request("\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":[]"), false, ""},
      {"method of 257 characters", Request("\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"" + std::string(257, 'm') +
                                           "\",\"params\":[]"),
       false, ""},
      {"params an object", Request("\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{}"), false, ""},
      {"params null", Request("\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":null"), false, ""},
      {"no params", Request("\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\""), false, ""},
      {"batch", "[" + Request(kBase) + "]", false, ""},
      {"not UTF-8", Request(kBase + ",\"x\":\"\xC3\""), false, ""},
      {"text after the object", Request(kBase) + "{}", false, ""},
      {"not JSON", "jsonrpc 2.0", false, ""},
  };
}

TEST(JSONRPCMessage, RequestsParseAndAreAnsweredAsTheProtocolSays) {
  std::string responses;
  for (const MessageRow& row : Table()) {
    // A new message for each row keeps an earlier row's id out of the next error response.
    JSONRPCMessage message(1, 1);
    const BOOL parsed = message.Parse(row.text.data(), row.text.size());
    EXPECT_EQ(parsed != 0, row.parses) << row.what;
    const std::string response = parsed ? Answer(message, "v") : Build(message, RPC_ERROR_PARSE, nullptr);
    EXPECT_EQ(response, row.parses ? row.response : std::string(kParseError)) << row.what;
    // The checker is given one response per line, so the newline is what separates them.
    responses += response + "\n";
  }
  // A method that is not there, answered with the request's id.
  JSONRPCMessage message(1, 1);
  const std::string text = Request(kBase);
  ASSERT_TRUE(message.Parse(text.data(), text.size()));
  const std::string unknown = Build(message, RPC_ERROR_METHOD_NOT_FOUND, nullptr);
  EXPECT_EQ(unknown,
            "{\"error\":{\"code\":-32601,\"message\":\"Server error. Requested method not found\"},\"id\":1,"
            "\"jsonrpc\":\"2.0\"}");
  responses += unknown + "\n";
  // A new session's id written in by the road.
  JSONRPCMessage created(1, 1);
  const std::string withNull = Request(kBase + ",\"session_id\":null");
  ASSERT_TRUE(created.Parse(withNull.data(), withNull.size()));
  // Parse accepted the null and left an empty id, which the "new session" row shows written as "".
  // Setting the id before the answer is built puts it in the response instead.
  created.SetSessionId("FEDCBA9876543210FEDCBA9876543210");
  responses += Answer(created, nullptr) + "\n";

  // Every response against the JSON-RPC 2.0 member rules, in python3.
  const ovtest::ShellResult r = ovtest::CheckRPCResponses(responses);
  EXPECT_EQ(r.status, 0) << r.output;
  // The table gives one response per row, and the unknown method and the new session add the other
  // two. The count catches a checker that passes after reading too few lines.
  EXPECT_NE(r.output.find("valid " + std::to_string(Table().size() + 2)), std::string::npos) << r.output;
}

TEST(JSONRPCMessage, ParseFillsTheMessageOnlyWhenAllOfItReads) {
  JSONRPCMessage message(1, 1);
  EXPECT_EQ(message.GetId(), kRPCNoId);
  EXPECT_FALSE(message.HasSessionId());
  RefHolder<IRPCArray> params;
  EXPECT_FALSE(message.GetParams(params.out()));
  // The method name is U+0406, U+043C, an apostrophe and U+044F. Six bytes of UTF-8 for the
  // letters become the single bytes B2, EC and FF in Windows-1251.
  const std::string good = "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"\xD0\x86\xD0\xBC'\xD1\x8F\","
                           "\"params\":[true,\"x\"],\"session_id\":\"0123456789ABCDEF0123456789ABCDEF\"}";
  ASSERT_TRUE(message.Parse(good.data(), good.size()));
  EXPECT_STREQ(message.GetMethodName(), "\xB2\xEC'\xFF");  // in Windows-1251
  EXPECT_STREQ(message.GetVersion(), "2.0");
  EXPECT_EQ(message.GetId(), 9u);
  ASSERT_TRUE(message.GetParams(params.out()));
  EXPECT_EQ(params->GetCount(), 2u);
  // The params are wrong here and Parse reads them last, so id 3 and the name "other" have already
  // been read when it fails. The checks below show that neither reached the message, which still
  // holds the first request.
  const std::string bad = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"other\",\"params\":{}}";
  EXPECT_FALSE(message.Parse(bad.data(), bad.size()));
  EXPECT_EQ(message.GetId(), 9u);
  EXPECT_STREQ(message.GetMethodName(), "\xB2\xEC'\xFF");
  EXPECT_STREQ(message.GetSessionId(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_FALSE(message.Parse(good.data(), 0));
  EXPECT_FALSE(message.Parse(nullptr, 5));
}

TEST(JSONRPCMessage, OnlyAJSONRPCMessageMakesValues) {
  // Each message lacks one flag. Without the content type the factories refuse; without the
  // charset Parse and Build refuse, but values can still be made.
  JSONRPCMessage other(0, 1), latin(1, 0);
  RefHolder<IRPCItem> item;
  RefHolder<IRPCArray> array;
  RefHolder<IRPCObject> object;
  EXPECT_FALSE(other.CreateItem(item.out()));
  EXPECT_FALSE(other.CreateArray(2, array.out()));
  EXPECT_FALSE(other.CreateObject(object.out()));
  const std::string text = Request(kBase);
  EXPECT_FALSE(latin.Parse(text.data(), text.size()));
  char* p = nullptr;
  DWORD cb = 0;
  EXPECT_FALSE(latin.Build(0, nullptr, &p, &cb));
  // Build refuses before writing its outputs, so the pointer keeps its null and there is nothing
  // to free.
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(latin.CreateArray(2, array.out()));
  EXPECT_EQ(array->GetCount(), 2u);
}

TEST(JSONRPCMessage, ErrorTextsAndTheMethodAnswer) {
  // The last two codes have no row in the error table and fall back to the text of -1.
  struct {
    INT code;
    const char* text;
  } rows[] = {
      {0, "Executed successfully"},
      {-1, "Unknown error"},
      {-32300, "Transport error"},
      {-32400, "System error"},
      {-32500, "Application error"},
      {-32510, "Application error. Invalid session"},
      {-32600, "Server error. Invalid rpc. Not conforming to spec"},
      {-32601, "Server error. Requested method not found"},
      {-32602, "Server error. Invalid method parameters"},
      {-32603, "Server error. Internal rpc error"},
      {-32700, "Parse error. Not well formed"},
      {-32701, "Parse error. Unsupported encoding"},
      {-32702, "Parse error. Invalid character for encoding"},
      {-60000, "Error description"},
      {-32000, "Unknown error"},
      {2, "Unknown error"},
  };
  for (const auto& row : rows)
    EXPECT_STREQ(GetRPCErrorText(row.code), row.text) << row.code;
  JSONRPCMessage message(1, 1);
  RefHolder<IRPCItem> answer;
  // The answer is made before any request is parsed, as the factories depend on the content type
  // flag alone. The null result must come out as a JSON null.
  ASSERT_TRUE(WriteMethodAnswer(&message, 2, "\xCD\xE5\xE2\xB3\xF0\xED\xE8\xE9", nullptr, answer.out()));
  const std::string text = Request(kBase);
  ASSERT_TRUE(message.Parse(text.data(), text.size()));
  // The code given to Build is 0 although the method's own code is 2: a method that ran is
  // answered under "result", with its code in the inner error object. The eight Windows-1251
  // letters come out as eight escapes, keeping the response plain ASCII.
  EXPECT_EQ(Build(message, 0, answer.get()),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"error\":{\"code\":2,\"message\":"
            "\"\\u041D\\u0435\\u0432\\u0456\\u0440\\u043D\\u0438\\u0439\"},\"result\":null}}");
  // A core-library code of 32 bits stays unsigned.
  RefHolder<IRPCObject> error;
  ASSERT_TRUE(WriteErrorObject(&message, 0xFFFFFFFFu, "x", error.out()));
  // Reading 64 bits tells 4294967295 from a stored -1, which GetInteger would read as the same 32
  // bits.
  ULONGLONG code = 0;
  ASSERT_TRUE(error->GetUInt64("code", &code));
  EXPECT_EQ(code, 0xFFFFFFFFull);
}

}  // namespace
