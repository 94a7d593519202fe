#ifndef OVSIGN_DOCUMENTS_TRUSTEDLISTQUALIFICATIONTESTSUPPORT_H
#define OVSIGN_DOCUMENTS_TRUSTEDLISTQUALIFICATIONTESTSUPPORT_H

// For the tests of qualification by trusted lists: the XML of a service's
// Qualifications extension, and the openssl configuration sections of the
// compliance and device statements a qualified certificate carries
// (section "statements").

#include <string>
#include <vector>

namespace tslqual {

inline const char kSIE[] = "http://uri.etsi.org/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#";
inline const char kQualifierBase[] = "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/";

inline const char kStatementSections[] = R"(
[ statements ]
s1 = SEQUENCE:compliance
s2 = SEQUENCE:device
[ compliance ]
id = OID:0.4.0.1862.1.1
[ device ]
id = OID:0.4.0.1862.1.4
)";

inline std::string Bit(const std::string& name, bool on) {
  return "<KeyUsageBit name=\"" + name + "\">" + (on ? "true" : "false") + "</KeyUsageBit>";
}
inline std::string Usage(const std::string& bits) { return "<KeyUsage>" + bits + "</KeyUsage>"; }
inline std::string Policies(const std::vector<std::string>& ids) {
  std::string out = "<PolicySet>";
  for (const auto& id : ids)
    out += "<PolicyIdentifier><Identifier xmlns=\"http://uri.etsi.org/01903/v1.3.2#\">" + id +
           "</Identifier></PolicyIdentifier>";
  return out + "</PolicySet>";
}
// One QualificationElement; an empty assert leaves the attribute out.
inline std::string Element(const std::vector<std::string>& qualifiers, const std::string& assertion,
                           const std::string& criteria) {
  std::string out = "<QualificationElement><Qualifiers>";
  for (const auto& q : qualifiers) out += "<Qualifier uri=\"" + std::string(kQualifierBase) + q + "\"/>";
  out += "</Qualifiers><CriteriaList" + (assertion.empty() ? "" : " assert=\"" + assertion + "\"") + ">" +
         criteria + "</CriteriaList></QualificationElement>";
  return out;
}
inline std::string Qualifications(const std::string& elements, bool critical = true) {
  return std::string("<Extension Critical=\"") + (critical ? "true" : "false") + "\"><Qualifications xmlns=\"" +
         kSIE + "\">" + elements + "</Qualifications></Extension>";
}

}  // namespace tslqual

#endif
