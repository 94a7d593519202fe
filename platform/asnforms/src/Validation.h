/*
 * Declares the containers for the evidence kept with a long-term signature. The reference classes
 * hold digests that identify OCSP responses and certificates, while the value classes hold the
 * encoded objects themselves. An OCSPResponseRef is filled from a response or by decoding and then
 * handed to RevocationRefs, which stores its encoding. The lists keep their members as bytes or
 * plain entries, so the objects passed in need not outlive the call.
 */
#pragma once
// CAdES validation data: complete certificate and revocation references,
// certificate and revocation values, and one OCSP response reference.
// OCSP responses come in as their DER; the references keep what they need.

#include <string>
#include <vector>

#include "CmsCommon.h"
#include "Object.h"

namespace asn {

// Identifies one response by responder, production time and an optional hash. The identifier comes
// from SetIdentifier or Decode and must be there before Encode, GetResponder or GetProducedAt
// succeeds.
class OCSPResponseRef : public RefCounted<IPKIOCSPResponseRef> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetResponder(DWORD* kind, LPWSTR name, DWORD* chars, BYTE* keyHash, DWORD* keyHashLength) override;
  DWORD GetProducedAt(SYSTEMTIME* time) override;
  DWORD GetHash(DWORD* code, BYTE* hash, DWORD* length) override;
  DWORD GetResponseSignatureInfo(const PKIBlob* response, DWORD* keyKind, DWORD* code) override;
  DWORD SetIdentifier(const PKIBlob* response) override;
  DWORD SetGOSTHash(const BYTE hash[32]) override;
  DWORD SetSHA1Hash(const BYTE hash[20]) override;
  DWORD HashGOSTFirst(const PKIBlob* response, BYTE hash[32]) override;
  DWORD HashSHA1First(const PKIBlob* response, BYTE hash[20]) override;
  DWORD HashGOSTSecond(const PKIBlob* response, BYTE hash[32]) override;
  DWORD HashSHA1Second(const PKIBlob* response, BYTE hash[20]) override;
  DWORD SetHash(DWORD code, const BYTE* hash, DWORD length) override;
  DWORD HashWithCode(const PKIBlob* response, DWORD code, BYTE* hash, DWORD* length) override;

  // Leaves the object unchanged when it returns false.
  bool FromBytes(const uint8_t* p, size_t n);
  cms::Bytes ToBytes() const;

 private:
  cms::Bytes m_responder;  // the ResponderID element
  der::Time m_producedAt;
  // Guards m_responder and m_producedAt, which have no meaning until it is true.
  bool m_haveIdentifier = false;
  // Digest code 1 to 9, or 0 when there is no hash; m_hash is used only when this is not 0.
  DWORD m_code = 0;
  cms::Bytes m_hash;
};

// A list whose positions matter: an entry may be empty, and GetEntry reports it as PKI_E_ABSENT.
class RevocationRefs : public RefCounted<IPKIRevocationRefs> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD AddEntry(IPKIOCSPResponseRef* reference) override;
  DWORD GetCount(DWORD* count) override;
  DWORD GetEntry(DWORD index, IPKIOCSPResponseRef** reference) override;

 private:
  std::vector<cms::Bytes> m_entries;  // OcspResponsesID, or empty
};

// Holds responses in basic form; AddResponse takes a full response too and unwraps it.
class RevocationValues : public RefCounted<IPKIRevocationValues> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetCount(DWORD* count) override;
  DWORD GetResponse(DWORD index, PKIBlob* basic) override;
  DWORD AddResponse(const PKIBlob* response) override;

 private:
  std::vector<cms::Bytes> m_responses;  // BasicOCSPResponse elements
};

// A list of certificate digests, each with an optional issuer and serial. An entry is added with
// its digest first and completed through SetIssuerSerial by index.
class CertificateRefs : public RefCounted<IPKICertificateRefsEx> {
 public:
  DWORD GetCount(DWORD* count) override;
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetEntry(DWORD index, DWORD* code, BYTE* hash, DWORD* length, LPWSTR issuer, DWORD* chars,
                 BOOL* withIssuerSerial, BYTE serial[20]) override;
  DWORD AddGOST(const BYTE hash[32]) override;
  DWORD AddDefault(const BYTE hash[20]) override;
  DWORD SetIssuerSerial(DWORD index, IPKIName* issuer, const BYTE serial[20]) override;
  DWORD HashCertificateGOST(IPKICertificate* certificate, IPKIKeyParameters* parameters, BYTE hash[32]) override;
  DWORD HashCertificateDefault(IPKICertificate* certificate, BYTE hash[20]) override;
  DWORD AddWithCode(DWORD code, const BYTE* hash) override;
  DWORD HashCertificate(IPKICertificate* certificate, DWORD code, BYTE* hash, DWORD* length) override;

 private:
  // The code and hash belong together, with the hash as long as that digest requires. The serial
  // counts only when the issuer is not empty.
  struct Entry {
    DWORD code = 0;
    cms::Bytes hash;
    cms::Bytes issuer;  // the issuer Name element, or empty
    cms::Bytes serial;  // INTEGER content
  };
  std::vector<Entry> m_entries;
};

// Carries whole certificates in the order they were added or read, without removing duplicates.
class CertificateValues : public RefCounted<IPKICertificateValues> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD AddCertificate(IPKICertificate* certificate) override;
  DWORD GetCount(DWORD* count) override;
  DWORD GetCertificate(DWORD index, IPKICertificate** certificate) override;

 private:
  // One complete encoded element per certificate, written out by Encode exactly as stored.
  std::vector<cms::Bytes> m_certificates;
};

}  // namespace asn
