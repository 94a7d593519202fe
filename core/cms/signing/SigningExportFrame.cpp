// ov: own unit (file-local names shared with other files)
#include "cms/signing/SigningExportFrame.h"

#include "cms/CryptoServices.h"
#include "cms/protection/DataProtection.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SignedDataBuilder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Runs the steps that signing exports share around a core that makes the signature. A call starts
// from a scope, fills a SigningKey from it, hands that key to the core and passes the resulting
// blob out as text or bytes; the first failing step ends the run with its code. The key steps
// build on each other, from HoldScopeKey through TakeScopeKey to the national or the RSA and ECDSA
// variant. SigningKey borrows its pointers from the scope, so the scope must outlive the core's
// run. SigningInput prepares a caller's input before that run, and SignIntoFile stores its result
// afterwards.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// The refusal of an RSA or ECDSA own certificate on a national road, by
// operation and key kind, naming the exports that sign with such a key.
const char* InternationalKeyText(SigningOperation operation, DWORD dwKind) {
  const bool bRSA = dwKind == PKI_KEY_RSA;
  switch (operation) {
    case SigningOperation::File:
      return bRSA ? OV_TEXT("Виникла помилка при підписі файла. Зчитаний особистий ключ є ключем RSA, а ця функція "
                            "підписує лише ключем ДСТУ 4145: файл ключем RSA підписує OVSignFileRSA")
                  : OV_TEXT("Виникла помилка при підписі файла. Зчитаний особистий ключ є ключем ECDSA, а ця функція "
                            "підписує лише ключем ДСТУ 4145: дані файла ключем ECDSA підписують OVSignData та "
                            "OVSignDataECDSA");
    case SigningOperation::Hash:
      return bRSA ? OV_TEXT("Виникла помилка при підписі геша. Зчитаний особистий ключ є ключем RSA, а ця функція "
                            "підписує лише ключем ДСТУ 4145: геш ключем RSA підписує OVSignHashRSA")
                  : OV_TEXT("Виникла помилка при підписі геша. Зчитаний особистий ключ є ключем ECDSA, а ця функція "
                            "підписує лише ключем ДСТУ 4145: геш ключем ECDSA не підписується, дані підписують "
                            "OVSignData та OVSignDataECDSA");
    // Data leaves the switch and shares the return below it, so a value outside the enumeration
    // also gets a text instead of running off the end.
    case SigningOperation::Data: break;
  }
  return bRSA ? OV_TEXT("Виникла помилка при підписі даних. Зчитаний особистий ключ є ключем RSA, а ця функція "
                        "підписує лише ключем ДСТУ 4145: дані ключем RSA підписують OVSignData, OVSignDataRSA та "
                        "OVSignDataRSAContinue")
              : OV_TEXT("Виникла помилка при підписі даних. Зчитаний особистий ключ є ключем ECDSA, а ця функція "
                        "підписує лише ключем ДСТУ 4145: дані ключем ECDSA підписують OVSignData та OVSignDataECDSA");
}

} // namespace

// Returning 0 means "not refused", not "fit for signing": a null certificate, a failed kind query
// and a kind other than RSA or ECDSA all pass. TakeNationalKey still has to test the key usage and
// the hash afterwards.
DWORD RefuseInternationalKey(SigningOperation operation, IPKICertificate* pCertificate) {
  DWORD dwKind = 0;
  // The order of the tests matters: the null test guards the call, and dwKind is compared only
  // after the call has succeeded in setting it.
  if (pCertificate == nullptr || pCertificate->GetPublicKeyKind(&dwKind) != 0 ||
      (dwKind != PKI_KEY_RSA && dwKind != PKI_KEY_ECDSA))
    return 0;
  return Fail(InternationalKeyText(operation, dwKind), OV_ERROR_NOT_SUPPORTED);
}

// The tables are function-local statics, so the returned reference stays valid for the callers
// that keep it across a whole run. Their initializers are positional and must follow the field
// order of SigningTexts: no valid key, key usage, failure.
const SigningTexts& SigningTextsOf(SigningOperation operation) {
  static const SigningTexts s_data = {
      OV_TEXT("Без діючого особистого ключа та чинного сертифіката підпис даних не можливий"),
      OV_TEXT("Виникла помилка при підписі даних. Зчитаний особистий ключ не містить сертифіката призначеного для "
              "підпису з використанням алгоритму ДСТУ 4145"),
      OV_TEXT("Виникла помилка при підписі даних")};
  static const SigningTexts s_file = {
      OV_TEXT("Без діючого особистого ключа та чинного сертифіката підпис файла не можливий"),
      OV_TEXT("Виникла помилка при підписі файла. Зчитаний особистий ключ не містить сертифіката призначеного для "
              "підпису з використанням алгоритму ДСТУ 4145"),
      OV_TEXT("Виникла помилка при підписі файла")};
  static const SigningTexts s_hash = {
      OV_TEXT("Без діючого особистого ключа та чинного сертифіката підпис геша не можливий"),
      OV_TEXT("Виникла помилка при підписі геша. Зчитаний особистий ключ не містить сертифіката призначеного для "
              "підпису з використанням алгоритму ДСТУ 4145"),
      OV_TEXT("Виникла помилка при підписі геша")};
  switch (operation) {
    case SigningOperation::File: return s_file;
    case SigningOperation::Hash: return s_hash;
    case SigningOperation::Data: break;
  }
  return s_data;
}

OperationScope DefaultOperationScope() {
  OperationScope scope;
  // Without initialisation the scope goes back as constructed, and neither the library's settings
  // nor the key environment is touched. HoldScopeKey turns a scope that is not ready into
  // OV_ERROR_NOT_INITIALIZED.
  if (!OVCheckInitialized())
    return scope;
  // This assignment replaces the whole scope, so the readiness flag, the key and the usability
  // check have to be set after it.
  scope = LibraryOperationScope();
  SigningKeyEnvironment& env = TheSigningKeyEnvironment();
  scope.bReady = true;
  scope.key = env.HoldCurrentKey();
  scope.CheckKeyUsable = env.CheckPrivateKeyUsable;
  return scope;
}

DWORD HoldScopeKey(const OperationScope& scope, SigningKey& key) {
  // A scope that is not ready is answered by code alone, with no report to the operator.
  if (!scope.bReady)
    return OV_ERROR_NOT_INITIALIZED;
  // The fields are filled before the completeness test, so after a failure `key` may hold just one
  // of the two pointers; callers must use it only when the result is 0.
  key.pKey = scope.key.Key();
  key.pCertificate = scope.key.Certificate();
  key.pScope = &scope;
  if (!scope.key.Complete())
    return scope.reporter.Fail(OV_TEXT("Особистий ключ не зчитано"), OV_ERROR_BAD_CERTIFICATE);
  return 0;
}

DWORD TakeScopeKey(const OperationScope& scope, SigningOperation operation, bool bNationalRoad,
                   BOOL bSkipUsableInOCSPFirstMode, SigningKey& key) {
  const SigningTexts& texts = SigningTextsOf(operation);
  if (DWORD r = HoldScopeKey(scope, key))
    return r;
  // The refusal comes before the usability test, so the holder of an RSA or ECDSA key reads which
  // exports take that key rather than a general text about a missing valid key.
  if (bNationalRoad)
    if (DWORD r = RefuseInternationalKey(operation, key.pCertificate))
      return r;
  // The usability check is left out only when both the caller allows it and the mode is on. With
  // the flag TRUE and the mode off, or with the flag FALSE, KeyUsable runs; whatever nonzero code
  // it gives, the caller receives OV_ERROR_BAD_CERTIFICATE.
  if (!(bSkipUsableInOCSPFirstMode && scope.settings.OnlineOCSPFirstMode()) && scope.KeyUsable(scope.key) != 0)
    return scope.reporter.Fail(texts.pszNoValidKey, OV_ERROR_BAD_CERTIFICATE);
  return 0;
}

namespace {

// Either of the two usages is enough. A missing formats object counts as "cannot sign", so the
// caller reports a failure instead of calling through null.
bool CanSign(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  return pFormats != nullptr &&
         (pFormats->CertificateHasKeyUsage(1, pCertificate) || pFormats->CertificateHasKeyUsage(2, pCertificate));
}

// The core's run and the hand-out of its result.
DWORD RunCoreAndHandOut(const OperationScope& scope, const SigningTexts& texts, const SigningKey& key,
                        const SigningCore& core, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  SPKIFormats* pFormats = scope.pFormats;
  // The output pointers are tested before the core runs, so no signature is made with the key when
  // there is nowhere to put it.
  if (!HasResultOutput(ppszOut, ppOut, pdwOutLength))
    return scope.reporter.Fail(texts.pszFailure, OV_ERROR_BAD_PARAMETER);
  // The blob starts empty because it is freed on the failure path too, where the core may have
  // stopped before or after filling it.
  Blob out = {0, nullptr};
  DWORD r = core(key, &out);
  if (r != 0) {
    pFormats->FreeBlob(&out);
    return scope.reporter.Fail(texts.pszFailure, r);
  }
  // The result code is kept while the blob is freed, so the blob is released whether or not the
  // hand-out worked, and only then is a failure reported.
  r = HandOutResult(out.data, (DWORD)out.length, ppszOut, ppOut, pdwOutLength);
  pFormats->FreeBlob(&out);
  return r == 0 ? 0 : scope.reporter.Fail(texts.pszFailure, r);
}

} // namespace

DWORD TakeNationalKey(const OperationScope& scope, SigningOperation operation, BOOL bSkipUsableInOCSPFirstMode,
                      BOOL bForceGOST34311, SigningKey& key) {
  const SigningTexts& texts = SigningTextsOf(operation);
  // The certificate is looked at only after this step succeeds, which guarantees that the scope's
  // key was complete and not of the RSA or ECDSA kind as far as the certificate tells.
  if (DWORD r = TakeScopeKey(scope, operation, true, bSkipUsableInOCSPFirstMode, key))
    return r;
  if (!CanSign(scope.pFormats, key.pCertificate))
    return scope.reporter.Fail(texts.pszKeyUsage, OV_ERROR_BAD_CERTIFICATE);
  // Fills the hash kind and size that the core signs with. A certificate without a usable hash
  // gets the same text and code as one without the signing usage.
  if (!GetSignHashAlgorithm(key.pCertificate, &key.qwHashKind, &key.dwHashSize, bForceGOST34311))
    return scope.reporter.Fail(texts.pszKeyUsage, OV_ERROR_BAD_CERTIFICATE);
  return 0;
}

namespace {

// The RSA and ECDSA roads' key steps.
DWORD TakeInternationalKey(const OperationScope& scope, SigningOperation operation, DWORD dwKeyKind,
                           BOOL bSkipUsableInOCSPFirstMode, SigningKey& key) {
  const SigningTexts& texts = SigningTextsOf(operation);
  // Passing false for the national road leaves out RefuseInternationalKey, which would otherwise
  // turn away the very keys this road is for.
  if (DWORD r = TakeScopeKey(scope, operation, false, bSkipUsableInOCSPFirstMode, key))
    return r;
  // A certificate that may not sign does not sign on these roads either.
  ov::RefHolder<IPKICertificate> hold;
  // `hold` must live as long as pOfKind is in use, since the certificate found may be a linked one
  // and not the one the scope holds.
  IPKICertificate* pOfKind = CertificateOfKind(key.pCertificate, dwKeyKind, hold);
  // A null pOfKind passes on purpose, leaving the answer to the core. The general failure text is
  // used here because pszKeyUsage speaks of DSTU 4145, which would mislead on this road.
  if (pOfKind != nullptr && !CanSign(scope.pFormats, pOfKind))
    return scope.reporter.Fail(texts.pszFailure, OV_ERROR_BAD_CERTIFICATE);
  return 0;
}

} // namespace

DWORD RunSigningExport(const OperationScope& scope, SigningOperation operation, BOOL bSkipUsableInOCSPFirstMode,
                       BOOL bForceGOST34311, const SigningCore& core, char** ppszOut, BYTE** ppOut,
                       DWORD* pdwOutLength) {
  SigningKey key = {nullptr, nullptr, 0, 0, &scope};
  if (DWORD r = TakeNationalKey(scope, operation, bSkipUsableInOCSPFirstMode, bForceGOST34311, key))
    return r;
  return RunCoreAndHandOut(scope, SigningTextsOf(operation), key, core, ppszOut, ppOut, pdwOutLength);
}

DWORD RunSigningExport(SigningOperation operation, BOOL bSkipUsableInOCSPFirstMode, BOOL bForceGOST34311,
                       const SigningCore& core, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  // The temporary scope lives until the end of this full expression, so the pointers in the key
  // stay good until the core has returned and its result is handed out.
  return RunSigningExport(DefaultOperationScope(), operation, bSkipUsableInOCSPFirstMode, bForceGOST34311, core,
                          ppszOut, ppOut, pdwOutLength);
}

DWORD RunInternationalSigningExport(const OperationScope& scope, SigningOperation operation, DWORD dwKeyKind,
                                    BOOL bSkipUsableInOCSPFirstMode, const SigningCore& core, char** ppszOut,
                                    BYTE** ppOut, DWORD* pdwOutLength) {
  // The hash kind and size stay 0 through the whole run, so a core on this road must not take its
  // hash from the key.
  SigningKey key = {nullptr, nullptr, 0, 0, &scope};
  if (DWORD r = TakeInternationalKey(scope, operation, dwKeyKind, bSkipUsableInOCSPFirstMode, key))
    return r;
  return RunCoreAndHandOut(scope, SigningTextsOf(operation), key, core, ppszOut, ppOut, pdwOutLength);
}

DWORD RunInternationalSigningExport(SigningOperation operation, DWORD dwKeyKind, BOOL bSkipUsableInOCSPFirstMode,
                                    const SigningCore& core, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  return RunInternationalSigningExport(DefaultOperationScope(), operation, dwKeyKind, bSkipUsableInOCSPFirstMode,
                                       core, ppszOut, ppOut, pdwOutLength);
}

DWORD RunSigningFileExport(const OperationScope& scope, SigningOperation operation, DWORD dwKeyKind,
                           const SigningFileCore& core) {
  SigningKey key = {nullptr, nullptr, 0, 0, &scope};
  // Any kind other than RSA or ECDSA, 0 included, takes the national road. Both roads pass FALSE
  // for the skip, so file signing checks the key's usability even in online-OCSP-first mode.
  const DWORD r = dwKeyKind == PKI_KEY_RSA || dwKeyKind == PKI_KEY_ECDSA
                      ? TakeInternationalKey(scope, operation, dwKeyKind, FALSE, key)
                      : TakeNationalKey(scope, operation, FALSE, FALSE, key);
  return r != 0 ? r : core(key);
}

DWORD RunSigningFileExport(SigningOperation operation, DWORD dwKeyKind, const SigningFileCore& core) {
  return RunSigningFileExport(DefaultOperationScope(), operation, dwKeyKind, core);
}

DWORD SignIntoFile(const SigningRun& run, const char* pszSignFile) {
  BYTE* pSign = nullptr;
  DWORD dwSign = 0;
  const DWORD r = run(&pSign, &dwSign);
  // Nothing is freed here: a run that fails must not leave a buffer behind. RunSigningExport fits,
  // as it frees its own blob before reporting.
  if (r != 0)
    return r;
  // A null file name counts as a failed write, found only after signing. The buffer is freed
  // before the outcome is examined, so both outcomes release it.
  const bool bWritten = pszSignFile != nullptr && WriteFileData(pszSignFile, pSign, dwSign);
  FormatsFreeMemory(pSign);
  if (bWritten)
    return 0;
  ReportError(OV_TEXT("Виникла помилка при записі файла з підписом"), 0, FALSE);
  return OV_ERROR_BAD_PARAMETER;
}

SigningInput::~SigningInput() {
  FreeDataBlob(&m_decoded);
}

DWORD SigningInput::Read(SigningOperation operation, const char* pszText, const BYTE* pBytes, DWORD dwLength) {
  // Dropping the earlier decoded text first lets one object be read into repeatedly without
  // leaking.
  FreeDataBlob(&m_decoded);
  // The text wins when both forms are given, and dwLength is then ignored. An empty but non-null
  // text still goes to the decoder.
  if (pszText != nullptr) {
    if (!DecodeBase64(pszText, &m_decoded))
      return Fail(SigningTextsOf(operation).pszFailure, OV_ERROR_DATA_FORMAT);
    // The view shares the memory of m_decoded, which alone owns it; Get() is meaningful only after
    // Read has returned 0.
    m_view = m_decoded;
    return 0;
  }
  // The caller's bytes are neither copied nor freed, so they must outlive this object's use. The
  // const_cast merely fits the Blob field, and Get() gives the view back as const.
  m_view = {dwLength, const_cast<BYTE*>(pBytes)};
  return 0;
}
