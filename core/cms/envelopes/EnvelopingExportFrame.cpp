/*
 * Turns the raw arguments of enveloping and developing calls into a usable key, recipient
 * certificates and an encoded result. A call first passes a RunEnvelopingFrame overload, which
 * yields the own key and certificate or an error code. Recipients arrive as issuer and serial
 * texts or as encoded certificates; the ForEach walks turn them into certificates one at a time
 * and pass them to a visitor, which either adds them to an envelope (EnvelopForRecipients) or
 * keeps them (CertificateList). HandOutEnvelope then passes the encoded blob to the caller as text
 * or bytes. Failures are reported where they are detected, so the outer levels pass a code on
 * without reporting it twice.
 */
#include "cms/envelopes/EnvelopingExportFrame.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "certificates/TrustedListChecks.h"
#include "cms/CryptoServices.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/protection/DataProtection.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SigningExportFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

const char* NoValidKeyText(EnvelopingOperation operation) {
  switch (operation) {
    case EnvelopingOperation::EnvelopFile:
      return OV_TEXT("Без діючого особистого ключа та чинного сертифіката зашифрування файла не можливе");
    case EnvelopingOperation::EnvelopSignedData:
      return OV_TEXT("Без діючого особистого ключа та чинного сертифіката зашифрування даних з підписом не можливе");
    case EnvelopingOperation::DevelopData:
      return OV_TEXT("Без діючого особистого ключа та чинного сертифіката розшифрування даних не можливе");
    case EnvelopingOperation::DevelopFile:
      return OV_TEXT("Без діючого особистого ключа та чинного сертифіката розшифрування файла не можливе");
    case EnvelopingOperation::EnvelopData:
    default:
      return OV_TEXT("Без діючого особистого ключа та чинного сертифіката зашифрування даних не можливе");
  }
}

const char* SerialText() { return OV_TEXT("Серійний номер сертифіката отримувача має невірний формат"); }
const char* IssuerText() { return OV_TEXT("Реквізити ЦСК сертифіката отримувача мають невірний формат"); }
const char* FindText() { return OV_TEXT("Виникла помилка при отриманні сертифіката одержувача"); }
const char* NoCertificatesText() { return OV_TEXT("Сертифікати одержувачів не вказані"); }
const char* DecodeText() { return OV_TEXT("Виникла помилка при розборі сертифіката одержувача"); }
const char* CheckText() { return OV_TEXT("Виникла помилка при перевірці сертифіката одержувача"); }

// The next text of a multi-string list, null at its end.
const char* NextText(const char* p) {
  // The list must end with an empty text: in "A\0B\0\0" the step from A gives B and the step from
  // B gives null. Called on an empty text it would step past the end of the list, so callers test
  // for that first.
  p += strlen(p) + 1;
  return *p != 0 ? p : nullptr;
}

}  // namespace

// Returns the code it was given, so that a caller can report and return in one statement.
DWORD ReportFailure(const char* pszText, DWORD dwCode) {
  ReportError(pszText, dwCode, FALSE);
  return dwCode;
}

DWORD RunEnvelopingFrame(const OperationScope& scope, EnvelopingOperation operation, IPKIPrivateKey** ppKey,
                         IPKICertificate** ppCertificate) {
  // Returned without a report, and with both outputs untouched. After this test the outputs are
  // set before the key is examined, so they may be non-null even when the call fails; only the
  // return code tells whether the key may be used.
  if (!scope.bReady)
    return OV_ERROR_NOT_INITIALIZED;
  *ppKey = scope.key.Key();
  *ppCertificate = scope.key.Certificate();
  if (!scope.key.Complete())
    return scope.reporter.Fail(OV_TEXT("Особистий ключ не зчитано"), OV_ERROR_BAD_CERTIFICATE);
  // KeyUsable gives 0 for a usable key; whatever other code it gives is replaced by the one
  // certificate error, with a text chosen by the operation.
  if (scope.KeyUsable(scope.key) != 0)
    return scope.reporter.Fail(NoValidKeyText(operation), OV_ERROR_BAD_CERTIFICATE);
  return 0;
}

DWORD RunEnvelopingFrame(EnvelopingOperation operation, OperationScope& scope, IPKIPrivateKey** ppKey,
                         IPKICertificate** ppCertificate) {
  // The caller's scope is overwritten. It has to outlive the use of *ppKey and *ppCertificate,
  // which are taken from the key it holds.
  scope = DefaultOperationScope();
  *ppKey = scope.key.Key();
  *ppCertificate = scope.key.Certificate();
  // The initialised test is the caller's: a scope of a library finalised
  // meanwhile holds no key.
  return scope.bReady ? RunEnvelopingFrame(scope, operation, ppKey, ppCertificate)
                      : ReportFailure(OV_TEXT("Особистий ключ не зчитано"), OV_ERROR_BAD_CERTIFICATE);
}

DWORD RunEnvelopingFrame(EnvelopingOperation operation, HeldKey& held, IPKIPrivateKey** ppKey,
                         IPKICertificate** ppCertificate) {
  OperationScope scope;
  const DWORD r = RunEnvelopingFrame(operation, scope, ppKey, ppCertificate);
  // The local scope ends with this function, so its key is passed to the caller's holder, which
  // keeps it along with the two pointers. This happens on failure too.
  held = scope.key;
  return r;
}

// Passes when the certificate has usage 1 or usage 2 and, if bDeriveHash is set, a hash algorithm
// can be derived from it. Without bDeriveHash pChoice is left alone, so its hash fields must come
// from elsewhere, such as ChooseGivenAlgorithm. bFile only selects the wording of the error.
DWORD SenderSigningCheck(bool bFile, IPKICertificate* pCertificate, SenderChoice* pChoice, bool bDeriveHash) {
  SPKIFormats* pFormats = ThePKIFormats();
  const bool bSigns =
      pFormats->CertificateHasKeyUsage(1, pCertificate) || pFormats->CertificateHasKeyUsage(2, pCertificate);
  if (bSigns && (!bDeriveHash || GetSignHashAlgorithm(pCertificate, &pChoice->qwHashKind, &pChoice->dwHashSize, FALSE)))
    return 0;
  return SigningCheckFailure(bFile);
}

DWORD SigningCheckFailure(bool bFile) {
  return ReportFailure(bFile ? OV_TEXT("Виникла помилка при зашифруванні файла. Зчитаний особистий ключ не містить "
                                       "сертифіката призначеного для підпису з використанням алгоритму ДСТУ 4145")
                             : OV_TEXT("Виникла помилка при зашифруванні даних. Зчитаний особистий ключ не містить "
                                       "сертифіката призначеного для підпису з використанням алгоритму ДСТУ 4145"),
                       OV_ERROR_BAD_CERTIFICATE);
}

DWORD SenderAgreementCheck(bool bFile, IPKICertificate* pCertificate, SenderChoice* pChoice, bool bDeriveAlgorithm) {
  CertificateHolder hold;
  // The key usage is tested on the key-agreement certificate found for pCertificate, which may be
  // a different one, while the algorithm below is derived from pCertificate itself. The holder is
  // declared outside the test so that it lasts as long as pAgreement is used.
  IPKICertificate* pAgreement = KeyAgreementCertificateOf(pCertificate, hold);
  if (ThePKIFormats()->CertificateHasKeyUsage(16, pAgreement) &&
      (!bDeriveAlgorithm || GetEnvelopKeyAgreementAlgorithm(pCertificate, &pChoice->dwAlgorithm)))
    return 0;
  return AgreementCheckFailure(bFile);
}

DWORD AgreementCheckFailure(bool bFile) {
  return ReportFailure(bFile ? OV_TEXT("Виникла помилка при зашифруванні файла. Зчитаний особистий ключ не містить "
                                       "сертифіката призначеного для протоколу розподілу ключів для алгоритму ДСТУ 4145")
                             : OV_TEXT("Виникла помилка при зашифруванні даних. Зчитаний особистий ключ не містить "
                                       "сертифіката призначеного для протоколу розподілу ключів для алгоритму ДСТУ 4145"),
                       OV_ERROR_BAD_CERTIFICATE);
}

// Sets the algorithm and the matching hash together, so that the pair always fits. An unknown
// algorithm is reported and leaves pChoice unchanged.
DWORD ChooseGivenAlgorithm(DWORD dwAlgorithm, SenderChoice* pChoice) {
  switch (dwAlgorithm) {
    case ENVELOPE_ALGORITHM_DSTU7624_ALT:
    case ENVELOPE_ALGORITHM_DSTU7624:
      // The formats library makes kind 8 as kind 9.
      pChoice->dwAlgorithm = ENVELOPE_ALGORITHM_DSTU7624;
      pChoice->qwHashKind = HASH_KIND_DSTU7564;
      pChoice->dwHashSize = 32;
      return 0;
    case ENVELOPE_ALGORITHM_GOST28147:
      pChoice->dwAlgorithm = ENVELOPE_ALGORITHM_GOST28147;
      pChoice->qwHashKind = HASH_KIND_GOST34311;
      pChoice->dwHashSize = 0;
      return 0;
    default:
      return ReportFailure(OV_TEXT("Виникла помилка при зашифруванні даних. Невірний тип алгоритму зашифрування даних"),
                           OV_ERROR_BAD_PARAMETER);
  }
}

// Consumes pEncoded on every path, success or failure, so the caller must not free or read it
// afterwards. A non-null ppszOut takes precedence over the byte outputs.
DWORD HandOutEnvelope(Blob* pEncoded, const char* pszFailure, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  DWORD r = HasResultOutput(ppszOut, ppOut, pdwOutLength) ? 0 : OV_ERROR_BAD_PARAMETER;
  // An empty result asked for as bytes succeeds with a null pointer and length 0.
  if (r == 0 && pEncoded->length == 0 && ppszOut == nullptr) {
    *ppOut = nullptr;
    *pdwOutLength = 0;
  } else if (r == 0 && ppszOut == nullptr) {
    // The blob is the formats adapter's, which OVFreeMemory frees: handed out
    // as it is, not copied (a whole content or envelope).
    *ppOut = pEncoded->data;
    *pdwOutLength = (DWORD)pEncoded->length;
    *pEncoded = {0, nullptr};
  } else if (r == 0) {
    // Here the result is produced from the blob by HandOutResult, so the blob still has to be
    // freed below.
    r = HandOutResult(pEncoded->data, (DWORD)pEncoded->length, ppszOut, ppOut, pdwOutLength);
  }
  // When the buffer itself was handed out, the blob was emptied first; otherwise this call would
  // free memory the caller now owns.
  ThePKIFormats()->FreeBlob(pEncoded);
  return r == 0 ? 0 : ReportFailure(pszFailure, r);
}

// Only the decoded buffer is owned. The view may point at the caller's bytes and is never freed.
EnvelopeInput::~EnvelopeInput() {
  if (m_decoded.data != nullptr)
    ThePKIFormats()->FreeBlob(&m_decoded);
}

// The text wins when both forms are given. Bytes are not copied, so they must stay valid as long
// as the view is used; null or empty bytes give false.
bool EnvelopeInput::Read(const char* pszText, const BYTE* pBytes, DWORD dwLength) {
  if (pszText != nullptr) {
    if (!Base64Decode(pszText, &m_decoded) || m_decoded.data == nullptr)
      return false;
    m_view = m_decoded;
    return true;
  }
  m_view = {dwLength, const_cast<BYTE*>(pBytes)};
  return pBytes != nullptr && dwLength != 0;
}

FileInput::~FileInput() { delete[] pData; }

// ReadFileData returns nonzero on success, the opposite of the DWORD codes used elsewhere here.
bool FileInput::Read(const char* pszPath, bool bEmptyAccepted) {
  return ReadFileData(pszPath, &pData, &dwSize, bEmptyAccepted ? 1 : 0) != 0;
}

// Equal paths count as the same file even if nothing exists there. Different paths match only if
// both can be examined and share device and inode, which also catches links and spellings such as
// "a" and "./a".
bool SameFile(const char* pszFirst, const char* pszSecond) {
  if (pszFirst == nullptr || pszSecond == nullptr)
    return false;
  if (strcmp(pszFirst, pszSecond) == 0)
    return true;
  struct stat a, b;
  return stat(pszFirst, &a) == 0 && stat(pszSecond, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Pairs two multi-string lists, with the serials setting the number of rounds. Issuers "A", "B"
// with serials 1, 2, 3 give A/1, B/2, B/3, as the last issuer is kept once its list runs out. With
// bSingle only the first pair is used and neither text needs a second terminator.
DWORD ForEachIssuerAndSerial(const char* pszIssuers, const char* pszSerials, bool bSingle,
                             const RecipientVisitor& add) {
  if (pszIssuers == nullptr)
    return ReportFailure(IssuerText(), OV_ERROR_BAD_PARAMETER);
  if (pszSerials == nullptr || pszSerials[0] == 0)
    return ReportFailure(SerialText(), OV_ERROR_BAD_PARAMETER);
  const char* pszIssuer = pszIssuers;
  for (const char* pszSerial = pszSerials; pszSerial != nullptr; pszSerial = bSingle ? nullptr : NextText(pszSerial)) {
    BYTE serial[20] = {};
    if (!ThePKIFormats()->ParseSerialHex(pszSerial, serial))
      return ReportFailure(SerialText(), OV_ERROR_BAD_PARAMETER);
    IPKICertificate* pFound = nullptr;
    if (DWORD r = FindCertificateByIssuerAndSerial(TheTrustedListServices(), pszIssuer, serial, &pFound, TRUE,
                                                   nullptr, 0, nullptr, TRUE))
      return ReportFailure(FindText(), r);
    // The holder releases the certificate at the end of the round, so a visitor that keeps it must
    // take its own reference.
    CertificateHolder found(pFound);
    // A search can return 0 and still give no certificate; that is treated as not found.
    if (!found)
      return ReportFailure(FindText(), OV_ERROR_CERTIFICATE_NOT_FOUND);
    // The visitor reports its own failures, so the code is passed on as it is and the walk stops.
    if (DWORD r = add(found.get()))
      return r;
    // One issuer serves the serials after it until the next one.
    if (!bSingle && pszIssuer[0] != 0)
      if (const char* pszNext = NextText(pszIssuer))
        pszIssuer = pszNext;
  }
  return 0;
}

// Unlike the list walk, this one runs the certificate check as a separate step with the caller's
// two options, so a failed search and a failed check are reported with different texts.
DWORD ForOneRecipientWithOptions(const char* pszIssuer, const char* pszSerial, BOOL bOffline, BOOL bSecondOption,
                                 const RecipientVisitor& add) {
  BYTE serial[20] = {};
  if (pszSerial == nullptr || !ThePKIFormats()->ParseSerialHex(pszSerial, serial))
    return ReportFailure(SerialText(), OV_ERROR_BAD_PARAMETER);
  IPKICertificate* pFound = nullptr;
  if (DWORD r = FindCertificateByIssuerAndSerial(TheTrustedListServices(), pszIssuer, serial, &pFound, FALSE, nullptr,
                                                 0, nullptr, TRUE))
    return ReportFailure(FindText(), r);
  CertificateHolder found(pFound);
  if (!found)
    return ReportFailure(FindText(), OV_ERROR_CERTIFICATE_NOT_FOUND);
  IPKICertificate* pChecked = found.get();
  if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, bOffline, bSecondOption, nullptr,
                                 nullptr))
    return ReportFailure(CheckText(), r);
  return add(found.get());
}

DWORD ForEachCertificateOf(ULONGLONG qwCount, const std::function<Blob(ULONGLONG)>& at, bool bCheck, BOOL bOffline,
                           BOOL bSecondOption, DWORD dwUndecodable, const RecipientVisitor& add) {
  for (ULONGLONG i = 0; i < qwCount; ++i) {
    CertificateHolder certificate;
    // The blob is never freed here, so the accessor must return a view of memory that it or its
    // caller owns.
    const Blob encoded = at(i);
    if (encoded.data == nullptr || encoded.length == 0 ||
        !ThePKIFormats()->DecodeCertificate(&encoded, certificate.out()) || !certificate) {
      // The report always carries the data format code, while the caller receives the
      // dwUndecodable it chose; the two may differ.
      ReportFailure(DecodeText(), OV_ERROR_DATA_FORMAT);
      return dwUndecodable;
    }
    IPKICertificate* pChecked = certificate.get();
    if (bCheck)
      if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, bOffline, bSecondOption,
                                     nullptr, nullptr))
        return ReportFailure(CheckText(), r);
    // Certificates are visited as they are decoded, so when a later one fails the earlier ones
    // have already been passed to the visitor.
    if (DWORD r = add(certificate.get()))
      return r;
  }
  return 0;
}

DWORD ForEachCertificate(DWORD dwCount, const BYTE* const* ppCertificates, const DWORD* pdwLengths, BOOL bOffline,
                         BOOL bSecondOption, const RecipientVisitor& add) {
  // A count of zero is refused here, since the walk below would simply succeed without visiting
  // anything.
  if (dwCount == 0 || ppCertificates == nullptr || pdwLengths == nullptr)
    return ReportFailure(NoCertificatesText(), OV_ERROR_BAD_PARAMETER);
  return ForEachCertificateOf(
      dwCount, [&](ULONGLONG i) -> Blob { return {pdwLengths[i], const_cast<BYTE*>(ppCertificates[i])}; }, true,
      bOffline, bSecondOption, OV_ERROR_DATA_FORMAT, add);
}

// The make callback creates the envelope, the walk adds recipients to it, and only then is it
// finished and encoded. dwType counts only when bTyped is set. pEncoded stays untouched until
// every recipient has been added.
DWORD EnvelopForRecipients(const std::function<DWORD(IPKIEnvelopedData**)>& make, bool bTyped, DWORD dwType,
                           const RecipientWalk& recipients, const char* pszText, Blob* pEncoded) {
  ov::RefHolder<IPKIEnvelopedData> envelope;
  if (DWORD r = make(envelope.out()))
    return ReportFailure(pszText, r);
  // The walk or the visitor has already reported a failure, so its code is returned without a
  // second report.
  if (DWORD r = recipients([&](IPKICertificate* pRecipient) -> DWORD {
        const DWORD e = bTyped ? AddEnvelopeRecipientOfType(envelope.get(), pRecipient, dwType)
                               : AddEnvelopeRecipient(envelope.get(), pRecipient);
        return e == 0 ? 0 : ReportFailure(pszText, e);
      }))
    return r;
  *pEncoded = {0, nullptr};
  if (DWORD r = FinishEnvelopedData(envelope.get(), pEncoded))
    return ReportFailure(pszText, r);
  return 0;
}

void CertificateList::Free() {
  for (IPKICertificate* p : cells)
    if (p != nullptr)
      p->Release();
  cells.clear();
}

// All or nothing: the old contents are released first, and a walk that fails midway leaves the
// list empty, not partly filled.
DWORD CertificateList::Collect(const std::function<DWORD(const RecipientVisitor&)>& walk) {
  Free();
  const DWORD r = walk([this](IPKICertificate* p) -> DWORD {
    // The walk drops its own reference once the visitor returns; this one keeps the certificate
    // alive until Free.
    p->AddRef();
    cells.push_back(p);
    return 0;
  });
  if (r != 0)
    Free();
  return r;
}

DWORD FindRecipientCertificates(bool bSingle, const char* pszIssuers, const char* pszSerials, CertificateList& list) {
  return list.Collect([&](const RecipientVisitor& add) {
    return ForEachIssuerAndSerial(pszIssuers, pszSerials, bSingle, add);
  });
}

DWORD DecodeRecipientCertificates(DWORD dwCount, const BYTE* const* ppCertificates, const DWORD* pdwLengths,
                                  CertificateList& list) {
  return list.Collect([&](const RecipientVisitor& add) {
    // Both check options are passed as FALSE; the certificates are still checked, since
    // ForEachCertificate always asks for that.
    return ForEachCertificate(dwCount, ppCertificates, pdwLengths, FALSE, FALSE, add);
  });
}
