#pragma once
// A remote signing server for tests, on 127.0.0.1 (over CMPTestServer's
// HTTP loop), built on the library's own server side: requests are opened
// with OVServerDynamicKeySessionCreate and OVSessionDecrypt with the
// library's current key, replies signed with it (OVSignDataInternal) and
// sealed with OVSessionEncrypt; "sign" signs the hash with OVSignHash. The
// current key must be read before the server is used, and the library must
// stay started while it runs.
//
// It keeps what it saw: each method called with its inner request text,
// and every raw POST body written to a folder of the test's, one file
// each, for a framing check by another program.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IJSONObject;

namespace ovtest {

class CMPTestServer;

// ParseJSONObject: a text as one JSON object with a reference of its own,
// or null. JSONTextMember: a string member's text ("<none>" without one).
IJSONObject* ParseJSONObject(const std::string& text);
std::string JSONTextMember(IJSONObject* pObject, const char* pszName);

// What the server does in place of its normal answers.
struct RemsigServerSwitches {
  bool bErrorCode = false;          // every enveloped reply also has "errorCode" and "errorMessage"
  bool bOtherSigner = false;        // inner replies signed with the other key
  bool bRefuse = false;             // status methods answer status 3
  bool bHold = false;               // status methods answer status 1 (not finished)
  bool bOnlyKeyAgreement = false;   // "get-certificates" lists the key-agreement certificate only
  std::string token;                // returned with a finished "sign-status" when not empty
};

// One method call as the server read it.
struct RemsigServerCall {
  std::string method;
  std::string request;  // the inner request's JSON text (empty for a GET)
};

class RemsigTestServer {
 public:
  // The signature and key-agreement certificates (DER) it lists; the other
  // signer is a private-key context handle (OVCtxReadPrivateKey*), or null.
  // Bodies go to bodyFolder when it is not empty.
  RemsigTestServer(const std::vector<uint8_t>& signCertificate, const std::vector<uint8_t>& agreementCertificate,
                   void* hOtherKey, const std::string& bodyFolder);
  ~RemsigTestServer();
  RemsigTestServer(const RemsigTestServer&) = delete;
  RemsigTestServer& operator=(const RemsigTestServer&) = delete;

  const std::string& Port() const;
  // The address with a path the methods follow ("http://127.0.0.1:<port>/remsig").
  std::string Address() const;

  void SetSwitches(const RemsigServerSwitches& switches);
  std::vector<RemsigServerCall> Calls() const;
  std::vector<std::string> ContentTypes() const;
  // Methods of the calls, in order.
  std::vector<std::string> Methods() const;
  void ClearCalls();
  // How many calls of a method the server has answered in full.
  int Answered(const std::string& method) const;

 private:
  std::vector<uint8_t> Handle(const std::string& path, const std::vector<uint8_t>& body);
  std::string Answer(const std::string& method, const std::string& request, const RemsigServerSwitches& s);

  std::vector<uint8_t> m_sign;
  std::vector<uint8_t> m_agreement;
  void* m_hOtherKey;
  std::string m_folder;
  std::unique_ptr<CMPTestServer> m_http;
  mutable std::mutex m_lock;
  RemsigServerSwitches m_switches;
  std::vector<RemsigServerCall> m_calls;
  int m_nextOperation = 0;
  // The result of each operation by id: the signature's Base64, or the
  // signatures' JSON array.
  std::map<std::string, std::string> m_results;
  int m_bodies = 0;
  std::map<std::string, int> m_answered;
};

}  // namespace ovtest
