// Fuzz input as a signature whose signers carry CAdES validation data: each
// signer's references, values and entries are read back through the
// operations the adapter uses to find the data for a certificate.

#include "CmsContentInfo.h"
#include "CmsSignedData.h"

namespace {

// Both pointers are borrowed: the caller releases them. listed may be null, in which case the
// position lookup at the end is skipped.
void ReadSignerValidation(IPKISignerInfo* signer, IPKICertificate* listed) {
  DWORD count = 0;
  if (signer->GetValidationEntryCount(&count) == 0) {
    for (DWORD i = 0; i < count && i < 8; ++i) {
      IPKIValidationEntry* entry = nullptr;
      if (signer->GetValidationEntry(i, &entry) != 0) continue;
      BOOL present = FALSE, named = FALSE;
      // length and chars go in as the capacities of hash and issuer. They are declared inside the
      // loop, so each entry starts again from 64 and 256.
      DWORD code = 0, length = 64, chars = 256;
      BYTE hash[64], serial[20];
      WCHAR issuer[256];
      entry->HasCertificateRef(&present);
      entry->GetCertificateRefHash(&code, hash, &length);
      entry->GetCertificateRefIssuerSerial(issuer, &chars, &named, serial);
      entry->HasRevocationRef(&present);
      IPKIOCSPResponseRef* ref = nullptr;
      if (entry->GetRevocationRef(&ref) == 0) {
        DWORD kind = 0, keyLength = 32;
        // issuer and hash are reused for the responder, so the capacities are set again before
        // each call; an earlier call may have replaced them with the size it wrote.
        chars = 256;
        SYSTEMTIME at;
        ref->GetResponder(&kind, issuer, &chars, hash, &keyLength);
        ref->GetProducedAt(&at);
        length = 64;
        ref->GetHash(&code, hash, &length);
        ref->Release();
      }
      entry->Release();
    }
  }
  count = 0;
  if (signer->GetCertificateValueCount(&count) == 0) {
    for (DWORD i = 0; i < count && i < 8; ++i) {
      IPKICertificate* value = nullptr;
      if (signer->GetCertificateValue(i, &value) == 0) value->Release();
    }
  }
  count = 0;
  if (signer->GetOCSPValueCount(&count) == 0) {
    for (DWORD i = 0; i < count && i < 8; ++i) {
      IPKIOCSPResponse* response = nullptr;
      if (signer->GetOCSPValue(i, &response) != 0) continue;
      DWORD status = 0, type = 0;
      response->GetResponseStatus(&status);
      response->GetResponseType(&type);
      response->Release();
    }
  }
  // Looks up where this signer's references name the certificate. The answer is not checked, only
  // that the search survives.
  if (listed) {
    int32_t position = 0;
    signer->GetCertificateRefPosition(listed, &position);
  }
}

}  // namespace

void FuzzSignerValidation(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::CmsContentInfo> ci(new asn::CmsContentInfo);
  IPKISignedData* sd = nullptr;
  // The short circuit matters: content is requested only from a message that decoded, and a
  // message of another type ends the run here.
  if (ci->Decode(&in) != 0 || ci->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, (void**)&sd) != 0) return;
  IPKICertificate* listed = nullptr;
  // Stays null when the message carries no certificate, which the signer reader allows for.
  sd->GetCertificate(0, &listed);
  DWORD count = 0;
  sd->GetSignerCount(&count);
  // With eight signers and eight entries each, at most 64 validation entries are read per input.
  for (DWORD i = 0; i < count && i < 8; ++i) {
    IPKISignerInfo* signer = nullptr;
    if (sd->GetSigner(i, &signer) != 0) continue;
    ReadSignerValidation(signer, listed);
    signer->Release();
  }
  // Released only after the loop, because each signer is given the same certificate.
  if (listed) listed->Release();
  sd->Release();
}
