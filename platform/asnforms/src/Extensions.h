#pragma once
// Extension values of certificates, each parsed from the extension's DER
// value when asked for and handed out as a small read-only object.

#include <string>
#include <vector>

#include "Name.h"
#include "Object.h"
#include "der/Der.h"

namespace asn {

namespace oids {
constexpr const char* kSubjectDirectoryAttributes = "2.5.29.9";
constexpr const char* kSubjectKeyIdentifier = "2.5.29.14";
constexpr const char* kKeyUsage = "2.5.29.15";
constexpr const char* kPrivateKeyUsagePeriod = "2.5.29.16";
constexpr const char* kSubjectAltName = "2.5.29.17";
constexpr const char* kBasicConstraints = "2.5.29.19";
constexpr const char* kCRLDistributionPoints = "2.5.29.31";
constexpr const char* kCertificatePolicies = "2.5.29.32";
constexpr const char* kAuthorityKeyIdentifier = "2.5.29.35";
constexpr const char* kExtKeyUsage = "2.5.29.37";
constexpr const char* kFreshestCRL = "2.5.29.46";
constexpr const char* kAuthorityInfoAccess = "1.3.6.1.5.5.7.1.1";
constexpr const char* kQCStatements = "1.3.6.1.5.5.7.1.3";
constexpr const char* kSubjectInfoAccess = "1.3.6.1.5.5.7.1.11";
}  // namespace oids

struct GeneralName {
  DWORD kind = 0;
  WString text;
};

// GeneralName and GeneralNames (the implicitly tagged SEQUENCE content).
bool ReadGeneralName(der::Reader& r, GeneralName& out);
bool ReadGeneralNames(der::Reader& seqContent, std::vector<GeneralName>& out);

// Parsers of extension values; each returns a new object or a result code.
DWORD ParseKeyUsage(const der::Bytes& v, IPKIKeyUsage** out);
DWORD ParseBasicConstraints(const der::Bytes& v, IPKIBasicConstraints** out);
DWORD ParseOidList(const der::Bytes& v, bool policies, IPKIOidList** out);
DWORD ParseGeneralNames(const der::Bytes& v, IPKIGeneralNames** out);
DWORD ParseDistributionPoints(const der::Bytes& v, IPKIGeneralNames** out);
DWORD ParseAccessList(const der::Bytes& v, IPKIAccessList** out);
DWORD ParseSubjectKeyIdentifier(const der::Bytes& v, IPKIKeyIdentifier** out);
DWORD ParseAuthorityKeyIdentifier(const der::Bytes& v, IPKIKeyIdentifier** out);
DWORD ParsePrivateKeyUsagePeriod(const der::Bytes& v, IPKIPeriod** out);
DWORD ParseQCStatements(const der::Bytes& v, IPKIQCStatements** out);
DWORD ParseDirectoryAttributes(const der::Bytes& v, IPKIDirectoryAttributes** out);

// Checks that a value of a known extension parses.
bool KnownExtensionParses(const std::string& oid, const der::Bytes& v);

void TimeToSystemTime(const der::Time& t, SYSTEMTIME* st);

// A list of general names as an object of the library.
IPKIGeneralNames* MakeGeneralNames(std::vector<GeneralName> names);
// One general name of a kind and text (URI, DNS, e-mail, directory name).
bool EncodeGeneralName(DWORD kind, const WString& text, der::Bytes& out);
// The bytes of a key identifier: those of an extension as it holds them,
// otherwise the 32-byte value without its trailing zeros.
DWORD KeyIdentifierBytes(IPKIKeyIdentifier* id, der::Bytes& out);

}  // namespace asn
