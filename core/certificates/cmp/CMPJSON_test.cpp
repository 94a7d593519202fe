// ov: own unit (file-local names shared with other files)
#include "certificates/cmp/CMPJSON.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RefHolder.h"

namespace {

template <class T>
using Ref = ov::RefHolder<T>;

std::string Written(JSONRequest* pRequest) {
  Ref<IJSONMemoryBuffer> buffer;
  if (!pRequest->Write(buffer.out()) || !buffer)
    return "<none>";
  // The length must be passed, because the written text has no closing NUL.
  return std::string(reinterpret_cast<const char*>(buffer->GetData()), size_t(buffer->GetSize()));
}

// Stays empty when the text does not parse or its value is not an object, which the caller checks
// with ASSERT_TRUE.
Ref<IJSONObject> Row(const char* pszJSON) {
  Ref<IJSONValue> value;
  Ref<IJSONObject> row;
  if (JSONParse(pszJSON, strlen(pszJSON), value.out()))
    value->GetObject(row.out());
  return row;
}

// Three filters over two tables must give two table objects, in the order the tables were first
// named.
TEST(CMPJSON, FiltersOfOneTableShareItsObjectAfterTheFirstTable) {
  Ref<JSONRequest> request(JSONRequest::Create());
  ASSERT_TRUE(request);
  // Neither type nor list is set yet; the next check adds the type alone, which is still not
  // enough.
  EXPECT_FALSE(request->Write(Ref<IJSONMemoryBuffer>().out()));
  ASSERT_TRUE(request->SetType("ListCertificates"));
  EXPECT_EQ(Written(request.get()), "<none>");  // no request list yet
  ASSERT_TRUE(request->AddFilter("Orvels", "NBUCode", "123456", nullptr));
  ASSERT_TRUE(request->AddFilter("Certificates", "SubjectType", "4", nullptr));
  ASSERT_TRUE(request->AddFilter("Certificates", "Status", "1", nullptr));
  EXPECT_EQ(Written(request.get()),
            "{\"type\":\"ListCertificates\",\"request\":["
            "{\"table\":\"Orvels\",\"filters\":[{\"filter\":\"NBUCode\",\"value\":\"123456\"}]},"
            "{\"table\":\"Certificates\",\"filters\":[{\"filter\":\"SubjectType\",\"value\":\"4\"},"
            "{\"filter\":\"Status\",\"value\":\"1\"}]}]}");
}

TEST(CMPJSON, OperatorIsWrittenOnlyWhenGivenAndValuesAreEscaped) {
  Ref<JSONRequest> request(JSONRequest::Create());
  ASSERT_TRUE(request->SetType("GetCertificates"));
  // The value holds a quote, so the expected text has a backslash before it; the first test covers
  // filters without an operator.
  ASSERT_TRUE(request->AddFilter("Certificates", "SN", "1\"2", ">="));
  EXPECT_EQ(Written(request.get()),
            "{\"type\":\"GetCertificates\",\"request\":[{\"table\":\"Certificates\",\"filters\":"
            "[{\"filter\":\"SN\",\"value\":\"1\\\"2\",\"operator\":\">=\"}]}]}");
  Ref<IJSONString> type;
  ASSERT_TRUE(request->GetType(type.out()));
  EXPECT_STREQ(type->GetText(), "GetCertificates");
  // Clearing the type leaves the filter list in place, yet the request can no longer be written.
  request->SetTypeValue(nullptr);
  EXPECT_FALSE(request->GetType(type.out()));
  EXPECT_EQ(Written(request.get()), "<none>");
}

// One good answer, then one fault per case: wrong type of "response", wrong type of "type", no
// "type", an array at the top, cut text and empty text.
TEST(CMPJSON, ResponseNeedsAStringTypeAndAnObjectResponse) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{\"type\":\"GetCertificates\",\"response\":{\"certificates\":[]}}", true},
      {"{\"type\":\"GetCertificates\",\"response\":[]}", false},
      {"{\"type\":7,\"response\":{}}", false},
      {"{\"response\":{}}", false},
      {"[\"type\",\"response\"]", false},
      {"{\"type\":\"x\",\"response\":{}", false},  // cut short
      {"", false},
  };
  for (const Case& c : cases) {
    Ref<JSONResponse> response(JSONResponse::Create());
    EXPECT_EQ(response->Read(c.text, strlen(c.text)) != 0, c.ok) << c.text;
    Ref<IJSONString> type;
    Ref<IJSONObject> body;
    // Both getters must agree with Read: after a refused answer neither half may be held, even
    // where one of the two members was valid.
    EXPECT_EQ(response->GetType(type.out()) != 0, c.ok) << c.text;
    EXPECT_EQ(response->GetResponse(body.out()) != 0, c.ok) << c.text;
  }
  // A failed read drops what an earlier one held.
  Ref<JSONResponse> response(JSONResponse::Create());
  const char* good = cases[0].text;
  ASSERT_TRUE(response->Read(good, strlen(good)));
  Ref<IJSONArray> rows;
  EXPECT_TRUE(response->GetArray("certificates", rows.out()));
  EXPECT_FALSE(response->GetArray("orvels", rows.out()));
  // Valid JSON without the two members. The same array lookup that worked before must now fail.
  EXPECT_FALSE(response->Read("{}", 2));
  EXPECT_FALSE(response->GetArray("certificates", rows.out()));
  // Nesting past the parser's bound is refused, not followed.
  std::string deep =
      "{\"type\":\"x\",\"response\":{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  EXPECT_FALSE(response->Read(deep.data(), deep.size()));
}

// One row holds good, odd and wrongly typed members, so each reader is tried on all of them.
TEST(CMPJSON, RowReaders) {
  Ref<IJSONObject> row = Row(
      "{\"KeyType\":\"4\",\"KeyUsage\":\"7abc\",\"Text\":\"abc\",\"Big\":\"99999999999999999999999\","
      "\"Number\":5,\"EndTime\":\"2024-01-31 23:59:59\",\"Short\":\"2024-01-31 23:59\"}");
  ASSERT_TRUE(row);
  ULONGLONG n = 1;
  EXPECT_TRUE(GetIntegerMember(row.get(), "KeyType", &n));
  EXPECT_EQ(n, 4u);
  // The conversion stops at the first character that is not a digit, so "7abc" gives 7.
  EXPECT_TRUE(GetIntegerMember(row.get(), "KeyUsage", &n));
  EXPECT_EQ(n, 7u);
  EXPECT_TRUE(GetIntegerMember(row.get(), "Text", &n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(GetIntegerMember(row.get(), "Big", &n));
  // Pins the result for a number too large for an int: the largest 32-bit signed value, and still
  // a success.
  EXPECT_EQ(n, 0x7FFFFFFFu);
  EXPECT_FALSE(GetIntegerMember(row.get(), "Number", &n));  // not a string
  EXPECT_FALSE(GetIntegerMember(row.get(), "Missing", &n));

  // Left unset on purpose of the checks below: the reader must zero the record itself. The text
  // carries no weekday or milliseconds, so both stay 0, although that date was a Wednesday (3).
  SYSTEMTIME t;
  ASSERT_TRUE(GetDateTimeMember(row.get(), "EndTime", &t));
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 31);
  EXPECT_EQ(t.wHour, 23);
  EXPECT_EQ(t.wMinute, 59);
  EXPECT_EQ(t.wSecond, 59);
  EXPECT_EQ(t.wDayOfWeek, 0);
  EXPECT_EQ(t.wMilliseconds, 0);
  // Only five of the six numbers are there, so the seconds are missing and the read fails.
  EXPECT_FALSE(GetDateTimeMember(row.get(), "Short", &t));
  EXPECT_FALSE(GetDateTimeMember(row.get(), "Number", &t));
}

}  // namespace
