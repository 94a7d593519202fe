// Fuzz entry point: any input is decoded as a certificate, a name, a CMS
// ContentInfo, SignedData and SignerInfo, a prefix of a split encoding and a
// bare DER element in both modes; only a crash or a sanitizer report is a
// fault. A decoded certificate must encode back to the bytes it came from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Certificate.h"
#include "CmsContentInfo.h"
#include "CmsSignedData.h"
#include "CmsSignerInfo.h"
#include "Name.h"
#include "der/Der.h"

namespace {

void ReadSigner(IPKISignerInfo* si) {
  DWORD kind = 0, chars = 64;
  WCHAR issuer[64];
  BYTE serial[20], keyId[32], digest[64];
  si->GetIdentifier(&kind, issuer, &chars, serial, keyId);
  DWORD n = sizeof digest;
  si->GetMessageDigest(digest, &n);
  SYSTEMTIME t;
  si->GetSigningTime(&t);
  IPKIAttributes* refs = nullptr;
  if (si->GetSigningCertificate(&refs) == 0) {
    BYTE hash[64];
    DWORD bits = 0;
    BOOL with = FALSE;
    chars = 64;
    refs->GetSHAEntry(hash, &bits, issuer, &chars, &with, serial);
    refs->Release();
  }
  uint32_t info[2];
  si->GetDigestAlgorithmInfo(info);
  si->GetRSADigestRecord(info);
  IPKIContentInfo* token = nullptr;
  if (si->GetSignatureTimeStamp(0, &token) == 0) token->Release();
  PKIBlob out = {0, nullptr};
  if (si->EncodeSignerInfo(&out) == 0) asn::FreeLibraryBlob(&out);
}

void ReadCms(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::CmsContentInfo> ci(new asn::CmsContentInfo);
  if (ci->Decode(&in) == 0) {
    IPKISignedData* sd = nullptr;
    if (ci->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, (void**)&sd) == 0) {
      DWORD count = 0;
      sd->GetSignerCount(&count);
      for (DWORD i = 0; i < count && i < 8; ++i) {
        IPKISignerInfo* si = nullptr;
        if (sd->GetSigner(i, &si) == 0) {
          ReadSigner(si);
          si->Release();
        }
      }
      sd->Release();
    }
  }
  ULONGLONG a, b, c, d;
  ci->LocateContent(&in, &a, &b, &c, &d);
  if (ci->TakeLocated(&in, 0) == 0) {
    IPKISignedData* located = nullptr;
    if (ci->GetLocatedContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, (void**)&located) == 0) located->Release();
  }
  asn::Ref<asn::CmsSignedData> sd(new asn::CmsSignedData);
  sd->LocateContent(&in, &a, &b, &c, &d);
  sd->Decode(&in);
  asn::Ref<asn::CmsSignerInfo> si(new asn::CmsSignerInfo);
  if (si->DecodeSignerInfo(&in) == 0) ReadSigner(si.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asn::der::ValidateSingle(data, size, asn::der::Rules::DER);
  asn::der::ValidateSingle(data, size, asn::der::Rules::BER);
  asn::CertificateValue cert;
  if (cert.Decode(data, size)) {
    asn::der::Bytes back = cert.Encode();
    if (back.size() != size || memcmp(back.data(), data, size) != 0) abort();
    asn::Certificate obj;
    PKIBlob in = {size, const_cast<BYTE*>(data)};
    obj.AddRef();
    if (obj.Decode(&in) == 0) {
      IPKIKeyUsage* ku = nullptr;
      if (obj.GetKeyUsage(&ku) == 0) ku->Release();
      IPKIGeneralNames* names = nullptr;
      if (obj.GetSubjectAltNames(&names) == 0) names->Release();
      WCHAR text[64];
      DWORD chars = 64;
      obj.GetSubjectName(text, &chars);
    }
  }
  asn::NameValue name;
  if (name.Decode(data, size)) {
    asn::WString text = name.Text();
    asn::NameValue again;
    again.ParseText(text);
  }
  ReadCms(data, size);
  return 0;
}
