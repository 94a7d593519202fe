/*
 * Builds small trusted lists as XML text for tests. A test fills a ListSpec with pointers and
 * services, and MakeList assembles the document from the inside out: Element wraps finished text
 * in a tag, while Identity and ServiceFields write the parts that occur in more than one place.
 * Values are joined in without XML escaping, so a field has to be valid XML text already. An empty
 * field or vector often drops its element, which is how a test gets a list with a part left out.
 * The result carries no signature.
 */
#ifndef OVSIGN_DOCUMENTS_TRUSTEDLISTTESTSUPPORT_H
#define OVSIGN_DOCUMENTS_TRUSTEDLISTTESTSUPPORT_H

// For the tests of the trusted-list model and store: small lists in the
// shape of ETSI TS 119 612, written from a few fields.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/codecs/TextCodecs.h"

namespace tsltest {

// The defaults describe a granted CA/QC service, so a test sets just the fields it is about.
struct ServiceSpec {
  std::string type = "http://uri.etsi.org/TrstSvc/Svctype/CA/QC";
  std::string status = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted";
  std::string start = "2020-01-01T00:00:00Z";
  std::string certificateBase64;  // empty: no X509Certificate identity
  // Empty: no X509SKI identity. It goes into the current service information only; history
  // instances are written without it.
  std::string skiBase64;
  // (status, start) of the history instances, newest first.
  std::vector<std::pair<std::string, std::string>> history;
  // Extension elements of the service's ServiceInformationExtensions.
  std::string extensions;
};

struct PointerSpec {
  std::string location;
  std::string territory;
  std::string certificateBase64;
};

struct ListSpec {
  // Empty: the list has no SchemeTerritory element.
  std::string territory = "UA";
  std::string sequence = "1";
  std::string issued = "2024-01-01T00:00:00Z";
  std::string nextUpdate = "2099-01-01T00:00:00Z";  // empty: a closed list
  // Clearing the vector removes the whole DistributionPoints element.
  std::vector<std::string> points = {"http://tsl.test/UA.xml"};
  std::vector<PointerSpec> pointers;
  std::vector<ServiceSpec> services;
  std::string provider = "Test Provider";
};

// The name is repeated in the closing tag, so it can't carry attributes; elements that need them
// are written out by hand.
inline std::string Element(const std::string& name, const std::string& body) {
  return "<" + name + ">" + body + "</" + name + ">";
}

// The library's own encoder (its decoder is what the model reads with).
inline std::string Base64(const std::vector<uint8_t>& bytes) {
  // Blob holds a mutable pointer, hence the cast. The encoded text is copied before it is freed,
  // and a null result becomes an empty string, which the specs read as "no certificate".
  Blob blob = {bytes.size(), const_cast<uint8_t*>(bytes.data())};
  char* text = Base64Encode(&blob, nullptr);
  std::string out = text ? text : "";
  CodecFreeMemory(text);
  return out;
}

// The line breaks and indent around the certificate put white space into the base64 text, which a
// reader of the list has to tolerate. With both values empty the ServiceDigitalIdentity element is
// still written, with nothing in it.
inline std::string Identity(const std::string& certificate, const std::string& ski) {
  std::string ids;
  if (!certificate.empty()) ids += Element("DigitalId", Element("X509Certificate", "\n  " + certificate + "\n"));
  if (!ski.empty()) ids += Element("DigitalId", Element("X509SKI", ski));
  return Element("ServiceDigitalIdentity", ids);
}

// Shared by the current service information and its history instances, so the two have the same
// fields in the same order.
inline std::string ServiceFields(const std::string& type, const std::string& status, const std::string& start,
                                 const std::string& certificate, const std::string& ski) {
  return Element("ServiceTypeIdentifier", type) +
         Element("ServiceName", "<Name xml:lang=\"en\">Service</Name>") + Identity(certificate, ski) +
         Element("ServiceStatus", status) + Element("StatusStartingTime", start);
}

inline std::string MakeList(const ListSpec& l) {
  std::string points;
  for (const auto& p : l.points) points += Element("URI", p);
  std::string pointers;
  for (const auto& p : l.pointers) {
    // A pointer without a certificate loses the whole ServiceDigitalIdentities element, not just
    // its content.
    std::string ids = p.certificateBase64.empty()
                          ? std::string()
                          : Element("ServiceDigitalIdentities", Identity(p.certificateBase64, ""));
    pointers += Element("OtherTSLPointer",
                        ids + Element("TSLLocation", p.location) +
                            Element("AdditionalInformation",
                                    Element("OtherInformation", Element("SchemeTerritory", p.territory))));
  }
  std::string services;
  for (const auto& s : l.services) {
    std::string history;
    // A past instance differs from the current service in status and start only; type and
    // certificate are repeated. The entries are written in vector order, so the test itself has to
    // put the newest first.
    for (const auto& h : s.history)
      history += Element("ServiceHistoryInstance", ServiceFields(s.type, h.first, h.second, s.certificateBase64, ""));
    const std::string extensions =
        s.extensions.empty() ? std::string() : Element("ServiceInformationExtensions", s.extensions);
    services += Element("TSPService", Element("ServiceInformation", ServiceFields(s.type, s.status, s.start,
                                                                                 s.certificateBase64, s.skiBase64) +
                                                                       extensions) +
                                          (history.empty() ? "" : Element("ServiceHistory", history)));
  }
  // NextUpdate is written even for a closed list, then without its dateTime child: an empty
  // nextUpdate gives <NextUpdate></NextUpdate>.
  std::string scheme =
      Element("TSLVersionIdentifier", "5") + Element("TSLSequenceNumber", l.sequence) +
      Element("TSLType", "http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUgeneric") +
      Element("SchemeOperatorName", "<Name xml:lang=\"en\">Operator</Name>") +
      (l.territory.empty() ? "" : Element("SchemeTerritory", l.territory)) +
      (pointers.empty() ? "" : Element("PointersToOtherTSL", pointers)) + Element("ListIssueDateTime", l.issued) +
      Element("NextUpdate", l.nextUpdate.empty() ? "" : Element("dateTime", l.nextUpdate)) +
      (points.empty() ? "" : Element("DistributionPoints", points));
  // All services of the list sit under one provider.
  std::string providers = Element(
      "TrustServiceProvider",
      Element("TSPInformation", Element("TSPName", "<Name xml:lang=\"en\">" + l.provider + "</Name>")) +
          Element("TSPServices", services));
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<TrustServiceStatusList xmlns=\"http://uri.etsi.org/02231/v2#\" "
         "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" TSLTag=\"http://uri.etsi.org/19612/TSLTag\">" +
         Element("SchemeInformation", scheme) + Element("TrustServiceProviderList", providers) +
         "</TrustServiceStatusList>\n";
}

}  // namespace tsltest

#endif
