// Key-agreement and recipient records: made from a key or a certificate,
// moved between operations, and freed with everything they hold.

#include "formats/envelopes/EnvelopeRecords.h"

#include "SecureWipe.h"
#include "formats/envelopes/Envelope.h"
#include "providers/CSP.h"

using namespace spkienv;

namespace {

// Clears the record's own bytes, padding included, and releases nothing. Whatever the pointers
// refer to must have been freed or moved elsewhere first.
template <class Record>
void Empty(Record* r) {
  ov::SecureWipe(r, sizeof *r);
}

template <class Record>
void Move(Record* to, Record* from) {
  // Moving a record onto itself must do nothing, as the wipe below would otherwise erase the only
  // copy.
  if (!to || !from || to == from) return;
  // Ownership of the pointers passes with the bytes, and emptying the source keeps them from being
  // freed twice. What the destination held is overwritten without being freed, so it must be
  // empty, new or already freed.
  memcpy(to, from, sizeof *to);
  Empty(from);
}

}  // namespace

void SPKIFormats::FreePrivateKeyAgreementRecord(PrivateKeyAgreementRecord* pRecord) {
  if (!pRecord) return;
  if (pRecord->parameters) pRecord->parameters->Release();
  if (pRecord->longKey.data) {
    // The long private key is wiped while its pointer and length are still known, before the
    // memory is given back. The public record has no such step, since its key is not secret.
    ov::SecureWipe(pRecord->longKey.data, pRecord->longKey.length);
    FreeBlob(&pRecord->longKey);
  }
  // Leaves every pointer null, so freeing the same record again does nothing.
  Empty(pRecord);
}

void SPKIFormats::FreePublicKeyAgreementRecord(PublicKeyAgreementRecord* pRecord) {
  if (!pRecord) return;
  if (pRecord->parameters) pRecord->parameters->Release();
  if (pRecord->longKey.data) FreeBlob(&pRecord->longKey);
  Empty(pRecord);
}

void SPKIFormats::FreeRecipientRecord(RecipientRecord* pRecord) {
  if (!pRecord) return;
  // The three issuer fields are independent of the record's kind, so each is tested by itself.
  if (pRecord->issuerObject) pRecord->issuerObject->Release();
  if (pRecord->issuerText) FreeMemory(pRecord->issuerText);
  if (pRecord->issuerWide) FreeMemory(pRecord->issuerWide);
  Empty(pRecord);
}

void SPKIFormats::MovePrivateKeyAgreementRecord(PrivateKeyAgreementRecord* pDestination,
                                                PrivateKeyAgreementRecord* pSource) {
  Move(pDestination, pSource);
}

void SPKIFormats::MovePublicKeyAgreementRecord(PublicKeyAgreementRecord* pDestination,
                                               PublicKeyAgreementRecord* pSource) {
  Move(pDestination, pSource);
}

void SPKIFormats::MoveRecipientRecord(RecipientRecord* pDestination, RecipientRecord* pSource) {
  Move(pDestination, pSource);
}

// Keys longer than the fixed field make the key readers fail; the record
// then holds them as a long-key blob.
BOOL SPKIFormats::MakePrivateKeyAgreementRecord(DWORD dwMode, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                                PrivateKeyAgreementRecord* pRecord) {
  if (!pRecord) return FALSE;
  // The incoming bytes may be uninitialised, and the failure paths below call the free operation,
  // which would follow stray pointers without this.
  Empty(pRecord);
  BOOL ok = SPKIGuard(FALSE, [&]() -> BOOL {
    // Without a private key the certificate is ignored and the record carries only the standard
    // S-box and the flag.
    if (!pKey) {
      pRecord->defaultParameters = 1;
      return m_pCSP->Parameters()->GetStandardSBox(0, pRecord->sbox);
    }
    DWORD length = 0;
    BOOL dynamic = FALSE;
    if (!GetSenderKeyAgreementData(dwMode, FALSE, pKey, pCertificate, pRecord->key, &length, &pRecord->parameters,
                                   pRecord->sbox, &dynamic)) {
      // The failed attempt may already have stored parameters or part of the key. They are
      // released here, before the long-key path fills the same fields. On that path bits stays 0
      // and the key is found in longKey.
      FreePrivateKeyAgreementRecord(pRecord);
      return PrepareLongKeyAgreement(pKey, pCertificate, &pRecord->longKey, &pRecord->parameters) &&
             m_pCSP->Parameters()->GetStandardSBox(0, pRecord->sbox);
    }
    // The reader gives bytes and the record keeps bits: 64 bytes become 512.
    pRecord->bits = (ULONGLONG)length * 8;
    return TRUE;
  });
  if (!ok) FreePrivateKeyAgreementRecord(pRecord);
  return ok;
}

BOOL SPKIFormats::MakePublicKeyAgreementRecord(IPKICertificate* pCertificate, PublicKeyAgreementRecord* pRecord) {
  if (!pRecord) return FALSE;
  Empty(pRecord);
  BOOL ok = SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD length = 0;
    // As for the private record: any failure of the short reader leads to the long-key path, and
    // only if that fails too is the call refused and the record left empty.
    if (!GetRecipientKeyAgreementData(0, pCertificate, pRecord->key, &length, &pRecord->parameters, pRecord->sbox)) {
      FreePublicKeyAgreementRecord(pRecord);
      return PrepareLongCertificateKey(pCertificate, &pRecord->longKey, &pRecord->parameters) &&
             m_pCSP->Parameters()->GetStandardSBox(0, pRecord->sbox);
    }
    pRecord->bits = (ULONGLONG)length * 8;
    return TRUE;
  });
  if (!ok) FreePublicKeyAgreementRecord(pRecord);
  return ok;
}

BOOL SPKIFormats::MakeRecipientRecord(DWORD dwKind, IPKICertificate* pCertificate, RecipientRecord* pRecord) {
  if (!pRecord) return FALSE;
  Empty(pRecord);
  // No certificate is not an error: the record stays empty, with kind 0, and the call succeeds.
  if (!pCertificate) return TRUE;
  // Kind 1 is stored as kind 4, because the issuer is kept here as a name object and not as text.
  if (dwKind == 1) dwKind = 4;
  BOOL ok = SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    // The parameter now refers to the certificate KeyAgreementCertificate chose, and hold lives
    // only inside this lambda, so it must not be used after the lambda ends.
    pCertificate = KeyAgreementCertificate(pCertificate, hold);
    switch (dwKind) {
      case 2:
      case 3:
        return SubjectKeyId(pCertificate, pRecord->keyId);
      case 4:
        return pCertificate->GetSerialNumber(pRecord->serial) == 0 &&
               pCertificate->GetIssuerNameObject(&pRecord->issuerObject) == 0 && pRecord->issuerObject;
      case 0: {
        if (pCertificate->GetSerialNumber(pRecord->serial) != 0) return FALSE;
        DWORD chars = 0;
        DWORD r = pCertificate->GetIssuerName(nullptr, &chars);
        // This first call only asks for the length, so a too-small answer is the expected one and
        // not a failure.
        if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return FALSE;
        // One character more than reported is allocated and zeroed, so the text is ended in either
        // way of counting. A reported 40 gives a buffer of 41 characters.
        DWORD room = chars + 1;
        pRecord->issuerWide = (WCHAR*)AllocMemory((ULONGLONG)room * sizeof(WCHAR));
        if (!pRecord->issuerWide) return FALSE;
        memset(pRecord->issuerWide, 0, (size_t)room * sizeof(WCHAR));
        if (pCertificate->GetIssuerName(pRecord->issuerWide, &room) != 0) return FALSE;
        // A certificate without a key identifier is still named by issuer
        // and serial.
        SubjectKeyId(pCertificate, pRecord->keyId);
        return TRUE;
      }
      default:
        return FALSE;
    }
  });
  if (!ok) {
    FreeRecipientRecord(pRecord);
    return FALSE;
  }
  // Set only after success, so a failed record is wholly zero and a filled one shows the kind
  // actually stored.
  pRecord->kind = dwKind;
  return TRUE;
}
