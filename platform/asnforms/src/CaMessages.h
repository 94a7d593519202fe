#pragma once
// Messages with the certification authority: DVCS requests and responses
// (RFC 3029, classes 4910 and 4911) and the certificate status change
// request (class 4869). The DVCS values are kept as the DER elements the
// caller gives or the decoder reads; decoding takes DER only.

#include <vector>

#include "CmsCommon.h"
#include "Object.h"

namespace asn {

class DVCSRequest : public RefCounted<IPKIDVCSRequest> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetRequestInformation(PKIBlob* value) override;
  DWORD SetRequestInformation(const PKIBlob* value) override;
  DWORD GetData(PKIBlob* value) override;
  DWORD SetData(const PKIBlob* value) override;

 private:
  cms::Bytes m_info, m_data, m_transaction;
};

class DVCSResponse : public RefCounted<IPKIDVCSResponse> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD IsErrorNotice(BOOL* error) override;
  DWORD GetErrorNotice(PKIBlob* status, PKIBlob* transaction) override;
  DWORD SetErrorNotice(const PKIBlob* status, const PKIBlob* transaction) override;
  DWORD GetRequestInformation(PKIBlob* value) override;
  DWORD SetRequestInformation(const PKIBlob* value) override;
  DWORD GetMessageImprint(PKIBlob* value) override;
  DWORD SetMessageImprint(const PKIBlob* value) override;
  DWORD GetSerialNumber(PKIBlob* value) override;
  DWORD SetSerialNumber(const PKIBlob* value) override;
  DWORD GetResponseTime(PKIBlob* value) override;
  DWORD SetResponseTime(const PKIBlob* value) override;
  DWORD GetStatusAndPolicy(PKIBlob* status, PKIBlob* policy) override;
  DWORD SetStatusAndPolicy(const PKIBlob* status, const PKIBlob* policy) override;
  DWORD GetItem(DWORD index, PKIBlob* target, PKIBlob* chain) override;
  DWORD AddItem(const PKIBlob* target, const PKIBlob* chain) override;

 private:
  struct Item {
    cms::Bytes target, chain;
  };
  // Either form set drops the other.
  void Reset();
  DWORD SetCertInfoValue(cms::Bytes& field, const PKIBlob* value, bool (*fits)(const der::Element&));

  bool m_error = false;
  // Error notice.
  cms::Bytes m_errorStatus, m_errorTransaction;
  // DVCSCertInfo; the version is kept when it was written.
  cms::Bytes m_version, m_info, m_imprint, m_serial, m_time, m_status, m_policy, m_reqSignature, m_extensions;
  std::vector<Item> m_items;
};

class CertStatusRequest : public RefCounted<IPKICertStatusRequest> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD GetTarget(IPKIName** issuer, BYTE serial[20]) override;
  DWORD SetTarget(IPKIName* issuer, const BYTE serial[20]) override;
  DWORD GetKind(DWORD* kind) override;
  DWORD SetKind(DWORD kind) override;
  DWORD GetReason(DWORD* reason) override;
  DWORD SetReason(DWORD reason) override;
  DWORD GetRequester(IPKIName** subject, BYTE keyId[32]) override;
  DWORD SetRequester(IPKIName* subject, const BYTE keyId[32]) override;
  DWORD GetSigner(IPKIName** issuer, BYTE serial[20]) override;
  DWORD SetSigner(IPKIName* issuer, const BYTE serial[20]) override;

 private:
  cms::Bytes EncodeTbs(const cms::Bytes& algorithm) const;
  // Any change after signing drops the signature.
  void Unsign();

  cms::Bytes m_targetIssuer, m_targetSerial;  // Name element, INTEGER content
  int64_t m_kind = 0, m_reason = 0;
  cms::Bytes m_requesterName, m_requesterKeyId;
  cms::Bytes m_signerIssuer, m_signerSerial;
  cms::Bytes m_algorithm, m_signature;  // the AlgorithmIdentifier inside and outside the signed part
  std::string m_signatureOid;
};

}  // namespace asn
