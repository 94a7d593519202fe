// One recipient of an envelope and its originator by a global index,
// through the recipient and key-agreement records, with every identity
// kind filled into its own outputs.

#include "formats/envelopes/Envelope.h"
#include "formats/envelopes/EnvelopeRecords.h"

using namespace spkicms;
using namespace spkienv;

namespace {

// The record's 8-bit issuer text into a caller's buffer of kIssuerChars
// bytes, cut short (and still ended) when it is longer.
void CopyIssuer(const char* text, LPSTR out) {
  if (!out) return;
  size_t n = text ? strnlen(text, kIssuerChars - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

// An identity record into the outputs of its kind: issuer text and serial
// (kind 1) or the key identifier (kind 2).
void CopyIdentity(const RecipientRecord& r, LPSTR pszIssuer, BYTE* pSerial, BYTE* pKeyId) {
  if (r.kind == 1) {
    CopyIssuer(r.issuerText, pszIssuer);
    if (pSerial) memcpy(pSerial, r.serial, 20);
  } else if (r.kind == 2 && pKeyId) {
    memcpy(pKeyId, r.keyId, 32);
  }
}

template <class T>
void Put(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

BOOL SPKIFormats::GetRecipientInfoByIndexEx(IPKIEnvelopedData* pEnvelopedData, DWORD dwIndex, DWORD* pdwKind,
                                            LPSTR pszIssuer, BYTE* pSerial, BYTE* pKeyId, DWORD* pdwOriginatorKind,
                                            LPSTR pszOriginatorIssuer, BYTE* pOriginatorSerial,
                                            BYTE* pOriginatorKeyId, BYTE* pOriginatorKey,
                                            DWORD* pdwOriginatorKeyBits) {
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Records r(this);
    if (!GetRecipientByIndex(pEnvelopedData, dwIndex, &r.own, &r.who, &r.originator)) return FALSE;
    CopyIdentity(r.own, pszIssuer, pSerial, pKeyId);
    CopyIdentity(r.who, pszOriginatorIssuer, pOriginatorSerial, pOriginatorKeyId);
    if (r.who.kind == 3) {
      // A key that is not set, or too long for the 76-byte record, cannot
      // be handed out.
      if (r.originator.bits == 0 || r.originator.longKey.length ||
          r.originator.bits > (ULONGLONG)kNationalKeyRecordBytes * 8)
        return FALSE;
      if (pOriginatorKey) memcpy(pOriginatorKey, r.originator.key, kNationalKeyRecordBytes);
      Put(pdwOriginatorKeyBits, (DWORD)r.originator.bits);
    }
    Put(pdwKind, (DWORD)r.own.kind);
    Put(pdwOriginatorKind, (DWORD)r.who.kind);
    return TRUE;
  });
}
