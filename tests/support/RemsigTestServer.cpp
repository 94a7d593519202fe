/*
 * Plays a remote signing service whose requests and replies travel in encrypted envelopes. For a
 * POST, authData sets up a session, encryptedData opens to the inner request, Answer chooses the
 * inner reply, and that reply is signed, wrapped as signedData and sealed with the same session.
 * The certificate list is the exception and goes out as plain JSON. A signature takes several
 * calls: "sign" stores its result under the operation id and "sign-status" hands it out. One mutex
 * guards the state shared by the handler and the test's own calls, and it is not held during the
 * cryptographic calls.
 */
#include "RemsigTestServer.h"

#include <cstdio>
#include <cstring>

#include "CMPTestServer.h"
#include "JSON.h"
#include "RefHolder.h"
#include "ovsign.h"

namespace ovtest {

namespace {

using Bytes = std::vector<uint8_t>;

std::string Base64(const uint8_t* p, size_t n) {
  char* psz = nullptr;
  if (OVBASE64Encode(p, (DWORD)n, &psz) != 0 || psz == nullptr) return "";
  std::string s = psz;
  OVFreeMemory(psz);
  return s;
}

// Null, undecodable text and empty data all give an empty vector, so callers need only test for
// empty().
Bytes Unbase64(const char* psz) {
  BYTE* p = nullptr;
  DWORD n = 0;
  if (psz == nullptr || OVBASE64Decode(psz, &p, &n) != 0) return {};
  Bytes b(p, p + n);
  OVFreeMemory(p);
  return b;
}

// Text that is not a JSON object gives an empty holder, which Member accepts and reads as having
// no members.
ov::RefHolder<IJSONObject> Parse(const std::string& text) {
  return ov::RefHolder<IJSONObject>(ParseJSONObject(text));
}

std::string Member(IJSONObject* p, const char* pszName) {
  const std::string text = JSONTextMember(p, pszName);
  return text == "<none>" ? "" : text;
}

// The text goes in unescaped, so it must hold no quote, backslash or control character; Base64 and
// the operation ids made here meet that.
std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

}  // namespace

// The parsed value is dropped on return, so the object lives on through the reference GetObject
// gave, which the caller has to release.
IJSONObject* ParseJSONObject(const std::string& text) {
  ov::RefHolder<IJSONValue> value;
  IJSONObject* pObject = nullptr;
  if (JSONParse(text.c_str(), text.size(), value.out()) && value && value->GetObject(&pObject)) return pObject;
  return nullptr;
}

std::string JSONTextMember(IJSONObject* pObject, const char* pszName) {
  ov::RefHolder<IJSONString> s;
  if (pObject == nullptr || !pObject->GetString(pszName, s.out()) || !s || s->GetText() == nullptr) return "<none>";
  return s->GetText();
}

RemsigTestServer::RemsigTestServer(const Bytes& signCertificate, const Bytes& agreementCertificate, void* hOtherKey,
                                   const std::string& bodyFolder)
    : m_sign(signCertificate), m_agreement(agreementCertificate), m_hOtherKey(hOtherKey), m_folder(bodyFolder) {
  m_http.reset(new CMPTestServer(nullptr));
  // The handler keeps a pointer to this object, so the object must stay at one address. It is set
  // in the constructor's body, when the members Handle uses are already built.
  m_http->SetRawHandler([this](const std::string& path, const Bytes& body) { return Handle(path, body); });
}

RemsigTestServer::~RemsigTestServer() = default;

const std::string& RemsigTestServer::Port() const {
  return m_http->Port();
}

std::string RemsigTestServer::Address() const {
  return "http://127.0.0.1:" + Port() + "/remsig";
}

void RemsigTestServer::SetSwitches(const RemsigServerSwitches& switches) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_switches = switches;
}

std::vector<RemsigServerCall> RemsigTestServer::Calls() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calls;
}

std::vector<std::string> RemsigTestServer::Methods() const {
  std::vector<std::string> out;
  // Calls() takes the lock and returns a copy; taking the lock here as well would deadlock,
  // because the mutex is not recursive.
  for (const RemsigServerCall& c : Calls()) out.push_back(c.method);
  return out;
}

std::vector<std::string> RemsigTestServer::ContentTypes() const {
  return m_http->ContentTypes();
}

// A method not yet answered counts as 0. "get-certificates" stays at 0 too, since Handle returns
// for it before the count, as it does when no session can be made.
int RemsigTestServer::Answered(const std::string& method) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_answered.find(method);
  return it == m_answered.end() ? 0 : it->second;
}

void RemsigTestServer::ClearCalls() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.clear();
}

Bytes RemsigTestServer::Handle(const std::string& path, const Bytes& body) {
  // The last path segment is the method: "/remsig/sign" gives "sign". Without a slash, rfind
  // returns npos, npos + 1 wraps to 0, and the whole path is taken.
  const std::string method = path.substr(path.rfind('/') + 1);
  // One copy serves the whole request, so a SetSwitches call in the middle cannot give a reply
  // built from two settings.
  RemsigServerSwitches s;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    s = m_switches;
  }
  if (method == "get-certificates") {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_calls.push_back({method, ""});
    }
    std::string list = Quoted(Base64(m_agreement.data(), m_agreement.size()));
    if (!s.bOnlyKeyAgreement) list = Quoted(Base64(m_sign.data(), m_sign.size())) + "," + list;
    const std::string text = "{\"certificates\":[" + list + "]}";
    return Bytes(text.begin(), text.end());
  }
  const std::string raw(body.begin(), body.end());
  if (!m_folder.empty()) {
    int n;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Counting under the lock gives each body a number of its own: a third body, for "sign",
      // goes to "003-sign.json". ClearCalls does not restart the numbers.
      n = ++m_bodies;
    }
    char name[32];
    snprintf(name, sizeof name, "/%03d-", n);
    if (FILE* f = fopen((m_folder + name + method + ".json").c_str(), "wb")) {
      fwrite(raw.data(), 1, raw.size(), f);
      fclose(f);
    }
  }
  ov::RefHolder<IJSONObject> envelope = Parse(raw);
  const Bytes auth = Unbase64(Member(envelope.get(), "authData").c_str());
  const Bytes encrypted = Unbase64(Member(envelope.get(), "encryptedData").c_str());
  OrvelSession* session = nullptr;
  // Without a session no reply can be sealed, so the body comes back empty and the call is not
  // recorded.
  if (auth.empty() || OVServerDynamicKeySessionCreate(0, auth.data(), (DWORD)auth.size(), &session) != 0)
    return {};
  BYTE* pPlain = nullptr;
  DWORD dwPlain = 0;
  std::string request;
  // A request that does not decrypt leaves the text empty; the call is still recorded and still
  // gets a sealed reply.
  if (OVSessionDecrypt(session, encrypted.data(), (DWORD)encrypted.size(), &pPlain, &dwPlain) == 0) {
    request.assign(reinterpret_cast<char*>(pPlain), dwPlain);
    OVFreeMemory(pPlain);
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back({method, request});
  }
  std::string reply;
  {
    const std::string inner = Answer(method, request, s);
    BYTE* pSigned = nullptr;
    DWORD dwSigned = 0;
    ULONGLONG qwSigned = 0;
    std::string signedData;
    // If the other key fails to sign, signedData stays empty; there is no fallback to the current
    // key, so a reply never passes for a normally signed one.
    if (s.bOtherSigner && m_hOtherKey != nullptr) {
      if (OVCtxSignData(m_hOtherKey, 1, reinterpret_cast<const BYTE*>(inner.data()), inner.size(), 0, 1, &pSigned,
                        &qwSigned) == 0) {
        signedData = Base64(pSigned, (size_t)qwSigned);
        // Buffers from the context call are freed by the context's own function, those of the
        // other calls by OVFreeMemory; keep the pairs together.
        OVCtxFreeMemory(nullptr, pSigned);
      }
    } else if (OVSignDataInternal(TRUE, reinterpret_cast<const BYTE*>(inner.data()), (DWORD)inner.size(), nullptr,
                                  &pSigned, &dwSigned) == 0) {
      signedData = Base64(pSigned, dwSigned);
      OVFreeMemory(pSigned);
    }
    const std::string middle = "{\"signedData\":" + Quoted(signedData) + "}";
    BYTE* pSealed = nullptr;
    DWORD dwSealed = 0;
    if (OVSessionEncrypt(session, reinterpret_cast<const BYTE*>(middle.data()), (DWORD)middle.size(), &pSealed,
                         &dwSealed) == 0) {
      // The error stands beside a reply that would open.
      reply = std::string(s.bErrorCode ? "{\"errorCode\":7,\"errorMessage\":\"refused\"," : "{") +
              "\"encryptedData\":" + Quoted(Base64(pSealed, dwSealed)) + "}";
      OVFreeMemory(pSealed);
    }
  }
  OVSessionDestroy(session);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Counted once the reply is built, so a call shows in Calls() before it shows here.
    ++m_answered[method];
  }
  return Bytes(reply.begin(), reply.end());
}

std::string RemsigTestServer::Answer(const std::string& method, const std::string& request,
                                     const RemsigServerSwitches& s) {
  ov::RefHolder<IJSONObject> in = Parse(request);
  const std::string id = Member(in.get(), "operationId");
  if (method == "acquire-operation-id") {
    std::lock_guard<std::mutex> lock(m_lock);
    char head[16];
    // "op" and six digits make 8 characters, and 80 of "x" fill the id to 88. The first id starts
    // "op000001", as the counter is raised before use.
    snprintf(head, sizeof head, "op%06d", ++m_nextOperation);
    return "{\"operationId\":" + Quoted(std::string(head) + std::string(88 - strlen(head), 'x')) + "}";
  }
  if (method == "release-operation-id") return "{\"status\":2}";
  if (method == "sign") {
    std::string result;
    // A "hashes" array selects the batch form, whose result is a JSON array; otherwise the single
    // "hash" member is signed and the result is one quoted string.
    ov::RefHolder<IJSONArray> hashes;
    if (in && in->GetArray("hashes", hashes.out()) && hashes) {
      result = "[";
      for (DWORD i = 0; i < hashes->GetCount(); ++i) {
        ov::RefHolder<IJSONString> h;
        std::string text;
        if (hashes->GetString(i, h.out()) && h && h->GetText() != nullptr) text = h->GetText();
        // A hash that cannot be decoded or signed still gets an element, with an error in place of
        // the signature, so the results keep the order and count of the request.
        const Bytes hash = Unbase64(text.c_str());
        char* pszSign = nullptr;
        std::string element = "{\"hash\":" + Quoted(text);
        if (!hash.empty() && OVSignHash(nullptr, hash.data(), (DWORD)hash.size(), &pszSign, nullptr, nullptr) == 0) {
          element += ",\"signature\":" + Quoted(pszSign);
          OVFreeMemory(pszSign);
        } else {
          element += ",\"errorCode\":7,\"errorMessage\":\"no signature\"";
        }
        result += (i ? "," : "") + element + "}";
      }
      result += "]";
    } else {
      const Bytes hash = Unbase64(Member(in.get(), "hash").c_str());
      char* pszSign = nullptr;
      if (!hash.empty() && OVSignHash(nullptr, hash.data(), (DWORD)hash.size(), &pszSign, nullptr, nullptr) == 0) {
        result = Quoted(pszSign);
        OVFreeMemory(pszSign);
      }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Stored before status 1 goes out, so a client that asks for the status next finds the result.
    // A failed single hash is stored as empty text.
    m_results[id] = result;
    return "{\"status\":1}";
  }
  if (method == "generate-pk" || method == "read-pk") return "{\"status\":1}";
  if (method == "sign-status") {
    // Refusal is tested first, so it wins when both switches are set.
    if (s.bRefuse) return "{\"status\":3}";
    if (s.bHold) return "{\"status\":1}";
    std::string result;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // An id never signed gives an empty result, which is answered below as a finished operation
      // with an empty signature.
      result = m_results[id];
    }
    const std::string token = s.token.empty() ? "" : ",\"token\":" + Quoted(s.token);
    // The first character tells the forms apart: an array starts with "[", a single signature with
    // its quote. The empty test must come first to make index 0 valid.
    if (!result.empty() && result[0] == '[') return "{\"status\":2,\"signatures\":" + result + token + "}";
    return "{\"status\":2,\"signature\":" + (result.empty() ? "\"\"" : result) + token + "}";
  }
  // These operations never finish here: the answer is refused or still pending, whatever bHold
  // says.
  if (method == "generate-pk-status" || method == "read-pk-status") {
    if (s.bRefuse) return "{\"status\":3}";
    return "{\"status\":1}";
  }
  return "{\"status\":0}";
}

}  // namespace ovtest
