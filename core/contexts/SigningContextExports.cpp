// The signing exports of the context API: a key context's key signs data,
// files and ready hashes (a new SignedData, or one more signer appended),
// makes a separate signer, and tells whether a SignedData carries its
// signature; a library context makes SignedData without signers and inserts
// signers made earlier. Each body picks the key, the certificate and the
// CMS core by the algorithm code and calls the same core the global
// exports call. Files from the large-file size on are streamed.

#include <cstdio>
#include <cstring>

#include "RefHolder.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/Signers.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/streaming/LargeFileSigning.h"
#include "cms/streaming/LargeFiles.h"
#include "cms/verification/SignedDataInspection.h"
#include "contexts/ContextBlobs.h"
#include "contexts/ContextFrames.h"
#include "contexts/ContextKeyFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

// These helpers hold the sentences that go to CtxFail or CtxFileFault along with a failure.
// HashText serves the ready-hash and signer bodies, DataText and FileText the data and file
// bodies. Some file bodies report twice, first the inner sentence and then the file's.
const char* HashText() { return OV_TEXT("Виникла помилка при підписі геша"); }
const char* DataText() { return OV_TEXT("Виникла помилка при підписі даних"); }
const char* FileText() { return OV_TEXT("Виникла помилка при підписі файла"); }
const char* SignersText() { return OV_TEXT("Виникла помилка при отриманні інформації про підписувачів"); }
const char* SignedDataText() { return OV_TEXT("Виникла помилка при формуванні підписаних даних"); }
const char* SignedFileText() { return OV_TEXT("Виникла помилка при формуванні підписаного файла"); }
const char* DataFileReadText() { return OV_TEXT("Виникла помилка при зчитуванні файла з даними"); }
const char* SignFileReadText() { return OV_TEXT("Виникла помилка при зчитуванні файла з підписом"); }
const char* SignedFileWriteText() { return OV_TEXT("Виникла помилка при записі підписаного файла"); }

// The core's blob goes to the caller (freed with OVCtxFreeMemory); a failed
// core leaves the outputs as they were.
DWORD GiveOut(const char* pszMessage, DWORD dwCode, const Blob& out, BYTE** ppOut, ULONGLONG* pqwOutLength) {
  // Cores return a bare code and leave the telling to this branch, so a core that already reported
  // its failure must not come here with that code or it would be told twice.
  if (dwCode != 0)
    return CtxFail(pszMessage, dwCode);
  *ppOut = out.data;
  *pqwOutLength = out.length;
  // Ownership moves with the pointer: Blob is used here as a plain pair of length and pointer, and
  // the callers do not free their local copy after this.
  return 0;
}

// GiveOut writes through both pointers without testing them, so the bodies ask this before they
// run a core. A missing output is then refused before any signature is made.
bool HasOutput(BYTE** ppOut, ULONGLONG* pqwOutLength) {
  return ppOut != nullptr && pqwOutLength != nullptr;
}

// Data counts as given only with both its bytes and a length.
bool IsGiven(const BYTE* pData, ULONGLONG qwLength) {
  // A pointer with length 0 counts as absent, just like a null pointer with length 10. For
  // optional data this changes the outcome: the append body turns to the content inside the
  // previous SignedData, and the empty-signature body makes one without content.
  return pData != nullptr && qwLength != 0;
}

// A whole file's bytes: null for an empty or unreadable one.
struct FileBytes {
  // The bytes stay with this member. Get lends its pointer without a copy, so a Blob taken from it
  // is to be used while the FileBytes lives and is not to be freed by its user.
  WholeFile file;
  // A null path gives false without a read, so callers need no test of their own and turn false
  // into a CtxFileFault. Where the data file is optional, the caller looks at the path first and
  // skips Read.
  bool Read(const char* pszPath) { return pszPath != nullptr && file.Read(pszPath, 0); }
  Blob Get() const { return Blob{file.dwSize, file.pData}; }
};

// The streaming options of a code (CtxAlgorithmOf's row).
LargeSignOptions StreamOptions(const CtxAlgorithm& algorithm, uint32_t bAddCertificate) {
  // Only what follows from the algorithm row and the certificate flag is set here. The sign and
  // append exports set bDetached afterwards, and the append export also bAppend; what nobody sets
  // keeps the default of LargeSignOptions.
  LargeSignOptions options;
  options.dwKind = algorithm.dwStreamSignatureKind;
  // RSA has a flag of its own; the other codes are told apart by the kind, hash kind and hash size
  // of their row.
  options.bRSA = algorithm.qwCode == kCtxAlgorithmRSA ? TRUE : FALSE;
  options.bAddCertificate = bAddCertificate != 0 ? TRUE : FALSE;
  options.qwHashKind = algorithm.qwHashKind;
  options.dwHashSize = algorithm.dwHashSize;
  return options;
}

// The hash of a hash context, freed by its owner at scope end.
struct FinishedHash {
  // Held by reference, as the destructor needs the owner to free the bytes: the context must
  // outlive this object. In the exports it does, because both live inside the key frame's
  // callback.
  const OVContext& owner;
  BYTE* pHash = nullptr;
  DWORD dwLength = 0;
  ~FinishedHash() { owner.FreeMemory(pHash); }
  // Call it once for an object. A second call would write over pHash, and the destructor frees
  // just the pointer it finds there last.
  DWORD Take(void* hHash) { return OVCtxHashDataEnd(hHash, &pHash, &dwLength); }
};

// The steps the hash bodies share: an opened key refused under any code but
// 1 (only the bodies that accept one see it), the hash length of the code (an
// unknown code has none) and the outputs checked; then `sign(pKey,
// pCertificate, padded, pOut)` with the key and certificate of the code and
// the hash padded for RSA and ECDSA. Its blob goes out, its failure is
// reported.
template <class Sign>
DWORD SignHashWith(const CtxSigningKey& k, ULONGLONG qwAlgorithm, const BYTE* pHash, ULONGLONG qwHashLength,
                   BYTE** ppOut, ULONGLONG* pqwOutLength, Sign&& sign) {
  // RefuseOpenedKey is given the sentence to report, so its code goes back as it is, without a
  // second CtxFail.
  if (DWORD r = RefuseOpenedKey(k.bOpened, qwAlgorithm, HashText()))
    return r;
  // The length test must stay ahead of PaddedHash and of the DWORD casts of the length in the
  // callbacks, since both rely on a length already accepted for the code.
  if (pHash == nullptr || !HasOutput(ppOut, pqwOutLength) || !CtxHashLengthAccepted(qwAlgorithm, qwHashLength))
    return CtxFail(HashText(), OV_ERROR_BAD_PARAMETER);
  // Built for every code alike, but read by the RSA and ECDSA branches alone. The national
  // branches take the caller's raw pHash from their own capture.
  const PaddedHash padded(pHash, qwHashLength);
  Blob out = {0, nullptr};
  // The callback returns a bare code and must not report it, because GiveOut does so next. It runs
  // before this function returns, which is why the bodies may capture their arguments by
  // reference.
  const DWORD r = sign(k.KeyFor(qwAlgorithm), k.CertificateFor(qwAlgorithm), padded, &out);
  return GiveOut(HashText(), r, out, ppOut, pqwOutLength);
}

// The opened-key word of the binding forms: the own certificate's check is
// left out when the owner does not check its keys.
BOOL SkipCertificateCheck(const CtxSigningKey& k) {
  // The sense is turned round: a setting of 0 (do not check) gives TRUE (skip). Both callers ask
  // it in the opened-key branch alone.
  return k.owner.GetCheckPrivateKey() == 0 ? TRUE : FALSE;
}

// The ready-hash body: a new detached SignedData over the hash.
DWORD SignReadyHash(const CtxSigningKey& k, ULONGLONG qwAlgorithm, const BYTE* pHash, ULONGLONG qwHashLength,
                    uint32_t bAddCertificate, BYTE** ppOut, ULONGLONG* pqwOutLength) {
  // Any nonzero flag means yes, so a caller's 2 reaches the core as TRUE, not as 2.
  const BOOL bAdd = bAddCertificate != 0 ? TRUE : FALSE;
  // The cores differ in how they take the hash: RSA and ECDSA get the padded bytes with a length
  // in bits, the DSTU 7564 branch the raw bytes with a length in bytes, and the GOST 34311 branch
  // the raw bytes with length 0.
  return SignHashWith(k, qwAlgorithm, pHash, qwHashLength, ppOut, pqwOutLength,
                      [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const PaddedHash& padded,
                          Blob* pOut) -> DWORD {
                        switch (qwAlgorithm) {
                          case kCtxAlgorithmRSA:
                            return SignHashRSAWithKey(pKey, pCertificate, padded.dwBits, padded.bytes, pOut, bAdd);
                          case kCtxAlgorithmECDSA:
                            return SignHashECDSAWithKey(pKey, pCertificate, padded.dwBits, padded.bytes, pOut, bAdd);
                          // This code accepts more than a fixed kind can tell, so the byte length
                          // travels with HASH_KIND_DSTU7564. A 32-byte hash is passed as 32 here,
                          // not as 256 bits.
                          case kCtxAlgorithmDSTU4145DSTU7564:
                            return SignHashWithKey(k.scope, pKey, pCertificate, HASH_KIND_DSTU7564,
                                                   DWORD(qwHashLength), pHash, pOut, bAdd);
                          // Code 1 ends here, as an unknown code has already failed the length
                          // test. A new code whose hash length is accepted needs a case of its
                          // own, or it would be signed as GOST 34311.
                          default:
                            // An opened key is used through the national binding, so pKey plays no
                            // part in that branch. RefuseOpenedKey has already turned away opened
                            // keys under the other codes, which is why the cases above have no
                            // such branch.
                            return k.bOpened ? SignHashValueWithKeyBinding(k.keyContext.GetNationalBinding(),
                                                                           pCertificate, pHash, pOut, FALSE, bAdd,
                                                                           SkipCertificateCheck(k))
                                             : SignHashWithKey(k.scope, pKey, pCertificate, HASH_KIND_GOST34311, 0,
                                                               pHash, pOut, bAdd);
                        }
                      });
}

// The append-hash body: one more signer over the hash in the previous
// SignedData.
DWORD AppendReadyHash(const CtxSigningKey& k, ULONGLONG qwAlgorithm, const BYTE* pHash, ULONGLONG qwHashLength,
                      const Blob& previous, uint32_t bAddCertificate, BYTE** ppOut, ULONGLONG* pqwOutLength) {
  const BOOL bAdd = bAddCertificate != 0 ? TRUE : FALSE;
  // Same checks and same choice of hash form as SignReadyHash, but no opened-key branch: both
  // append exports pass false to WithSigningKey, so such a key does not get this far.
  return SignHashWith(k, qwAlgorithm, pHash, qwHashLength, ppOut, pqwOutLength,
                      [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const PaddedHash& padded,
                          Blob* pOut) -> DWORD {
                        // Tested inside the callback so that the failure takes the common way out
                        // through GiveOut. Only a null pointer is caught here; whether the bytes
                        // are a SignedData is left for the core to find.
                        if (previous.data == nullptr)
                          return OV_ERROR_BAD_PARAMETER;
                        switch (qwAlgorithm) {
                          case kCtxAlgorithmRSA:
                            return AppendSignHashRSAWithKey(pKey, pCertificate, padded.dwBits, padded.bytes,
                                                            &previous, pOut, bAdd);
                          case kCtxAlgorithmECDSA:
                            return AppendSignHashECDSAWithKey(pKey, pCertificate, padded.dwBits, padded.bytes,
                                                              &previous, pOut, bAdd);
                          // The kind and byte length must agree with the pair SignReadyHash passes
                          // for this code, so that a first and an appended signer treat the same
                          // hash alike.
                          case kCtxAlgorithmDSTU4145DSTU7564:
                            return AppendSignHashWithKey(k.scope, pKey, pCertificate, HASH_KIND_DSTU7564,
                                                         DWORD(qwHashLength), pHash, &previous, pOut, bAdd, FALSE);
                          // Code 1 again, with length 0 for the GOST 34311 hash. The key object is
                          // used directly, without the binding.
                          default:
                            return AppendSignHashWithKey(k.scope, pKey, pCertificate, HASH_KIND_GOST34311, 0, pHash,
                                                         &previous, pOut, bAdd, FALSE);
                        }
                      });
}

// The signer body: an encoded SignerInfo over the hash, to be inserted later.
DWORD CreateSignerBody(const CtxSigningKey& k, ULONGLONG qwAlgorithm, const BYTE* pHash, ULONGLONG qwHashLength,
                       uint32_t bNoContentTimeStamp, DWORD dwSignType, BYTE** ppOut, ULONGLONG* pqwOutLength) {
  const BOOL bNoStamp = bNoContentTimeStamp != 0 ? TRUE : FALSE;
  // The result is a signer alone, so neither a previous SignedData nor a flag for adding the
  // certificate is taken. The certificate can be given later, when OVCtxAppendSigner inserts the
  // signer. dwSignType goes to each core unchanged and unchecked.
  return SignHashWith(k, qwAlgorithm, pHash, qwHashLength, ppOut, pqwOutLength,
                      [&](IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const PaddedHash& padded,
                          Blob* pOut) -> DWORD {
                        switch (qwAlgorithm) {
                          case kCtxAlgorithmECDSA:
                            return CreateSignerECDSA(pKey, pCertificate, padded.dwBits, padded.bytes, pOut, FALSE,
                                                     bNoStamp, dwSignType, FALSE);
                          case kCtxAlgorithmRSA:
                            return CreateSignerRSA(pKey, pCertificate, padded.dwBits, padded.bytes, pOut, FALSE,
                                                   bNoStamp, dwSignType, FALSE);
                          // The one branch that names its hash kind. The default branch calls a
                          // core that takes no kind or length, so the two national codes must not
                          // be merged here.
                          case kCtxAlgorithmDSTU4145DSTU7564:
                            return CreateSignerForHash(pKey, pCertificate, HASH_KIND_DSTU7564, DWORD(qwHashLength),
                                                       pHash, pOut, FALSE, bNoStamp, dwSignType, FALSE);
                          // Code 1, split as in SignReadyHash: an opened key signs through the
                          // binding and carries the certificate-check word, a key that was read
                          // signs through pKey.
                          default:
                            return k.bOpened ? CreateSignerForHashValueWithKeyBinding(
                                                   k.keyContext.GetNationalBinding(), pCertificate, pHash, pOut,
                                                   FALSE, bNoStamp, dwSignType, FALSE, SkipCertificateCheck(k))
                                             : CreateSignerForHashValue(pKey, pCertificate, pHash, pOut, FALSE,
                                                                        bNoStamp, dwSignType, FALSE);
                        }
                      });
}

// The data body's core: the SignedData over the data, inside or detached.
DWORD SignDataCore(const CtxSigningKey& k, ULONGLONG qwAlgorithm, const Blob& data, uint32_t bExternal,
                   uint32_t bAddCertificate, Blob* pOut) {
  // The row does two jobs: a null one refuses an unknown code before any key is picked, and the
  // default branch below reads the hash kind and size from it.
  const CtxAlgorithm* pAlgorithm = CtxAlgorithmOf(qwAlgorithm);
  if (pAlgorithm == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const BOOL bAdd = bAddCertificate != 0 ? TRUE : FALSE, bDetached = bExternal != 0 ? TRUE : FALSE;
  IPKIPrivateKey* pKey = k.KeyFor(qwAlgorithm);
  IPKICertificate* pCertificate = k.CertificateFor(qwAlgorithm);
  switch (qwAlgorithm) {
    case kCtxAlgorithmRSA:
      return SignDataRSAWithKey(pKey, pCertificate, &data, bDetached, pOut, bAdd, FALSE);
    case kCtxAlgorithmECDSA:
      return SignDataECDSAWithKey(pKey, pCertificate, &data, bDetached, pOut, bAdd, FALSE);
    // The national codes share this branch and differ by their row alone, so the code itself is
    // not needed past this point.
    default: {
      // The entry holds the address of k.scope and is therefore good for this call only; it must
      // not be kept.
      const SigningKey key = {pKey, pCertificate, pAlgorithm->qwHashKind, pAlgorithm->dwHashSize, &k.scope};
      SignDataOptions options;
      options.bDetached = bDetached != FALSE;
      options.bAddCertificate = bAdd != FALSE;
      return SignDataWithKey(key, &data, options, pOut);
    }
  }
}

// The data body: a failure is reported with the call's arguments (64-bit
// values in their own form).
DWORD SignDataBody(const CtxSigningKey& k, void* hKeyContext, ULONGLONG qwAlgorithm, const Blob& data,
                   uint32_t bExternal, uint32_t bAddCertificate, Blob* pOut) {
  // This body reports its own failures, unlike AppendDataCore and CreateEmptyCore. Its callers
  // therefore return the code as it comes and must not pass it to CtxFail again.
  const DWORD r = SignDataCore(k, qwAlgorithm, data, bExternal, bAddCertificate, pOut);
  if (r == 0)
    return 0;
  // snprintf stops at the size of the buffer and ends the text with a zero, so a longer sentence
  // is cut short and does not run over.
  char szText[512];
  snprintf(szText, sizeof szText,
           OV_TEXT("Виникла помилка при підписі даних. Параметри виклику функції: контекст ос. ключа - %p, "
                   "алгоритм підпису - %llu, розмір даних для підпису - %llu, тип підпису (зовнішній) - %u, "
                   "додавати сертифікат - %u"),
           hKeyContext, (unsigned long long)qwAlgorithm, (unsigned long long)data.length, unsigned(bExternal),
           unsigned(bAddCertificate));
  // The text lives on this stack frame, so CtxFail has to be done with the pointer by the time it
  // returns.
  return CtxFail(szText, r);
}

// The append-data body: one more signer over the data given, else over the
// content inside the previous SignedData. Not reported here.
DWORD AppendDataCore(const CtxSigningKey& k, ULONGLONG qwAlgorithm, const Blob* pData, const Blob& previous,
                     uint32_t bAddCertificate, Blob* pOut) {
  // One test covers the unknown code and the missing previous SignedData, so both come back as the
  // same parameter error.
  const CtxAlgorithm* pAlgorithm = CtxAlgorithmOf(qwAlgorithm);
  if (pAlgorithm == nullptr || previous.data == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The pointer itself is the switch: null means sign the content inside the previous SignedData,
  // anything else means detached data. A caller without data must pass null, not the address of an
  // empty Blob.
  const BOOL bAdd = bAddCertificate != 0 ? TRUE : FALSE, bDetached = pData != nullptr ? TRUE : FALSE;
  IPKIPrivateKey* pKey = k.KeyFor(qwAlgorithm);
  IPKICertificate* pCertificate = k.CertificateFor(qwAlgorithm);
  switch (qwAlgorithm) {
    case kCtxAlgorithmRSA:
      return AppendSignRSAWithKey(pKey, pCertificate, pData, bDetached, &previous, pOut, bAdd, FALSE);
    case kCtxAlgorithmECDSA:
      return AppendSignECDSAWithKey(pKey, pCertificate, pData, bDetached, &previous, pOut, bAdd, FALSE);
    // The national codes are told apart by the row's hash kind and size, as in SignDataCore.
    default:
      return AppendSignWithKey(k.scope, pKey, pCertificate, pData, bDetached, &previous, pOut, bAdd, FALSE,
                               pAlgorithm->qwHashKind, pAlgorithm->dwHashSize);
  }
}

// The already-signed test on a SignedData blob, or on one decoded from a
// large file (the blob null).
DWORD AlreadySigned(const CtxSigningKey& k, ULONGLONG qwAlgorithm, const Blob* pSignedData, IPKISignedData* pDecoded,
                    uint32_t* pbSigned) {
  // Callers give exactly one of pSignedData and pDecoded and leave the other null. The certificate
  // of the code, not the key, is what is looked for among the signers.
  IPKICertificate* pCertificate = k.CertificateFor(qwAlgorithm);
  BOOL bSigned = FALSE;
  // Preset because the switch has no default: an unknown code matches nothing and leaves with this
  // parameter error, which is reported below like a failure of a core.
  DWORD r = OV_ERROR_BAD_PARAMETER;
  switch (qwAlgorithm) {
    case kCtxAlgorithmDSTU4145:
    case kCtxAlgorithmDSTU4145DSTU7564:
      r = IsSignedDataSignedByCertificate(pSignedData, pCertificate, &bSigned, pDecoded);
      break;
    case kCtxAlgorithmRSA:
      r = IsSignedDataSignedByRSACertificate(pSignedData, pCertificate, &bSigned, pDecoded);
      break;
    case kCtxAlgorithmECDSA:
      r = IsSignedDataSignedByECDSACertificate(pSignedData, pCertificate, &bSigned, pDecoded);
      break;
  }
  // On failure *pbSigned keeps its old value, so a caller must look at the code before the flag.
  if (r != 0)
    return CtxFail(SignersText(), r);
  *pbSigned = bSigned ? 1 : 0;
  return 0;
}

// The empty-signature body: a SignedData without signers, with the data
// inside when given. Not reported here.
DWORD CreateEmptyCore(const OVContext& owner, ULONGLONG qwAlgorithm, const Blob* pData, const BYTE* pCertificate,
                      ULONGLONG qwCertificateLength, Blob* pOut) {
  // The certificate is required under all codes, even the national ones whose cores below do not
  // receive it. With those it still has to be present and decode.
  if (!IsGiven(pCertificate, qwCertificateLength))
    return OV_ERROR_BAD_PARAMETER;
  const Blob encoded = CtxInputBlob(pCertificate, qwCertificateLength);
  CertificateRef certificate;
  // Both the result and the holder are tested, so a decode that claims success without an object
  // is also refused and get() below has something to give.
  if (!owner.GetPKIFormats()->DecodeCertificate(&encoded, certificate.out()) || !certificate)
    return OV_ERROR_DATA_FORMAT;
  // As in AppendDataCore, a null pointer and not a zero length says that there is no content.
  const BOOL bNoContent = pData == nullptr ? TRUE : FALSE;
  // The code is judged after the certificate: a call with a bad certificate and an unknown code
  // gets OV_ERROR_DATA_FORMAT, not the parameter error.
  switch (qwAlgorithm) {
    case kCtxAlgorithmDSTU4145:
      return CreateEmptySignedData(pData, bNoContent, pOut);
    case kCtxAlgorithmRSA:
      return CreateEmptySignedDataRSA(pData, certificate.get(), bNoContent, pOut);
    case kCtxAlgorithmECDSA:
      return CreateEmptySignedDataECDSA(pData, certificate.get(), bNoContent, pOut);
    case kCtxAlgorithmDSTU4145DSTU7564:
      return CreateEmptySignedDataEx(pData, bNoContent, pOut);
    default:
      return OV_ERROR_BAD_PARAMETER;
  }
}

// DecodeSignerCertificate: the signer certificate when one is given (both
// its bytes and length); 50 when it does not decode.
DWORD DecodeSignerCertificate(const OVContext& owner, const BYTE* pCertificate, ULONGLONG qwLength,
                              CertificateRef& certificate) {
  // Absence is no failure: the holder stays empty and the insertion goes on without a certificate.
  // A pointer with length 0 is treated the same way.
  if (!IsGiven(pCertificate, qwLength))
    return 0;
  const Blob encoded = CtxInputBlob(pCertificate, qwLength);
  // The code differs from the one CreateEmptyCore returns for the same fault, so the two decodes
  // cannot be merged without changing what callers see.
  if (!owner.GetPKIFormats()->DecodeCertificate(&encoded, certificate.out()) || !certificate)
    return OV_ERROR_BAD_CERTIFICATE;
  return 0;
}

// The signer-insertion body's core. Not reported here.
DWORD AppendSignerCore(ULONGLONG qwAlgorithm, const Blob& signer, IPKICertificate* pCertificate, const Blob& previous,
                       Blob* pOut) {
  // The signer and the previous SignedData are both needed, while pCertificate may be null and is
  // passed on as it is.
  if (signer.data == nullptr || previous.data == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // Both national codes go to one core, which gets no hash kind; RSA and ECDSA have cores of their
  // own.
  switch (qwAlgorithm) {
    case kCtxAlgorithmDSTU4145:
    case kCtxAlgorithmDSTU4145DSTU7564:
      return AppendSignerToSignedData(&previous, &signer, pCertificate, pOut);
    case kCtxAlgorithmRSA:
      return AppendSignerToSignedDataRSA(&previous, &signer, pCertificate, pOut);
    case kCtxAlgorithmECDSA:
      return AppendSignerToSignedDataECDSA(&previous, &signer, pCertificate, pOut);
    default:
      return OV_ERROR_BAD_PARAMETER;
  }
}

// A formats blob written to a file, then freed; a write failure is 2,
// reported with the sentence alone.
DWORD WriteResult(Blob& out, const char* pszOutput, const char* pszWriteText) {
  // A null path skips the write and counts as a failed one. The result is kept in a variable
  // because the blob must still be there during the write and must be freed whether it worked or
  // not.
  const bool bWritten = pszOutput != nullptr && WriteFileData(pszOutput, out.data, out.length);
  ThePKIFormats()->FreeBlob(&out);
  return bWritten ? 0 : CtxFileFault(pszWriteText);
}

// The text of the key frame of OVCtxSignData, which names the handle.
struct KeyNotFoundText {
  // The text is kept inside the object, so the object must live as long as anyone holds sz. A text
  // over 255 bytes is cut by snprintf.
  char sz[256];
  explicit KeyNotFoundText(void* hKeyContext) {
    snprintf(sz, sizeof sz, OV_TEXT("Виникла помилка при підписі даних (контекст ос. ключа %p не знайдено)"),
             hKeyContext);
  }
};

}  // namespace

// The hash is finished before the code and the outputs are checked, so a call refused for a wrong
// algorithm has already run OVCtxHashDataEnd on the hash context and cannot simply be repeated
// with it.
OV_EXPORT OVErrorCode OVCtxSignHash(void* hKeyContext, ULONGLONG qwAlgorithm, void* hHash, uint32_t bAddCertificate,
                                    BYTE** ppSignedData, ULONGLONG* pqwSignedDataLength) {
  // True lets an opened key through to the body, which is right only because SignReadyHash has a
  // branch for it. The bodies that pass false have none.
  return WithSigningKey(hKeyContext, HashText(), true, [&](const CtxSigningKey& k) -> DWORD {
    FinishedHash hash{k.owner};
    // The hash context has told its own failure.
    if (hash.Take(hHash) != 0)
      return OV_ERROR_BAD_PARAMETER;
    // The hash bytes are released when the callback's locals go, which is after SignReadyHash has
    // returned its code.
    return SignReadyHash(k, qwAlgorithm, hash.pHash, hash.dwLength, bAddCertificate, ppSignedData,
                         pqwSignedDataLength);
  });
}

// Same body as OVCtxSignHash, but the hash is the caller's: it is read during the call and not
// freed here.
OV_EXPORT OVErrorCode OVCtxSignHashValue(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                         ULONGLONG qwHashLength, uint32_t bAddCertificate, BYTE** ppSignedData,
                                         ULONGLONG* pqwSignedDataLength) {
  return WithSigningKey(hKeyContext, HashText(), true, [&](const CtxSigningKey& k) -> DWORD {
    return SignReadyHash(k, qwAlgorithm, pHash, qwHashLength, bAddCertificate, ppSignedData, pqwSignedDataLength);
  });
}

OV_EXPORT OVErrorCode OVCtxSignData(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pData,
                                    ULONGLONG qwDataLength, uint32_t bExternal, uint32_t bAddCertificate,
                                    BYTE** ppSignedData, ULONGLONG* pqwSignedDataLength) {
  // Built before the key frame and outside the callback, because WithSigningKey is given a pointer
  // into it and may need the text when no key is found.
  const KeyNotFoundText text(hKeyContext);
  return WithSigningKey(hKeyContext, text.sz, false, [&](const CtxSigningKey& k) -> DWORD {
    if (HasMissingInput({{pData, qwDataLength}}) || !HasOutput(ppSignedData, pqwSignedDataLength))
      return CtxFail(DataText(), OV_ERROR_BAD_PARAMETER);
    Blob out = {0, nullptr};
    // SignDataBody has already reported the failure with the call's arguments, so r goes back
    // untouched. For the same reason GiveOut below is called with code 0 and just hands the blob
    // out.
    if (DWORD r = SignDataBody(k, hKeyContext, qwAlgorithm, CtxInputBlob(pData, qwDataLength), bExternal, bAddCertificate,
                               &out))
      return r;
    return GiveOut(DataText(), 0, out, ppSignedData, pqwSignedDataLength);
  });
}

OV_EXPORT OVErrorCode OVCtxSignFile(void* hKeyContext, ULONGLONG qwAlgorithm, const char* pszDataFile,
                                    uint32_t bExternal, uint32_t bAddCertificate, const char* pszSignFile) {
  return WithSigningKey(hKeyContext, FileText(), false, [&](const CtxSigningKey& k) -> DWORD {
    // A large file does not pass through SignDataCore. It is signed by SignLargeFile from path to
    // path, so its options must say the same as the in-memory path: code, detached or not,
    // certificate or not.
    if (IsLargeFile(pszDataFile)) {
      const CtxAlgorithm* pAlgorithm = CtxAlgorithmOf(qwAlgorithm);
      if (pAlgorithm == nullptr)
        return CtxFail(FileText(), OV_ERROR_BAD_PARAMETER);
      LargeSignOptions options = StreamOptions(*pAlgorithm, bAddCertificate);
      options.bDetached = bExternal != 0 ? TRUE : FALSE;
      // The null between the output path and the options is the previous signature file: there is
      // none, as this makes a new SignedData.
      return RunFileOperation([&](const FileReport& report) {
        return SignLargeFile(k.KeyFor(qwAlgorithm), k.CertificateFor(qwAlgorithm), pszDataFile, pszSignFile,
                             nullptr, options, report);
      });
    }
    FileBytes data;
    if (!data.Read(pszDataFile))
      return CtxFileFault(DataFileReadText());
    // SignIntoFile takes the bytes from the callback and is given the output path. The data must
    // stay loaded until it returns, since data.Get() lends the bytes without a copy.
    return SignIntoFile(
        [&](BYTE** ppOut, DWORD* pdwOut) -> DWORD {
          Blob out = {0, nullptr};
          if (DWORD r = SignDataBody(k, hKeyContext, qwAlgorithm, data.Get(), bExternal, bAddCertificate, &out))
            return r;
          *ppOut = out.data;
          *pdwOut = out.length;
          return 0;
        },
        pszSignFile);
  });
}

OV_EXPORT OVErrorCode OVCtxIsAlreadySigned(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pSignedData,
                                           ULONGLONG qwSignedDataLength, uint32_t* pbSigned) {
  return WithSigningKey(hKeyContext, SignersText(), false, [&](const CtxSigningKey& k) -> DWORD {
    // Only null pointers are refused here. The length goes on as given, and it is for the core to
    // judge whether the bytes decode.
    if (pSignedData == nullptr || pbSigned == nullptr)
      return CtxFail(SignersText(), OV_ERROR_BAD_PARAMETER);
    const Blob signedData = CtxInputBlob(pSignedData, qwSignedDataLength);
    return AlreadySigned(k, qwAlgorithm, &signedData, nullptr, pbSigned);
  });
}

OV_EXPORT OVErrorCode OVCtxIsFileAlreadySigned(void* hKeyContext, ULONGLONG qwAlgorithm, const char* pszSignFile,
                                               uint32_t* pbSigned) {
  return WithSigningKey(hKeyContext, SignersText(), false, [&](const CtxSigningKey& k) -> DWORD {
    if (pbSigned == nullptr)
      return CtxFail(SignersText(), OV_ERROR_BAD_PARAMETER);
    // For a large file only the header is read into a decoded object, which AlreadySigned then
    // gets in place of a blob. The holder keeps that object until the answer is there.
    if (IsLargeFile(pszSignFile)) {
      ov::RefHolder<IPKISignedData> decoded;
      if (DWORD r = RunFileOperation([&](const FileReport& report) {
            return ReadLargeSignedFileHeader(pszSignFile, decoded.out(), report);
          }))
        return r;
      return AlreadySigned(k, qwAlgorithm, nullptr, decoded.get(), pbSigned);
    }
    FileBytes signedFile;
    if (!signedFile.Read(pszSignFile))
      return CtxFileFault(SignFileReadText());
    // A named Blob is needed because its address is passed; signedFile still owns the bytes and
    // must outlive the call.
    const Blob signedData = signedFile.Get();
    return AlreadySigned(k, qwAlgorithm, &signedData, nullptr, pbSigned);
  });
}

OV_EXPORT OVErrorCode OVCtxAppendSignHash(void* hKeyContext, ULONGLONG qwAlgorithm, void* hHash,
                                          const BYTE* pPreviousSign, ULONGLONG qwPreviousSignLength,
                                          uint32_t bAddCertificate, BYTE** ppSignedData,
                                          ULONGLONG* pqwSignedDataLength) {
  // False, since the append body has no way to sign with an opened key.
  return WithSigningKey(hKeyContext, HashText(), false, [&](const CtxSigningKey& k) -> DWORD {
    FinishedHash hash{k.owner};
    // The hash context's own code is returned here, while OVCtxSignHash answers a parameter error
    // for the same failure. Callers may tell the two apart.
    if (DWORD r = hash.Take(hHash))
      return r;
    return AppendReadyHash(k, qwAlgorithm, hash.pHash, hash.dwLength, CtxInputBlob(pPreviousSign, qwPreviousSignLength),
                           bAddCertificate, ppSignedData, pqwSignedDataLength);
  });
}

OV_EXPORT OVErrorCode OVCtxAppendSignHashValue(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                               ULONGLONG qwHashLength, const BYTE* pPreviousSign,
                                               ULONGLONG qwPreviousSignLength, uint32_t bAddCertificate,
                                               BYTE** ppSignedData, ULONGLONG* pqwSignedDataLength) {
  // The previous SignedData is not tested here: AppendReadyHash refuses a null one after the hash
  // and the outputs have passed.
  return WithSigningKey(hKeyContext, HashText(), false, [&](const CtxSigningKey& k) -> DWORD {
    return AppendReadyHash(k, qwAlgorithm, pHash, qwHashLength, CtxInputBlob(pPreviousSign, qwPreviousSignLength),
                           bAddCertificate, ppSignedData, pqwSignedDataLength);
  });
}

OV_EXPORT OVErrorCode OVCtxAppendSign(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pData,
                                      ULONGLONG qwDataLength, const BYTE* pPreviousSign,
                                      ULONGLONG qwPreviousSignLength, uint32_t bAddCertificate, BYTE** ppSignedData,
                                      ULONGLONG* pqwSignedDataLength) {
  return WithSigningKey(hKeyContext, DataText(), false, [&](const CtxSigningKey& k) -> DWORD {
    if (!HasOutput(ppSignedData, pqwSignedDataLength))
      return CtxFail(DataText(), OV_ERROR_BAD_PARAMETER);
    const Blob data = CtxInputBlob(pData, qwDataLength);
    Blob out = {0, nullptr};
    // data is always built, but its address is passed only when both the bytes and a length are
    // there. With qwDataLength 0 the core gets null and signs the content inside the previous
    // SignedData instead.
    const DWORD r = AppendDataCore(k, qwAlgorithm, IsGiven(pData, qwDataLength) ? &data : nullptr,
                                   CtxInputBlob(pPreviousSign, qwPreviousSignLength), bAddCertificate, &out);
    return GiveOut(DataText(), r, out, ppSignedData, pqwSignedDataLength);
  });
}

OV_EXPORT OVErrorCode OVCtxAppendSignFile(void* hKeyContext, ULONGLONG qwAlgorithm, const char* pszDataFile,
                                          const char* pszPreviousSignFile, uint32_t bAddCertificate,
                                          const char* pszSignFile) {
  return WithSigningKey(hKeyContext, FileText(), false, [&](const CtxSigningKey& k) -> DWORD {
    // The path alone decides: given, the signature is over that file as detached data; null, over
    // the content inside the previous file.
    const bool bDetached = pszDataFile != nullptr;
    // The size that counts is that of the file to be signed over. With a small data file the
    // in-memory path is taken whatever the size of the previous signature file.
    if (IsLargeFile(bDetached ? pszDataFile : pszPreviousSignFile)) {
      const CtxAlgorithm* pAlgorithm = CtxAlgorithmOf(qwAlgorithm);
      if (pAlgorithm == nullptr)
        return CtxFail(FileText(), OV_ERROR_BAD_PARAMETER);
      LargeSignOptions options = StreamOptions(*pAlgorithm, bAddCertificate);
      // bAppend goes together with the previous file's path passed below; OVCtxSignFile sets
      // neither.
      options.bAppend = TRUE;
      options.bDetached = bDetached ? TRUE : FALSE;
      return RunFileOperation([&](const FileReport& report) {
        return SignLargeFile(k.KeyFor(qwAlgorithm), k.CertificateFor(qwAlgorithm), pszDataFile, pszSignFile,
                             pszPreviousSignFile, options, report);
      });
    }
    FileBytes data, previous;
    // Without a data file the first read is skipped, data stays empty and dataBlob is built but
    // not passed on.
    if (bDetached && !data.Read(pszDataFile))
      return CtxFileFault(DataFileReadText());
    if (!previous.Read(pszPreviousSignFile))
      return CtxFileFault(SignFileReadText());
    const Blob dataBlob = data.Get();
    return SignIntoFile(
        [&](BYTE** ppOut, DWORD* pdwOut) -> DWORD {
          Blob out = {0, nullptr};
          const DWORD r = AppendDataCore(k, qwAlgorithm, bDetached ? &dataBlob : nullptr, previous.Get(),
                                         bAddCertificate, &out);
          // AppendDataCore does not report, so it is done here twice: the data sentence, then the
          // file sentence, whose result is returned.
          if (r != 0) {
            CtxFail(DataText(), r);
            return CtxFail(FileText(), r);
          }
          *ppOut = out.data;
          *pdwOut = out.length;
          return 0;
        },
        pszSignFile);
  });
}

OV_EXPORT OVErrorCode OVCtxCreateEmptySign(void* hContext, ULONGLONG qwAlgorithm, const BYTE* pData,
                                           ULONGLONG qwDataLength, const BYTE* pCertificate,
                                           ULONGLONG qwCertificateLength, BYTE** ppSignedData,
                                           ULONGLONG* pqwSignedDataLength) {
  return WithLibraryContext(hContext, SignedDataText(), [&](OVContext& owner) -> DWORD {
    if (!HasOutput(ppSignedData, pqwSignedDataLength))
      return CtxFail(SignedDataText(), OV_ERROR_BAD_PARAMETER);
    const Blob data = CtxInputBlob(pData, qwDataLength);
    Blob out = {0, nullptr};
    // The certificate goes in undecoded, because CreateEmptyCore does the decoding with the
    // owner's formats.
    const DWORD r = CreateEmptyCore(owner, qwAlgorithm, IsGiven(pData, qwDataLength) ? &data : nullptr,
                                    pCertificate, qwCertificateLength, &out);
    return GiveOut(SignedDataText(), r, out, ppSignedData, pqwSignedDataLength);
  });
}

OV_EXPORT OVErrorCode OVCtxCreateEmptySignFile(void* hContext, ULONGLONG qwAlgorithm, const char* pszDataFile,
                                               const BYTE* pCertificate, ULONGLONG qwCertificateLength,
                                               const char* pszSignFile) {
  return WithLibraryContext(hContext, SignedFileText(), [&](OVContext& owner) -> DWORD {
    // A null data file is allowed and means a SignedData without content; it goes straight to the
    // in-memory path.
    if (pszDataFile != nullptr && IsLargeFile(pszDataFile)) {
      const CtxAlgorithm* pAlgorithm = CtxAlgorithmOf(qwAlgorithm);
      if (pAlgorithm == nullptr)
        return CtxFail(SignedFileText(), OV_ERROR_BAD_PARAMETER);
      CertificateRef certificate;
      const Blob encoded = CtxInputBlob(pCertificate, qwCertificateLength);
      // The checks of CreateEmptyCore are repeated because the streaming core takes a decoded
      // certificate. Here the code is judged first and the certificate second, the other way round
      // than in CreateEmptyCore, with the same error codes.
      if (!IsGiven(pCertificate, qwCertificateLength))
        return CtxFail(SignedFileText(), OV_ERROR_BAD_PARAMETER);
      if (!owner.GetPKIFormats()->DecodeCertificate(&encoded, certificate.out()) || !certificate)
        return CtxFail(SignedFileText(), OV_ERROR_DATA_FORMAT);
      return RunFileOperation([&](const FileReport& report) {
        return CreateEmptySignLargeFile(pszDataFile, certificate.get(), pszSignFile,
                                        pAlgorithm->dwStreamSignatureKind, pAlgorithm->qwHashKind,
                                        pAlgorithm->dwHashSize, report);
      });
    }
    FileBytes data;
    if (pszDataFile != nullptr && !data.Read(pszDataFile))
      return CtxFileFault(DataFileReadText());
    const Blob dataBlob = data.Get();
    Blob out = {0, nullptr};
    // A null pointer, not the empty dataBlob, tells the core that there is no data file.
    if (DWORD r = CreateEmptyCore(owner, qwAlgorithm, pszDataFile != nullptr ? &dataBlob : nullptr, pCertificate,
                                  qwCertificateLength, &out)) {
      // Two reports, the inner step and then the file operation; the code returned comes from the
      // second.
      CtxFail(SignedDataText(), r);
      return CtxFail(SignedFileText(), r);
    }
    // WriteResult frees the blob in every case, so nothing may use out after it.
    return WriteResult(out, pszSignFile, SignedFileWriteText());
  });
}

OV_EXPORT OVErrorCode OVCtxCreateSignerEx(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                          ULONGLONG qwHashLength, uint32_t bNoContentTimeStamp, DWORD dwSignType,
                                          BYTE** ppSigner, ULONGLONG* pqwSignerLength) {
  // Opened keys are let in, as CreateSignerBody has a binding branch for them under code 1.
  return WithSigningKey(hKeyContext, HashText(), true, [&](const CtxSigningKey& k) -> DWORD {
    return CreateSignerBody(k, qwAlgorithm, pHash, qwHashLength, bNoContentTimeStamp, dwSignType, ppSigner,
                            pqwSignerLength);
  });
}

OV_EXPORT OVErrorCode OVCtxCreateSigner(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                        ULONGLONG qwHashLength, BYTE** ppSigner, ULONGLONG* pqwSignerLength) {
  // The short form is the long one with both extras at 0: the content time stamp is not suppressed
  // and the sign type is 0.
  return OVCtxCreateSignerEx(hKeyContext, qwAlgorithm, pHash, qwHashLength, 0, 0, ppSigner, pqwSignerLength);
}

OV_EXPORT OVErrorCode OVCtxAppendSigner(void* hContext, ULONGLONG qwAlgorithm, const BYTE* pSigner,
                                        ULONGLONG qwSignerLength, const BYTE* pCertificate,
                                        ULONGLONG qwCertificateLength, const BYTE* pPreviousSign,
                                        ULONGLONG qwPreviousSignLength, BYTE** ppSignedData,
                                        ULONGLONG* pqwSignedDataLength) {
  return WithLibraryContext(hContext, SignedDataText(), [&](OVContext& owner) -> DWORD {
    if (!HasOutput(ppSignedData, pqwSignedDataLength))
      return CtxFail(SignedDataText(), OV_ERROR_BAD_PARAMETER);
    CertificateRef certificate;
    // The certificate is optional, but one that is given must decode; this is found out before the
    // signer and the previous SignedData are looked at.
    if (DWORD r = DecodeSignerCertificate(owner, pCertificate, qwCertificateLength, certificate))
      return CtxFail(SignedDataText(), r);
    Blob out = {0, nullptr};
    // No key takes part: the signer was signed earlier, so a library context is enough and the
    // algorithm code only picks the core.
    const DWORD r = AppendSignerCore(qwAlgorithm, CtxInputBlob(pSigner, qwSignerLength), certificate.get(),
                                     CtxInputBlob(pPreviousSign, qwPreviousSignLength), &out);
    return GiveOut(SignedDataText(), r, out, ppSignedData, pqwSignedDataLength);
  });
}

OV_EXPORT OVErrorCode OVCtxAppendSignerFile(void* hContext, ULONGLONG qwAlgorithm, const BYTE* pSigner,
                                            ULONGLONG qwSignerLength, const BYTE* pCertificate,
                                            ULONGLONG qwCertificateLength, const char* pszPreviousSignFile,
                                            const char* pszSignFile) {
  return WithLibraryContext(hContext, SignedDataText(), [&](OVContext& owner) -> DWORD {
    CertificateRef certificate;
    if (DWORD r = DecodeSignerCertificate(owner, pCertificate, qwCertificateLength, certificate))
      return CtxFail(SignedDataText(), r);
    const Blob signer = CtxInputBlob(pSigner, qwSignerLength);
    if (IsLargeFile(pszPreviousSignFile)) {
      const CtxAlgorithm* pAlgorithm = CtxAlgorithmOf(qwAlgorithm);
      // AppendSignerCore is not run for a large file, so its test for a missing signer is made
      // here.
      if (signer.data == nullptr)
        return CtxFail(SignedDataText(), OV_ERROR_BAD_PARAMETER);
      return RunFileOperation([&](const FileReport& report) {
        return AppendSignerLargeFile(pszPreviousSignFile, &signer, certificate.get(), pszSignFile,
                                     pAlgorithm != nullptr ? pAlgorithm->dwStreamSignatureKind : 0, report);
      });
    }
    FileBytes previous;
    if (!previous.Read(pszPreviousSignFile))
      return CtxFileFault(OV_TEXT("Виникла помилка при зчитуванні файла з попереднім підписом"));
    Blob out = {0, nullptr};
    // The signer and the previous file's bytes are lent to the core, while the blob it makes is
    // new and is released by WriteResult after the write.
    if (DWORD r = AppendSignerCore(qwAlgorithm, signer, certificate.get(), previous.Get(), &out)) {
      CtxFail(SignedDataText(), r);
      return CtxFail(SignedFileText(), r);
    }
    return WriteResult(out, pszSignFile, SignedFileWriteText());
  });
}
