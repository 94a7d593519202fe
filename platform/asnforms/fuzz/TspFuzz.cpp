// Fuzz input as time-stamp messages, certificate requests and CAdES
// validation data: a TimeStampReq, a TimeStampResp with its token and the
// token's TSTInfo, a bare TSTInfo, a PKCS #10 request, certificate and
// revocation references and values and an OCSP response to reference, each
// read back through every operation the adapter uses.

#include "Certificate.h"
#include "CmsContentInfo.h"
#include "CmsSignedData.h"
#include "Tsp.h"
#include "Validation.h"

namespace {

// All three hash getters are called whatever kind was reported, so a mismatch between the kind and
// the getter is exercised too. They share one buffer, and the nonce overwrites the serial number;
// the values are not used.
void ReadTSTInfo(asn::TSTInfo& info) {
  SYSTEMTIME t;
  BOOL fraction = FALSE;
  info.GetGenTime(&t, &fraction);
  DWORD kind = 0, n = 0;
  info.GetHashKind(&kind);
  BYTE hash[64], serial[20];
  char oid[128];
  info.GetNationalHash(hash);
  info.GetInternationalHash(hash, &n);
  info.GetDSTUHash(hash, &n);
  info.GetSerialNumber(serial);
  info.GetNonce(serial);
  info.GetPolicy(oid, sizeof oid);
  info.GetImprintAlgorithm(oid, sizeof oid);
  PKIBlob out = {0, nullptr};
  if (info.Encode(&out) == 0) asn::FreeLibraryBlob(&out);
}

// Each optional extension is fetched on its own, so one that is missing or malformed does not keep
// the others from being read. An object is released as soon as its getter succeeds, which lets
// names be reused for the next call.
void ReadRequest(const PKIBlob& in) {
  asn::Ref<asn::CertificateRequest> request(new asn::CertificateRequest);
  if (request->Decode(&in) != 0) return;
  IPKIGeneralNames* names = nullptr;
  if (request->GetSubjectAltNames(&names) == 0) names->Release();
  if (request->GetCRLDistributionPoints(&names) == 0) names->Release();
  if (request->GetFreshestCRL(&names) == 0) names->Release();
  IPKIOidList* oids = nullptr;
  if (request->GetExtKeyUsage(&oids) == 0) oids->Release();
  IPKIPeriod* period = nullptr;
  if (request->GetPrivateKeyUsagePeriod(&period) == 0) period->Release();
  IPKIDirectoryAttributes* dir = nullptr;
  if (request->GetSubjectDirectoryAttributes(&dir) == 0) dir->Release();
  IPKIKeyIdentifier* id = nullptr;
  if (request->GetSubjectKeyIdentifier(&id) == 0) id->Release();
  // key serves both public key readers, one after the other. The RSA call is told its capacity
  // through length, while the ECDSA call only reports a length, so the buffers must stay large
  // enough for the largest key it writes.
  BYTE key[1200], domain[540];
  WORD shortLength = 0;
  request->GetECDSAPublicKey(key, &shortLength, domain);
  DWORD length = sizeof key;
  request->GetRSAPublicKey(key, &length);
  WCHAR text[64];
  DWORD chars = 64;
  request->GetSubjectName(text, &chars);
}

// Offers the same bytes to several unrelated decoders. Each has its own object, so a refusal by
// one has no effect on the next.
void ReadValidationData(const PKIBlob& in) {
  BYTE hash[64];
  DWORD n = 0, code = 0, kind = 0;
  WCHAR text[64];
  asn::Ref<asn::OCSPResponseRef> ref(new asn::OCSPResponseRef);
  // Called before SetIdentifier, so it also runs on input that cannot be referenced.
  ref->GetResponseSignatureInfo(&in, &kind, &code);
  if (ref->SetIdentifier(&in) == 0) {
    n = sizeof hash;
    ref->HashWithCode(&in, 4, hash, &n);
    ref->HashSHA1First(&in, hash);
    SYSTEMTIME t;
    ref->GetProducedAt(&t);
    DWORD chars = 64;
    // n is set back to the full 64 bytes because HashWithCode was given it as well and may have
    // changed it.
    n = sizeof hash;
    ref->GetResponder(&kind, text, &chars, hash, &n);
  }
  asn::Ref<asn::RevocationValues> values(new asn::RevocationValues);
  // Adding comes before decoding, so Decode may run on an object that already holds a response.
  values->AddResponse(&in);
  if (values->Decode(&in) == 0) {
    PKIBlob basic = {0, nullptr};
    if (values->GetResponse(0, &basic) == 0) asn::FreeLibraryBlob(&basic);
  }
  asn::Ref<asn::RevocationRefs> refs(new asn::RevocationRefs);
  if (refs->Decode(&in) == 0) {
    asn::Ref<IPKIOCSPResponseRef> entry;
    // Only index 0 is asked for, which is also the out-of-range case when the decoded list is
    // empty.
    if (refs->GetEntry(0, entry.out()) == 0) {
      n = sizeof hash;
      entry->GetHash(&code, hash, &n);
    }
    PKIBlob out = {0, nullptr};
    if (refs->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
  }
  asn::Ref<asn::CertificateRefs> certRefs(new asn::CertificateRefs);
  if (certRefs->Decode(&in) == 0) {
    DWORD chars = 64;
    BOOL with = FALSE;
    BYTE serial[20];
    n = sizeof hash;
    certRefs->GetEntry(0, &code, hash, &n, text, &chars, &with, serial);
    PKIBlob out = {0, nullptr};
    if (certRefs->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
  }
  asn::Ref<asn::CertificateValues> certs(new asn::CertificateValues);
  if (certs->Decode(&in) == 0) {
    asn::Ref<IPKICertificate> cert;
    certs->GetCertificate(0, cert.out());
  }
}

}  // namespace

void FuzzTimeStampAndRequest(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::TimeStampRequest> request(new asn::TimeStampRequest);
  if (request->Decode(&in) == 0) {
    char oid[128];
    BYTE hash[64], nonce[64];
    // length is the capacity of the buffer passed with it, so it is set again before the nonce is
    // read.
    DWORD length = sizeof hash;
    request->GetImprint(oid, sizeof oid, hash, &length);
    request->GetNationalHash(hash);
    length = sizeof nonce;
    request->GetNonce(nonce, &length);
    request->GetPolicy(oid, sizeof oid);
    PKIBlob out = {0, nullptr};
    if (request->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
  }
  asn::Ref<asn::TimeStampResponse> response(new asn::TimeStampResponse);
  if (response->Decode(&in) == 0) {
    DWORD status = 0, failInfo = 0;
    response->GetStatus(&status, &failInfo);
    asn::Ref<IPKIContentInfo> token;
    asn::Ref<IPKISignedData> sd;
    PKIBlob content = {0, nullptr};
    // Each step needs the object from the step before: token, signed data, then content. The
    // content blob is filled, and therefore freed, only when all three succeed.
    if (response->GetToken(token.out()) == 0 &&
        token->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) == 0 &&
        sd->GetContent(&content) == 0) {
      asn::Ref<asn::TSTInfo> info(new asn::TSTInfo);
      if (info->Decode(&content) == 0) ReadTSTInfo(*info.get());
      // Freed only after the decoded token information has been read.
      asn::FreeLibraryBlob(&content);
    }
    PKIBlob out = {0, nullptr};
    if (response->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
  }
  // The whole input is also tried as a bare TSTInfo, so mutations reach that decoder without first
  // having to form a valid signed token around it.
  asn::Ref<asn::TSTInfo> info(new asn::TSTInfo);
  if (info->Decode(&in) == 0) ReadTSTInfo(*info.get());
  ReadRequest(in);
  ReadValidationData(in);
}
