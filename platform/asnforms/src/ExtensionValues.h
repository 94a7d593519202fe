/*
 * Declares the writer of extension values, a stateless object whose methods each build one
 * complete DER value from plain arguments and return it in a library blob. The calls are
 * independent and may come in any order; putting the extension's OID and critical flag around the
 * value is left to the caller.
 */
#pragma once
// The DER values of the extensions a certificate authority writes (RFC 5280,
// ETSI EN 319 412-5 for the qualified statements).

#include "Object.h"

namespace asn {

class ExtensionValues : public RefCounted<IPKIExtensionValues> {
 public:
  DWORD KeyUsage(DWORD bits, PKIBlob* out) override;
  DWORD ExtKeyUsage(DWORD count, const LPCSTR* oids, PKIBlob* out) override;
  DWORD CertificatePolicies(DWORD count, const LPCSTR* oids, LPCWSTR qualifier, PKIBlob* out) override;
  // pathLength counts only when ca is set; 0xFFFFFFFF leaves it out.
  DWORD BasicConstraints(BOOL ca, DWORD pathLength, PKIBlob* out) override;
  DWORD SubjectKeyIdentifier(const BYTE* id, DWORD length, PKIBlob* out) override;
  DWORD AuthorityKeyIdentifier(const BYTE* id, DWORD length, PKIBlob* out) override;
  DWORD DistributionPoints(DWORD count, const LPCWSTR* uris, PKIBlob* out) override;
  DWORD AccessDescriptions(DWORD count, const LPCSTR* methods, const LPCWSTR* uris, PKIBlob* out) override;
  DWORD GeneralNames(DWORD count, const DWORD* kinds, const LPCWSTR* texts, PKIBlob* out) override;
  DWORD PrivateKeyUsagePeriod(const SYSTEMTIME* notBefore, const SYSTEMTIME* notAfter, PKIBlob* out) override;
  DWORD QCStatements(const PKIQCStatementsChoice* choice, PKIBlob* out) override;
  DWORD Null(PKIBlob* out) override;
  // Entries with a null or empty value are skipped, so a caller can pass a fixed list with gaps.
  DWORD DirectoryAttributes(DWORD count, const LPCSTR* oids, const LPCWSTR* values, PKIBlob* out) override;
};

}  // namespace asn
