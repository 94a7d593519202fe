#pragma once
// A CMP server of the certification authority for tests, on 127.0.0.1 on a
// free port, started by a test and stopped when the object goes. It answers
// the HTTP POSTs the connectors send for protocol kind 1 (any path; the body
// is the request). Requests and replies are read and written here, straight
// from the message tables, not by the library's message writers:
//
//   message: u32 type, u32 second word (0 in a request, the status in a
//            reply), data; little-endian
//   level 0: ContentInfo { data, OCTET STRING message }
//   level 1: ContentInfo { signedData, SignedData with the message as its
//            data content, one signer, its certificate included }
//   level 2: ContentInfo { envelopedData } for the recipient, holding the
//            DER of the level-1 SignedData (without its ContentInfo)
//
// The server's authority (CMPTestAuthority) is made by the test: an own
// CA certificate and a CMP-server certificate issued by it (extended key
// usage of a CMP server, DNS name given), for a national (DSTU 4145), RSA
// or ECDSA key. Its signatures, checks and envelopes go through OpenSSL's
// CMS for RSA and ECDSA, and through the library's formats object with the
// server's key for national keys.
//
// Every request type gets a handler the test registers (std::function of
// the request to the reply); a type without a handler answers status 8.
// Faults (SetFault) override what the handler says, for one reply or all.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SPKIFormats;

namespace ovtest {

using CMPBytes = std::vector<uint8_t>;

enum class CMPTestKeyKind { National, RSA, ECDSA };

// A test certification authority with its CMP server's certificate and
// keys. Made once per test (or suite); everything it signs verifies under
// CACertificate().
class CMPTestAuthority {
 public:
  // Makes an authority of the kind. National keys need the formats object
  // of the process (the started library's or a test environment's); it
  // must outlive the authority. The server certificate carries dnsName as
  // its DNS name (for OpenSSL kinds, further names may follow as
  // "a,DNS:b"). A national authority holds objects of the formats object and
  // is destroyed before it. Null with the reason in *pWhy on failure.
  static std::unique_ptr<CMPTestAuthority> Make(CMPTestKeyKind kind, SPKIFormats* pFormats,
                                                const std::string& dnsName, std::string* pWhy = nullptr);
  virtual ~CMPTestAuthority() = default;

  CMPTestKeyKind Kind() const { return m_kind; }
  SPKIFormats* Formats() const { return m_pFormats; }
  const std::string& DNSName() const { return m_dnsName; }
  const CMPBytes& CACertificate() const { return m_caCertificate; }
  const CMPBytes& ServerCertificate() const { return m_serverCertificate; }

  // Signs the content as a level-1 ContentInfo (signedData) with the server
  // key and certificate; empty on failure.
  CMPBytes SignContent(const CMPBytes& content) const { return Sign(false, content); }
  // The same with the key of a subscriber of the same CA, whose certificate
  // (SubscriberCertificate) is valid but not a CMP server's.
  CMPBytes SignContentAsSubscriber(const CMPBytes& content) const { return Sign(true, content); }
  const CMPBytes& SubscriberCertificate() const { return m_subscriberCertificate; }
  // Checks a level-1 ContentInfo: its one signer's signature over the
  // data content with the certificate the SignedData carries, or else one
  // of `known` (the server's database). The content and the signer's
  // certificate (DER) go out; false when it does not verify.
  virtual bool VerifyContent(const CMPBytes& signedData, const std::vector<CMPBytes>& known, CMPBytes* pContent,
                             CMPBytes* pSignerCertificate) const = 0;
  // Envelopes the bytes for the recipient certificate (level 2) with the
  // server's key; empty on failure.
  virtual CMPBytes Envelope(const CMPBytes& content, const CMPBytes& recipientCertificate) const = 0;
  // Develops a level-2 ContentInfo addressed to the server's certificate;
  // false when it cannot.
  virtual bool Develop(const CMPBytes& enveloped, CMPBytes* pContent) const = 0;

  // Issues a subscriber's certificate for a certificate request (PKCS #10,
  // or the library's own form for national keys) signed by the CA, valid
  // from yesterday for `days` days, with the next serial; empty on failure.
  // RSA and ECDSA subscribers may sign and receive envelopes (key
  // encipherment, key agreement).
  virtual CMPBytes Issue(const CMPBytes& request, const std::string& commonName, int days = 30) = 0;
  // The CA-issuers address that certificates issued from now on carry
  // (empty: none).
  void SetCAIssuersURL(const std::string& url) { m_caIssuersURL = url; }
  // A new subscriber of a national CA whose one key signs and agrees keys:
  // its certificate, valid from yesterday for 30 days with the CA-issuers
  // address, and the key in a PFX of the formats object under the
  // password. False for the other kinds and on failure.
  virtual bool MakeSubscriber(const std::string& commonName, const char* pszPassword, CMPBytes* pContainer,
                              CMPBytes* pCertificate) {
    (void)commonName, (void)pszPassword, (void)pContainer, (void)pCertificate;
    return false;
  }
  // A CRL of the CA listing the serials revoked so far (Revoke); empty on
  // failure.
  virtual CMPBytes CRL() = 0;
  // Marks a certificate of this CA revoked (reason per RFC 5280 codes) or
  // on hold (reason 6) for the next CRL.
  void Revoke(const CMPBytes& certificate, int reason);

 protected:
  explicit CMPTestAuthority(CMPTestKeyKind kind) : m_kind(kind) {}
  // The signature of either signer.
  virtual CMPBytes Sign(bool bSubscriber, const CMPBytes& content) const = 0;
  struct Revoked {
    CMPBytes serial;  // big-endian, as in the certificate
    int reason;
  };
  CMPTestKeyKind m_kind;
  SPKIFormats* m_pFormats = nullptr;
  std::string m_dnsName;
  std::string m_caIssuersURL;
  CMPBytes m_caCertificate;
  CMPBytes m_serverCertificate;
  CMPBytes m_subscriberCertificate;
  std::vector<Revoked> m_revoked;
};

// One request as the server read it.
struct CMPTestRequest {
  uint32_t type = 0;
  uint32_t second = 0;
  CMPBytes data;
  int level = 0;
  // The signer's certificate (DER) of a level 1 or 2 request; empty at
  // level 0.
  CMPBytes signerCertificate;
};

// What a handler answers.
struct CMPTestReply {
  uint32_t type = 0;
  uint32_t status = 1;
  CMPBytes data;
  // 0 plain, 1 signed, 2 signed and enveloped for the request's signer
  // (for the database's key-agreement certificate of the signer's subject
  // when the signer's own certificate agrees and enciphers no keys).
  int level = 0;
};

using CMPTestHandler = std::function<CMPTestReply(const CMPTestRequest&)>;
// A body that is not a ContentInfo (the JSON queries): the path of the
// POST and its body to the answer's body.
using CMPTestRawHandler = std::function<CMPBytes(const std::string& path, const CMPBytes& body)>;

// What the server does in place of a proper reply.
enum class CMPTestFault {
  None,
  Status,         // the handler's reply with SetFault's status
  WrongType,      // the handler's reply with another type (its type + 100)
  ShortReply,     // a level-0 ContentInfo whose content has 7 bytes
  OtherKey,       // signed by a key of another authority of the same kind
  Unsigned,       // the handler's reply at level 0 whatever it asked
  NotCMS,         // bytes that are no ContentInfo
  EmptyBody,      // HTTP 200 with an empty body
  DropConnection, // the connection closed without an answer
  HTTPError,      // HTTP 500
  SubscriberKey,  // signed by a subscriber of the same CA, not the server
  OtherRecipient,    // a level-2 reply enveloped for the server's own
                     // certificate, not the request's signer
  TamperedEnvelope,  // a level-2 reply whose last byte (of the encrypted
                     // content) is changed
};

class CMPTestServer {
 public:
  // Starts listening on 127.0.0.1 (a free port); Port() is empty when it
  // could not. The authority signs the replies of levels 1 and 2.
  explicit CMPTestServer(CMPTestAuthority* pAuthority);
  ~CMPTestServer();
  CMPTestServer(const CMPTestServer&) = delete;
  CMPTestServer& operator=(const CMPTestServer&) = delete;

  const std::string& Port() const { return m_port; }
  std::string Address() const { return "127.0.0.1"; }
  CMPTestAuthority* Authority() const { return m_pAuthority; }

  // The handler of a request type (replaces an earlier one).
  void SetHandler(uint32_t type, CMPTestHandler handler);
  void SetRawHandler(CMPTestRawHandler handler);
  // A handler that answers every request of the type with the data, of
  // the same type, status 1, at level 0.
  void SetPlainReply(uint32_t type, const CMPBytes& data);
  // A fault for the next `count` replies (0: every reply until changed);
  // the status is used by CMPTestFault::Status.
  void SetFault(CMPTestFault fault, uint32_t status = 1, int count = 0);

  // The small certificate database the handlers answer from; the signers
  // of requests whose signed data carries no certificate are found here.
  void AddCertificate(const CMPBytes& der);
  std::vector<CMPBytes> Certificates() const;
  // Certificates for which the predicate holds.
  std::vector<CMPBytes> FindCertificates(const std::function<bool(const CMPBytes&)>& match) const;

  // What came in: every request read (also those that failed to verify:
  // then `level` is -1) and the number of HTTP requests.
  std::vector<CMPTestRequest> Requests() const;
  int HTTPRequestCount() const;
  // The Content-Type header of every HTTP request in order (empty when it
  // carried none).
  std::vector<std::string> ContentTypes() const;

  // The message and ContentInfo writers of the server, for tests that build
  // replies by hand.
  static CMPBytes Message(uint32_t type, uint32_t second, const CMPBytes& data);
  static CMPBytes DataContentInfo(const CMPBytes& content);

 private:
  void Serve();
  void Answer(int socket);
  CMPBytes Reply(const std::string& path, const CMPBytes& body);
  CMPBytes Protect(const CMPTestReply& reply, const CMPTestRequest& request, CMPTestFault fault);
  CMPBytes RecipientOf(const CMPBytes& signer) const;

  CMPTestAuthority* m_pAuthority;
  std::unique_ptr<CMPTestAuthority> m_pOtherAuthority;
  int m_listener = -1;
  int m_wake[2] = {-1, -1};
  std::string m_port;
  std::thread m_thread;
  mutable std::mutex m_lock;
  std::vector<std::pair<uint32_t, CMPTestHandler>> m_handlers;
  CMPTestRawHandler m_rawHandler;
  CMPTestFault m_fault = CMPTestFault::None;
  uint32_t m_faultStatus = 1;
  int m_faultCount = 0;
  std::vector<CMPBytes> m_certificates;
  std::vector<CMPTestRequest> m_requests;
  int m_httpRequests = 0;
  std::vector<std::string> m_contentTypes;
};

}  // namespace ovtest
