#ifndef OVSIGN_CMS_ENVELOPINGEXPORTFRAME_H
#define OVSIGN_CMS_ENVELOPINGEXPORTFRAME_H

// What the enveloping and developing exports share: the frame around the
// current key, the sender checks of key-agreement enveloping, the hand-out
// of a result, the inputs given as Base64 text or bytes, the recipient
// lists, and whole files read and written (an output goes to a file of its
// own first and replaces the target in one step; an output that is the
// input is refused).

#include <functional>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "formats/ISPKIFormats.h"
#include "formats/cms/SignInfo.h"
#include "formats/OperationScope.h"
#include "formats/keys/HeldKey.h"
#include "winport.h"

using CertificateHolder = ov::RefHolder<IPKICertificate>;

// The texts of one frame.
enum class EnvelopingOperation { EnvelopData, EnvelopFile, EnvelopSignedData, DevelopData, DevelopFile };

// RunEnvelopingFrame: the current key and its own certificate, usable now,
// held in `held` for the operation (the outputs are its objects). 50
// without a key ("Особистий ключ не зчитано") or when it is not usable (the
// operation's text); reported. The initialised test is the caller's.
DWORD RunEnvelopingFrame(EnvelopingOperation operation, HeldKey& held, IPKIPrivateKey** ppKey,
                         IPKICertificate** ppCertificate);
// The same with the default scope taken into `scope`, which then holds the
// key for the operation and serves the cores under the export.
DWORD RunEnvelopingFrame(EnvelopingOperation operation, OperationScope& scope, IPKIPrivateKey** ppKey,
                         IPKICertificate** ppCertificate);
// The same in a scope, which holds the key: 1 when the scope is not ready.
DWORD RunEnvelopingFrame(const OperationScope& scope, EnvelopingOperation operation, IPKIPrivateKey** ppKey,
                         IPKICertificate** ppCertificate);

// What the sender checks give the builder.
struct SenderChoice {
  ULONGLONG qwHashKind = 1;
  DWORD dwHashSize = 0;
  DWORD dwAlgorithm = 0;
};

// SenderSigningCheck (the sign flag set): the own certificate signs and
// names a national hash. SenderAgreementCheck: the key-agreement
// certificate agrees keys and names an envelope algorithm. Each reports its
// text (data or file form) with 50 and returns 50.
DWORD SenderSigningCheck(bool bFile, IPKICertificate* pCertificate, SenderChoice* pChoice, bool bDeriveHash);
// SigningCheckFailure reports the signing check's text with 50.
DWORD SigningCheckFailure(bool bFile);
DWORD SenderAgreementCheck(bool bFile, IPKICertificate* pCertificate, SenderChoice* pChoice, bool bDeriveAlgorithm);
// AgreementCheckFailure reports the key-agreement check's text with 50.
DWORD AgreementCheckFailure(bool bFile);
// ChooseGivenAlgorithm: the content cipher and signature hash of a code a
// caller gave (2 GOST 28147 with GOST 34.311; 8 or 9 DSTU 7624 with DSTU
// 7564-256); any other is reported as a wrong algorithm, 2.
DWORD ChooseGivenAlgorithm(DWORD dwAlgorithm, SenderChoice* pChoice);

// ReportFailure reports the text with the code and returns the code.
DWORD ReportFailure(const char* pszText, DWORD dwCode);

// HandOutEnvelope gives an encoded result (an adapter blob, freed here) as
// Base64 text or bytes: 0, or 6 reported with the text.
DWORD HandOutEnvelope(Blob* pEncoded, const char* pszFailure, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength);

// EnvelopeInput: an input as Base64 text (when given) or bytes; a decoded
// text is freed at scope end.
class EnvelopeInput {
 public:
  EnvelopeInput() = default;
  EnvelopeInput(const EnvelopeInput&) = delete;
  EnvelopeInput& operator=(const EnvelopeInput&) = delete;
  ~EnvelopeInput();
  // False when the text does not decode or no bytes are given.
  bool Read(const char* pszText, const BYTE* pBytes, DWORD dwLength);
  const Blob* Get() const { return &m_view; }

 private:
  Blob m_view = {0, nullptr};
  Blob m_decoded = {0, nullptr};
};

// FileInput: a whole file; an empty file is accepted as empty data.
struct FileInput {
  BYTE* pData = nullptr;
  DWORD dwSize = 0;
  FileInput() = default;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  ~FileInput();
  bool Read(const char* pszPath, bool bEmptyAccepted);
  Blob AsBlob() const { return {dwSize, pData}; }
};

// SameFile: the two names name one existing file (or the same text).
bool SameFile(const char* pszFirst, const char* pszSecond);

// The recipient naming forms: multi-string lists of issuers and serials,
// or encoded certificates. Each recipient is handed to `add` as it is found
// (and checked); its failure ends the walk with its code.
using RecipientVisitor = std::function<DWORD(IPKICertificate*)>;

// ForEachIssuerAndSerial: every serial of the list (one issuer serving the
// serials after it until the next); found and checked in the file store. 2
// for a serial that does not parse; the search's code. bSingle takes the
// first serial only. Reported with the form's texts.
DWORD ForEachIssuerAndSerial(const char* pszIssuers, const char* pszSerials, bool bSingle,
                             const RecipientVisitor& add);
// ForOneRecipientWithOptions: one issuer and serial found in the file store
// unchecked, then checked with the options.
DWORD ForOneRecipientWithOptions(const char* pszIssuer, const char* pszSerial, BOOL bOffline, BOOL bSecondOption,
                                 const RecipientVisitor& add);
// ForEachCertificate: each certificate decoded (33) and checked with the
// options (the check's code). Reported.
DWORD ForEachCertificate(DWORD dwCount, const BYTE* const* ppCertificates, const DWORD* pdwLengths, BOOL bOffline,
                         BOOL bSecondOption, const RecipientVisitor& add);
// ForEachCertificateOf: the walk of ForEachCertificate over qwCount
// encodings that `at` gives, the check left out when bCheck is false; one
// that does not decode is reported with 33 and ends the walk with
// dwUndecodable (the forms differ in what they return for it).
DWORD ForEachCertificateOf(ULONGLONG qwCount, const std::function<Blob(ULONGLONG)>& at, bool bCheck, BOOL bOffline,
                           BOOL bSecondOption, DWORD dwUndecodable, const RecipientVisitor& add);

// EnvelopForRecipients: the envelope `make` builds, each recipient the walk
// visits added (with the type when bTyped), encoded into *pEncoded (an
// adapter blob). The builder's and the adder's failures are reported with
// the text; the walk reports its own.
using RecipientWalk = std::function<DWORD(const RecipientVisitor&)>;
DWORD EnvelopForRecipients(const std::function<DWORD(IPKIEnvelopedData**)>& make, bool bTyped, DWORD dwType,
                           const RecipientWalk& recipients, const char* pszText, Blob* pEncoded);

// DevelopEnvelopeWithKey: an envelope (bytes) developed with a key and its
// own certificate: decoded once, the certificate among its recipients (37),
// the content decrypted (and verified when signed) into *pContent (an
// adapter blob) and the sender into the caller's record when one is given.
// An envelope of an algorithm not taken is 65534 with the algorithm named.
// Reported with the develop text. Nothing is handed out on a failure.
DWORD DevelopEnvelopeWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pEnvelope,
                             const Blob* pSenderCertificate, OrvelSignInfo* pInfo, Blob* pContent);

// CertificateList: the recipient list of the streamed file forms.
struct CertificateList {
  std::vector<IPKICertificate*> cells;
  CertificateList() = default;
  CertificateList(const CertificateList&) = delete;
  CertificateList& operator=(const CertificateList&) = delete;
  ~CertificateList() { Free(); }
  void Free();
  // Collect holds every recipient the walk hands over; none on failure.
  DWORD Collect(const std::function<DWORD(const RecipientVisitor&)>& walk);
};
DWORD FindRecipientCertificates(bool bSingle, const char* pszIssuers, const char* pszSerials, CertificateList& list);
DWORD DecodeRecipientCertificates(DWORD dwCount, const BYTE* const* ppCertificates, const DWORD* pdwLengths,
                                  CertificateList& list);

#endif
