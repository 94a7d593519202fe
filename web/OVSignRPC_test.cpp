// The service object end to end, in process: the library's export, the
// initialisation over the generated core library beside this program (its
// built exports reach the real library, the others answer "not supported"),
// and requests through the operation that carries the page's Origin. Every
// response is held against the JSON-RPC rules in python3.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OVSignRPC.h"
#include "RPCResponseChecker.h"
#include "RPCTestObjects.h"

namespace {

const char kOriginA[] = "https://a.example";
const char kOriginB[] = "https://b.example";

// Leaves the JSON object open on purpose: the closing brace comes from NoSession, NewSession or
// InSession, so every request has to pass through exactly one of them. `params` goes in as raw
// JSON, and a method name is not escaped.
std::string Call(const std::string& method, const std::string& params = "[]", int id = 1) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
}
std::string NoSession(const std::string& call) { return call + "}"; }
// A null session_id asks for a session to be made, while leaving the member out, as NoSession
// does, runs the request in the default session.
std::string NewSession(const std::string& call) { return call + ",\"session_id\":null}"; }
std::string InSession(const std::string& call, const std::string& id) {
  return call + ",\"session_id\":\"" + id + "\"}";
}

// The first capture of the pattern in the text, "" when it does not match.
std::string Find(const std::string& text, const char* pattern) {
  // Every pattern passed here needs one capture group, since the result is m[1] and not the whole
  // match.
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}
// The text after `key` up to the first of `ends`, "" without the key; plain
// searches, since the threads of the lane share nothing of std::regex.
std::string After(const std::string& text, const std::string& key, const char* ends, size_t from = 0) {
  const size_t at = text.find(key, from);
  if (at == std::string::npos)
    return "";
  const size_t begin = at + key.size();
  // When none of `ends` follows, find_first_of gives npos and substr cuts the huge count down to
  // the rest of the text. For `"code":-32601,"message"` with key `"code":` and ends `,` the result
  // is -32601.
  return text.substr(begin, text.find_first_of(ends, begin) - begin);
}
// The parameters of a method that takes one library context.
std::string ContextParams(const std::string& handle) {
  return "[{\"className\":\"OrvelContext\",\"classVersion\":1,\"classFields\":{\"handle\":\"" + handle + "\"}}]";
}
// Works on error answers too, because a request that fails in a new session still carries the
// session's id.
std::string SessionId(const std::string& response) { return After(response, "\"session_id\":\"", "\""); }
// The top-level JSON-RPC error code, "" for an answer of a method that ran.
std::string RPCError(const std::string& response) {
  // The match must sit at position 0: a method's own answer also holds an "error" object with a
  // code, but nested under "result", and must not be taken for a protocol error.
  return response.rfind("{\"error\":{\"code\":", 0) == 0 ? After(response, "\"code\":", ",") : "";
}
// The method answer's code, "" for a JSON-RPC error.
std::string MethodCode(const std::string& response) {
  return After(response, "\"result\":{\"error\":{\"code\":", ",");
}

// Owns the one reference to a service object and keeps each response for a single check at the
// end. Object() and Sessions() reach past the interface into the implementation, so tests can move
// the clock, look at sessions and count sweeps.
class Service {
 public:
  Service() {
    IOVSignRPC* p = nullptr;
    // EXPECT and not ASSERT, since a fatal gtest assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(OVSignRPCGetInterface(&p), TRUE);
    m_p = p;
  }
  ~Service() {
    if (m_p != nullptr) {
      // A count of 0 shows that the test held the last reference; one leaked anywhere on the way
      // fails here.
      EXPECT_EQ(m_p->Release(), 0u);
    }
  }
  IOVSignRPC* operator->() { return m_p; }
  OVSignRPC* Object() { return static_cast<OVSignRPC*>(m_p); }
  OVRPCSessions* Sessions() { return Object()->GetSessions(); }

  // Send: the response text (also kept for the checker), "NO RESPONSE" when
  // the service gave none.
  std::string Send(const std::string& request, const char* pszOrigin = kOriginA) {
    const std::string response = rpctest::Exchange(m_p, pszOrigin, request);
    if (response == "NO RESPONSE")
      return response;
    // The lock covers only the record, not the exchange above it, so requests from several threads
    // really overlap inside the service. The text and its count change together, one line for each
    // response.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Responses += response + "\n";
    ++m_nResponses;
    return response;
  }

  // Every response so far keeps the JSON-RPC rules.
  void ExpectValidResponses() {
    // Reads the record without the lock, so threads that call Send must have been joined first.
    // The checker has to report as many valid responses as were recorded, which also catches one
    // that was lost or split.
    const ovtest::ShellResult r = ovtest::CheckRPCResponses(m_Responses);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("valid " + std::to_string(m_nResponses)), std::string::npos) << r.output;
  }

 private:
  IOVSignRPC* m_p = nullptr;
  std::mutex m_Lock;
  std::string m_Responses;
  size_t m_nResponses = 0;
};

// Each test gets a fresh, initialised service, and TearDown checks all its responses while the
// service still exists. Tests that need the state before Initialize, or that call it another way,
// use a plain TEST and their own Service.
class OVSignRPCRoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_service->Initialize(), TRUE); }
  void TearDown() override { m_service.ExpectValidResponses(); }
  Service m_service;
};

TEST(OVSignRPCRoadStart, RequestBeforeInitializeIsAnInternalErrorWithItsId) {
  Service service;
  EXPECT_EQ(service->IsInitialized(), FALSE);
  // Id 7 instead of the default 1 shows that the id in the answer is taken from the request.
  const std::string response = service.Send(NoSession(Call("GetVersion", "[]", 7)));
  EXPECT_EQ(response,
            "{\"error\":{\"code\":-32603,\"message\":\"Server error. Internal rpc error\"},\"id\":7,\"jsonrpc\":\"2.0\"}");
  // The flags must both be 1; then there is no response at all.
  char* pText = nullptr;
  ULONGLONG cb = 0;
  const std::string request = NoSession(Call("GetVersion"));
  EXPECT_EQ(service->ProcessRequestFromOrigin(1, 0, "", request.data(), request.size(), &pText, &cb), FALSE);
  EXPECT_EQ(pText, nullptr);
  service.ExpectValidResponses();
}

TEST_F(OVSignRPCRoad, GetVersionWithoutSessionAnswersTheVersion) {
  const std::string response = m_service.Send(NoSession(Call("GetVersion")));
  EXPECT_EQ(Find(response, "\"result\":\\{\"error\":\\{\"code\":0,\"message\":\"[^\"]*\"\\},\"result\":\"([^\"]*)\""),
            "1.3.100")
      << response;
  EXPECT_EQ(response.find("session_id"), std::string::npos) << response;
  // A parameter too many, and the name in another case.
  EXPECT_EQ(MethodCode(m_service.Send(NoSession(Call("GetVersion", "[1]")))), "2");
  // The two failures come back at different levels: a wrong parameter count is reported inside the
  // method's result, an unknown name as a JSON-RPC error. Method names are case-sensitive.
  EXPECT_EQ(RPCError(m_service.Send(NoSession(Call("getversion")))), "-32601");
}

TEST_F(OVSignRPCRoad, EveryMethodWithoutItsHandlerAnswersNotSupported) {
  std::vector<std::string> names;
// Each entry of the included list becomes one if statement that compares the handler's spelling
// with NotBuilt, so the test follows the table without a list of its own.
#define RPC_METHOD(position, name, handler) \
  if (std::string(#handler) == "NotBuilt") names.push_back(#name);
#include "RPCMethods.def"
#undef RPC_METHOD
  // The expectation is that no method is left without a handler. EXPECT lets the test go on when
  // there are some, and the loop then checks that each of them answers 65534.
  EXPECT_EQ(names.size(), 0u);
  for (const std::string& name : names)
    EXPECT_EQ(MethodCode(m_service.Send(NoSession(Call(name)))), "65534") << name;
}

TEST_F(OVSignRPCRoad, NewSessionsGetTheirOwnIdsAndAreReachedByThem) {
  const std::string first = SessionId(m_service.Send(NewSession(Call("GetVersion"))));
  const std::string second = SessionId(m_service.Send(NewSession(Call("GetVersion"))));
  const std::regex digits("[0-9A-F]{32}");
  EXPECT_TRUE(std::regex_match(first, digits)) << first;
  EXPECT_TRUE(std::regex_match(second, digits)) << second;
  EXPECT_NE(first, second);

  // The request names the session: it runs with that session's language.
  OVRPCSession* pSession = nullptr;
  // FindSession hands out a reference that the caller must release. The language is set on the
  // live session object, so the next request naming this id sees it.
  ASSERT_TRUE(m_service.Sessions()->FindSession(second.c_str(), &pSession));
  pSession->SetLanguage(2);
  pSession->Release();
  const std::string plain = m_service.Send(InSession(Call("GetVersion"), first));
  const std::string named = m_service.Send(InSession(Call("GetVersion"), second));
  EXPECT_EQ(SessionId(named), second);
  EXPECT_EQ(MethodCode(named), "0");
  const std::string text = "\"message\":\"([^\"]*)\"";
  // Both requests are the same but for the session, so a different message text can only come from
  // the language set on the second one.
  EXPECT_NE(Find(plain, text.c_str()), Find(named, text.c_str())) << plain << "\n" << named;
  // An id nobody was given.
  EXPECT_EQ(RPCError(m_service.Send(InSession(Call("GetVersion"), std::string(32, '0')))), "-32510");
}

// Worked through in seconds: both sessions start at 0. The request at 3599 moves the expiry of
// `kept` to 7199, so it still answers at 7198, where `left` has been over since 3600. That answer
// moves the expiry to 10798, and at 10799 `kept` is refused as well.
TEST_F(OVSignRPCRoad, SessionExpiresAnHourAfterItsLastRequest) {
  const std::string kept = SessionId(m_service.Send(NewSession(Call("GetVersion"))));
  const std::string left = SessionId(m_service.Send(NewSession(Call("GetVersion"))));
  RPCSessionClock* pClock = m_service.Sessions()->GetClock();
  pClock->Advance(3599);
  EXPECT_EQ(MethodCode(m_service.Send(InSession(Call("GetVersion"), kept))), "0");
  // The request moved the expiry: 3599 s on, the first hour is long over.
  pClock->Advance(3599);
  EXPECT_EQ(MethodCode(m_service.Send(InSession(Call("GetVersion"), kept))), "0");
  EXPECT_EQ(RPCError(m_service.Send(InSession(Call("GetVersion"), left))), "-32510");
  pClock->Advance(3601);
  EXPECT_EQ(RPCError(m_service.Send(InSession(Call("GetVersion"), kept))), "-32510");
  // Still in the table until a sweep, and refused all the same.
  EXPECT_EQ(m_service.Sessions()->GetSessionCount(), 2u);
  // The default session never expires.
  EXPECT_EQ(MethodCode(m_service.Send(NoSession(Call("GetVersion")))), "0");
}

// The Origin is compared as text: the same host with an explicit :443 is refused although that is
// the default port of https. A refusal gives the same code as an unknown id, and it leaves the
// session usable for its owner.
TEST_F(OVSignRPCRoad, SessionAnswersOnlyTheOriginThatCreatedIt) {
  const std::string id = SessionId(m_service.Send(NewSession(Call("GetVersion")), kOriginA));
  EXPECT_EQ(RPCError(m_service.Send(InSession(Call("GetVersion"), id), kOriginB)), "-32510");
  EXPECT_EQ(RPCError(m_service.Send(InSession(Call("GetVersion"), id), "")), "-32510");
  EXPECT_EQ(RPCError(m_service.Send(InSession(Call("GetVersion"), id), "https://a.example:443")), "-32510");
  EXPECT_EQ(MethodCode(m_service.Send(InSession(Call("GetVersion"), id), kOriginA)), "0");
  // A caller in the process has the Origin "": its sessions are its own.
  char* pText = nullptr;
  ULONGLONG cb = 0;
  const std::string request = InSession(Call("GetVersion"), id);
  // ASSERT, because the string below is built from pText and cb, which are filled only on success.
  // The buffer comes from the service and goes back through its FreeMemory.
  ASSERT_TRUE(m_service->ProcessRequest(1, 1, request.data(), request.size(), &pText, &cb));
  EXPECT_EQ(RPCError(std::string(pText, cb)), "-32510");
  m_service->FreeMemory(pText);
}

// The session outlives the failed request: the id that came with the error serves the next call.
TEST_F(OVSignRPCRoad, UnknownMethodInNewSessionCarriesTheNewId) {
  const std::string response = m_service.Send(NewSession(Call("NoSuchMethod")));
  EXPECT_EQ(RPCError(response), "-32601");
  const std::string id = SessionId(response);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << response;
  EXPECT_EQ(MethodCode(m_service.Send(InSession(Call("GetVersion"), id))), "0");
}

TEST_F(OVSignRPCRoad, NewSessionMayUseTheWorkFolderTheDefaultSessionMayNot) {
  const std::string id = SessionId(m_service.Send(NewSession(Call("GetVersion"))));
  OVRPCSession* pSession = nullptr;
  // Each lookup returns its own reference, so the pointer is released before it is used again for
  // the default session.
  ASSERT_TRUE(m_service.Sessions()->FindSession(id.c_str(), &pSession));
  EXPECT_EQ(pSession->GetAllowedPaths()->GetCount(), 1);
  pSession->Release();
  ASSERT_TRUE(m_service.Sessions()->GetDefaultSession(&pSession));
  EXPECT_EQ(pSession->GetAllowedPaths()->GetCount(), 0);
  pSession->Release();
}

TEST_F(OVSignRPCRoad, APageMovesAFileThroughItsWorkFolderWithoutAQuestion) {
  // No box handler: a question would be refused.
  const std::string id = SessionId(m_service.Send(NewSession(Call("GetInstallPath"))));
  // The quotes are part of the value, since it is pasted into the parameters as a JSON string. The
  // process id keeps runs that share the folder apart.
  const std::string path =
      "\"" + std::string(m_service.Object()->GetWorkFolder()) + "/road-" + std::to_string(getpid()) + ".bin\"";
  const std::string bytes = "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"AQID\"}}";
  EXPECT_EQ(MethodCode(m_service.Send(InSession(Call("WriteFile", "[" + path + "," + bytes + "]"), id))), "0");
  // The order matters. The default session's read comes while the file still exists, so its code 2
  // is a refusal and not a missing file; only after DeleteFile does the same code from GetFileSize
  // show that the file is gone.
  const std::string read = m_service.Send(InSession(Call("ReadFile", "[" + path + "]"), id));
  EXPECT_EQ(MethodCode(read), "0");
  EXPECT_NE(read.find("\"data\":\"AQID\""), std::string::npos) << read;
  EXPECT_EQ(MethodCode(m_service.Send(NoSession(Call("ReadFile", "[" + path + "]")))), "2");
  EXPECT_EQ(MethodCode(m_service.Send(InSession(Call("DeleteFile", "[" + path + "]"), id))), "0");
  EXPECT_EQ(MethodCode(m_service.Send(InSession(Call("GetFileSize", "[" + path + "]"), id))), "2");
}

TEST_F(OVSignRPCRoad, WithoutPolicyEverySettingsGroupIsForbidden) {
  // The tests have no policy file where the service looks for it.
  EXPECT_EQ(m_service.Object()->GetForbiddenSettings() & 0x7FF, 0x7FFu);
  EXPECT_NE(m_service.Object()->GetWorkFolder()[0], '\0');
}

TEST_F(OVSignRPCRoad, FinalizeDuringSweepsReturnsAtOnce) {
  OVRPCSessions* pSessions = m_service.Sessions();
  // Ten thousand sessions give every sweep a long table to walk, so that Finalize is likely to
  // meet one under way.
  for (int i = 0; i < 10000; ++i) {
    OVRPCSession* pSession = nullptr;
    ASSERT_TRUE(pSessions->CreateSession(kOriginA, &pSession));
    pSession->Release();
  }
  pSessions->SetSweepInterval(0);
  // The deadline turns a sweeper that never runs into a failed ASSERT instead of a hanging test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pSessions->GetSweepCount() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(pSessions->GetSweepCount(), 3u);
  const auto start = std::chrono::steady_clock::now();
  m_service->Finalize();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(m_service->IsInitialized(), FALSE);
  // The session table goes with Finalize, so pSessions must not be used from here on.
  EXPECT_EQ(m_service.Object()->GetSessions(), nullptr);
}

// The first session starts at 0 and the second at 3000. At 3700 the first is past its 3600 seconds
// and the second is only 700 seconds old, so one sweep has to tell them apart.
TEST_F(OVSignRPCRoad, SweepRemovesExpiredSessionsOnly) {
  const std::string gone = SessionId(m_service.Send(NewSession(Call("GetVersion"))));
  OVRPCSessions* pSessions = m_service.Sessions();
  pSessions->GetClock()->Advance(3000);
  const std::string kept = SessionId(m_service.Send(NewSession(Call("GetVersion"))));
  pSessions->GetClock()->Advance(700);
  const ULONGLONG qwSweeps = pSessions->GetSweepCount();
  pSessions->SetSweepInterval(1);
  // Two more sweeps, not one: a sweep already running when the count was read may have passed the
  // expired session before the clock moved, but the one after it sees the new time.
  while (pSessions->GetSweepCount() < qwSweeps + 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pSessions->GetSessionCount(), 1u);
  EXPECT_EQ(RPCError(m_service.Send(InSession(Call("GetVersion"), gone))), "-32510");
  EXPECT_EQ(MethodCode(m_service.Send(InSession(Call("GetVersion"), kept))), "0");
}

TEST(OVSignRPCInterface, AgentReachesTheOperationsByTheirSlots) {
  Service service;
  IOVSignRPC* p = static_cast<IOVSignRPC*>(service.Object());
  // The first word of the object points to its table of virtual functions, and each is called with
  // the object as an explicit first argument. The slots count from 0 and are fixed for callers
  // that use them this way: reordering the interface's virtual functions, or inserting one ahead
  // of these, breaks them even though C++ callers still compile.
  void* const* pTable = *reinterpret_cast<void* const* const*>(p);
  auto initialize = reinterpret_cast<BOOL (*)(IOVSignRPC*)>(pTable[6]);
  auto isInitialized = reinterpret_cast<BOOL (*)(IOVSignRPC*)>(pTable[5]);
  auto process = reinterpret_cast<BOOL (*)(IOVSignRPC*, UINT, UINT, const char*, const char*, ULONGLONG, char**,
                                           ULONGLONG*)>(pTable[11]);
  auto freeMemory = reinterpret_cast<void (*)(IOVSignRPC*, void*)>(pTable[1]);
  ASSERT_EQ(initialize(p), TRUE);
  EXPECT_EQ(isInitialized(p), TRUE);
  const std::string request = NoSession(Call("GetVersion"));
  char* pText = nullptr;
  ULONGLONG cb = 0;
  ASSERT_EQ(process(p, 1, 1, kOriginA, request.data(), request.size(), &pText, &cb), TRUE);
  EXPECT_NE(std::string(pText, cb).find("\"1.3.100\""), std::string::npos);
  freeMemory(p, pText);
}

// Each thread sends 1 request for its session and then 40 rounds, 8 of each kind; the token round
// sends two, which makes 49 a thread and 392 responses in all when everything succeeds. The
// sweeper runs throughout, and the NoSuchMethod rounds keep adding sessions to the table it walks.
TEST(OVSignRPCThreads, EightThreadsSendRequestsAtOnce) {
  Service service;
  ASSERT_EQ(service->Initialize(), TRUE);
  service.Sessions()->SetSweepInterval(1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it; `service` and `failures` may
    // go by reference because the threads are joined before either ends.
    threads.emplace_back([&service, &failures, t] {
      const char* pszOrigin = t % 2 == 0 ? kOriginA : kOriginB;
      const std::string id = SessionId(service.Send(NewSession(Call("GetVersion")), pszOrigin));
      for (int i = 0; i < 40; ++i) {
        bool ok = true;
        switch (i % 5) {
          case 0: ok = MethodCode(service.Send(NoSession(Call("GetVersion")), pszOrigin)) == "0"; break;
          case 1: ok = MethodCode(service.Send(InSession(Call("GetVersion"), id), pszOrigin)) == "0"; break;
          case 2: ok = RPCError(service.Send(NewSession(Call("NoSuchMethod")), pszOrigin)) == "-32601"; break;
          case 3: {
            // Every thread issues and revokes tokens of the default session.
            const std::string handle = After(service.Send(NoSession(Call("CtxCreate")), pszOrigin), "\"handle\":\"", "\"");
            // The size is checked first, so a CtxCreate that gave no handle counts as a failure
            // and no CtxFree is sent with an empty one.
            ok = handle.size() == 16 &&
                 MethodCode(service.Send(NoSession(Call("CtxFree", ContextParams(handle))), pszOrigin)) == "0";
            break;
          }
          default: ok = MethodCode(service.Send(NoSession(Call("ResetPrivateKey")), pszOrigin)) == "0"; break;
        }
        if (!ok) ++failures;
      }
    });
  }
  // The join must come before the rest: the record of responses is read without its lock, and
  // Finalize takes away the session table that the requests use.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  service->Finalize();
  service.ExpectValidResponses();
}

}  // namespace
