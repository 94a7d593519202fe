// Digesting, signing and verification of a signer.

#include "CmsSignerInfo.h"

namespace asn {

DWORD CmsSignerInfo::StartDigest(IPKIKeyParameters*/*parameters*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::UpdateDigest(const PKIBlob*/*data*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::FinishDigest(BOOL /*signing*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::DigestContent(const PKIBlob*/*content*/, IPKIKeyParameters*/*parameters*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SignNational(const BYTE*/*key*/, DWORD /*length*/, IPKIKeyParameters*/*parameters*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifyContent(const PKIBlob*/*content*/, const BYTE*/*publicKey*/, DWORD /*length*/, IPKIKeyParameters*/*parameters*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifySignedAttributes(const BYTE*/*publicKey*/, DWORD /*length*/, IPKIKeyParameters*/*parameters*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::CompareMessageDigest() { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifyHash(const PKIBlob*/*hash*/, const BYTE*/*publicKey*/, DWORD /*length*/, IPKIKeyParameters*/*parameters*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::StartDigestRSA(const uint32_t *) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::DigestContentRSA(const uint32_t *, const PKIBlob*/*content*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SetDigestRSA(const uint32_t *, const PKIBlob*/*hash*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SignRSA(const BYTE*/*key*/, DWORD /*length*/, const uint32_t *) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifyContentRSA(const PKIBlob*/*content*/, const BYTE*/*publicKey*/, DWORD /*length*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifySignedAttributesRSA(const BYTE*/*publicKey*/, DWORD /*length*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifyHashRSA(const uint32_t *, const PKIBlob*/*hash*/, const BYTE*/*publicKey*/, DWORD /*length*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::GetPreparedState() { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::GetRSADigestRecord(uint32_t *) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::HashSignedAttributesGOST(IPKIKeyParameters*/*parameters*/, BYTE *) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::StartDigestSHA(DWORD /*bits*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::DigestContentSHA(DWORD /*bits*/, const PKIBlob*/*content*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SetDigestSHA(DWORD /*bits*/, const PKIBlob*/*hash*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SignECDSA(const BYTE*/*key*/, DWORD /*length*/, const BYTE*/*domain*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifyContentECDSA(const PKIBlob*/*content*/, const BYTE*/*publicKey*/, DWORD /*length*/, const BYTE*/*domain*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifySignedAttributesECDSA(const BYTE*/*publicKey*/, DWORD /*length*/, const BYTE*/*domain*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifyHashECDSA(DWORD /*bits*/, const PKIBlob*/*hash*/, const BYTE*/*publicKey*/, DWORD /*length*/, const BYTE*/*domain*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SignRSAWithKey(IPKIPrivateKey*/*key*/, DWORD /*reserved*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SignECDSAWithKey(IPKIPrivateKey*/*key*/, DWORD /*bits*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::HashSignedAttributesSHA(DWORD /*bits*/, BYTE*/*hash*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::GetHashKind(DWORD*/*kind*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::StartDigestEx(DWORD /*kind*/, DWORD /*length*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::DigestContentEx(DWORD /*kind*/, DWORD /*length*/, const PKIBlob*/*content*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SetDigestEx(DWORD /*kind*/, DWORD /*length*/, const PKIBlob*/*hash*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::SignEx(IPKIPrivateKey*/*key*/, DWORD /*kind*/, DWORD /*length*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifyContentEx(const PKIBlob*/*content*/, const BYTE*/*publicKey*/, DWORD /*length*/, IPKIKeyParameters*/*parameters*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::VerifyHashEx(DWORD /*kind*/, DWORD /*hashLength*/, const PKIBlob*/*hash*/, const BYTE*/*publicKey*/, DWORD /*length*/, IPKIKeyParameters*/*parameters*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::GetHashLength(DWORD*/*length*/) { return PKI_E_NOT_SUPPORTED; }
DWORD CmsSignerInfo::HashSignedAttributesEx(DWORD /*kind*/, DWORD /*length*/, BYTE*/*hash*/) { return PKI_E_NOT_SUPPORTED; }

}  // namespace asn
