// The input as an EnvelopedData (bare and inside a ContentInfo) and as one
// RecipientInfo, read back through every operation that needs no key, and
// written and read once more.

#include "EnvelopeFuzz.h"

#include "CmsContentInfo.h"
#include "CmsEnvelopedData.h"

namespace {

// Serves both the bare envelope and the one found inside a ContentInfo. The envelope is borrowed,
// and failing getters are passed over so that one missing part does not stop the rest.
void ReadEnvelopeObject(IPKIEnvelopedData* ed) {
  DWORD count = 0, kind = 0, n = 0;
  char oid[128];
  ed->GetContentType(oid, sizeof oid);
  ed->GetContentEncryptionKind(&kind);
  PKIBlob content = {0, nullptr};
  if (ed->GetEncryptedContent(&content) == 0) asn::FreeLibraryBlob(&content);
  if (ed->GetCertificateCount(&n) == 0)
    for (DWORD i = 0; i < n && i < 4; ++i) {
      IPKICertificate* cert = nullptr;
      if (ed->GetCertificate(i, &cert) == 0) cert->Release();
    }
  // Without a recipient count there is nothing left to walk, so the function ends here.
  if (ed->GetRecipientInfoCount(&count) != 0) return;
  for (DWORD i = 0; i < count && i < 8; ++i) {
    WCHAR issuer[64];
    DWORD chars = 64;
    BYTE serial[20], keyId[32], key[76], bytes[600];
    ed->GetRecipientInfoKind(i, &kind);
    IPKIKeyTransRecipientInfo* kt = nullptr;
    // Each recipient is tried as key transport and then as key agreement without consulting the
    // kind read above, so the getters also meet recipients of the wrong kind.
    if (ed->GetKeyTransRecipientInfo(i, &kt) == 0) {
      kt->GetIdentity(&kind, issuer, &chars, serial, keyId);
      n = sizeof bytes;
      kt->GetEncryptedKey(bytes, &n);
      kt->GetAlgorithm(oid, sizeof oid);
      kt->Release();
    }
    IPKIKeyAgreeRecipientInfo* ka = nullptr;
    if (ed->GetKeyAgreeRecipientInfo(i, &ka) == 0) {
      // The key transport branch may have changed this capacity for the shared issuer buffer.
      chars = 64;
      ka->GetOriginator(&kind, issuer, &chars, serial, keyId, key, &n);
      n = sizeof bytes;
      ka->GetUKM(bytes, &n);
      IPKIKeyParameters* parameters = nullptr;
      if (ka->GetOriginatorParameters(&parameters) == 0) parameters->Release();
      IPKIName* name = nullptr;
      if (ka->GetOriginatorIssuerName(&name) == 0) name->Release();
      DWORD keys = 0;
      ka->GetEncryptedKeyCount(&keys);
      // With eight recipients and eight keys each, at most 64 encrypted keys are read per
      // envelope.
      for (DWORD j = 0; j < keys && j < 8; ++j) {
        chars = 64;
        ka->GetEncryptedKeyIdentity(j, &kind, issuer, &chars, serial, keyId);
        // Set again for every key, because the previous call may have left its own length here.
        n = sizeof bytes;
        ka->GetEncryptedKey(j, bytes, &n);
      }
      ka->Release();
    }
  }
}

}  // namespace

void ReadEnvelope(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::CmsEnvelopedData> ed(new asn::CmsEnvelopedData);
  if (ed->Decode(&in) == 0) {
    ReadEnvelopeObject(ed.get());
    PKIBlob out = {0, nullptr};
    // A refused encode is tolerated; only bytes that were actually written have to decode again.
    if (ed->Encode(&out) == 0) {
      // A separate object makes sure that nothing kept from the first decode helps the second.
      asn::Ref<asn::CmsEnvelopedData> again(new asn::CmsEnvelopedData);
      // What was written must read again.
      if (again->Decode(&out) != 0) abort();
      asn::FreeLibraryBlob(&out);
    }
  }
  asn::Ref<asn::CmsContentInfo> ci(new asn::CmsContentInfo);
  if (ci->Decode(&in) == 0) {
    IPKIEnvelopedData* inner = nullptr;
    if (ci->GetContent(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, (void**)&inner) == 0) {
      ReadEnvelopeObject(inner);
      inner->Release();
    }
  }
  // Reading a RecipientInfo directly reaches its parser without a valid envelope around it, and
  // BER rules let the looser forms through as well. The result is ignored.
  asn::der::Reader r(data, size, asn::der::Rules::BER);
  asn::cms::RecipientInfo ri;
  asn::cms::ReadRecipientInfo(r, ri);
}
