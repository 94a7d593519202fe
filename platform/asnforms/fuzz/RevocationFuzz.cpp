// The input as a CRL, an OCSP request and an OCSP response, each read back
// through every operation that hands out a part of it; a decoded CRL must
// encode back to the bytes it came from.

#include <cstdlib>
#include <cstring>

#include "Crl.h"
#include "Ocsp.h"

namespace {

// The return codes are ignored because the only demand is that each getter copes with whatever the
// decoder let through. The 64-byte hash buffer is shared by both hash getters, so its contents
// mean nothing afterwards.
void ReadCertId(IPKIOCSPSingleRequest* id) {
  DWORD code = 0, length = 0;
  BYTE hash[64], serial[20];
  id->GetHashCode(&code);
  id->GetNameHashSHA(hash, &length);
  id->GetKeyHashGOST(hash);
  id->GetSerialNumber(serial);
}

// A failed Decode ends the check quietly, since arbitrary input is expected to be refused. After
// that, the getters run whether or not the part they ask for is present.
void ReadCrl(const PKIBlob& in) {
  asn::Ref<asn::Crl> crl(new asn::Crl);
  if (crl->Decode(&in) != 0) return;
  PKIBlob out = {0, nullptr};
  if (crl->Encode(&out) == 0) {
    // A refused Encode is tolerated, but a successful one must reproduce the input exactly, in
    // length and in bytes.
    if (out.length != in.length || memcmp(out.data, in.data, in.length) != 0) abort();
    asn::FreeLibraryBlob(&out);
  }
  SYSTEMTIME t;
  crl->GetThisUpdate(&t);
  crl->GetNextUpdate(&t);
  WCHAR text[64];
  // chars counts WCHARs, not bytes, and has to match the size of text.
  DWORD chars = 64, count = 0, flags = 0, kind = 0;
  crl->GetIssuerName(text, &chars);
  crl->GetSignatureKind(&kind);
  crl->GetEntryCount(&count);
  // The cap bounds the time spent on a long list: with 1000 entries only indexes 0 to 15 are read.
  for (DWORD i = 0; i < count && i < 16; ++i) {
    asn::Ref<IPKICRLEntry> e;
    if (crl->GetEntry(i, e.out()) != 0) continue;
    BYTE serial[20];
    // The lookup runs only with a serial that was really read, because the buffer is otherwise
    // uninitialised. The entry found is not compared with e.
    if (e->GetSerialNumber(serial) == 0) {
      asn::Ref<IPKICRLEntry> found;
      crl->FindEntry(serial, found.out());
    }
    asn::Ref<IPKICRLReason> reason;
    if (e->GetReason(reason.out()) == 0) reason->GetReason(&kind);
    asn::Ref<IPKIInvalidityDate> date;
    if (e->GetInvalidityDate(date.out()) == 0) date->GetTime(&t);
  }
  asn::Ref<IPKICRLNumber> number;
  BYTE n[20];
  if (crl->GetCRLNumber(number.out()) == 0) number->GetNumber(n);
  asn::Ref<IPKICRLNumber> base;
  if (crl->GetDeltaIndicator(base.out()) == 0) base->GetNumber(n);
  asn::Ref<IPKIKeyIdentifier> aki;
  BYTE id[32];
  if (crl->GetAuthorityKeyIdentifier(aki.out()) == 0) aki->GetValue(id);
  asn::Ref<IPKIGeneralNames> names;
  crl->GetIssuingDistributionPoint(names.out(), &flags);
  asn::Ref<IPKIGeneralNames> fresh;
  crl->GetFreshestCRL(fresh.out());
}

// The same bytes are tried as a request and then as a response. A refused request does not stop
// the response from being tried.
void ReadOcsp(const PKIBlob& in) {
  asn::Ref<asn::OcspRequest> request(new asn::OcspRequest);
  if (request->Decode(&in) == 0) {
    DWORD count = 0;
    request->GetEntryCount(&count);
    for (DWORD i = 0; i < count && i < 8; ++i) {
      asn::Ref<IPKIOCSPSingleRequest> id;
      if (request->GetEntry(i, id.out()) == 0) ReadCertId(id.get());
    }
    asn::Ref<IPKIOCSPNonce> nonce;
    BYTE value[128];
    // The length goes in as the capacity of value, 128 bytes, so it must follow the array if that
    // is resized.
    DWORD length = sizeof value;
    if (request->GetNonce(nonce.out()) == 0) nonce->GetValue(value, &length);
    PKIBlob out = {0, nullptr};
    if (request->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
  }
  asn::Ref<asn::OcspResponse> response(new asn::OcspResponse);
  if (response->Decode(&in) != 0) return;
  DWORD status = 0, count = 0, kind = 0;
  response->GetResponseStatus(&status);
  response->GetResponderIdKind(&kind);
  WCHAR text[64];
  DWORD chars = 64;
  response->GetResponderName(text, &chars);
  BYTE hash[32];
  response->GetResponderKeyHash(hash);
  SYSTEMTIME t;
  response->GetProducedAt(&t);
  response->GetSingleResponseCount(&count);
  for (DWORD i = 0; i < count && i < 8; ++i) {
    asn::Ref<IPKIOCSPSingleResponse> single;
    // One unreadable response is skipped, and the later ones are still read.
    if (response->GetSingleResponse(i, single.out()) != 0) continue;
    single->GetStatus(&status);
    DWORD reason = 0;
    // Asked whatever status was reported, so the path for a response without revocation details is
    // exercised as well.
    single->GetRevocation(&t, &reason);
    single->GetNextUpdate(&t);
    asn::Ref<IPKIOCSPSingleRequest> id;
    if (single->GetCertID(id.out()) == 0) ReadCertId(id.get());
  }
  // count is reused here and now bounds the certificates, of which at most four are fetched.
  response->GetCertificateCount(&count);
  for (DWORD i = 0; i < count && i < 4; ++i) {
    asn::Ref<IPKICertificate> cert;
    response->GetCertificate(i, cert.out());
  }
  asn::Ref<IPKIOCSPNonce> nonce;
  response->GetNonce(nonce.out());
  PKIBlob out = {0, nullptr};
  if (response->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
}

}  // namespace

// Both readers get the same blob. The const_cast is needed because the blob's data pointer is not
// const.
void FuzzRevocation(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  ReadCrl(in);
  ReadOcsp(in);
}
