#ifndef OVSIGN_DOCUMENTS_TRUSTEDLISTSIGNINGTESTSUPPORT_H
#define OVSIGN_DOCUMENTS_TRUSTEDLISTSIGNINGTESTSUPPORT_H

// For the tests of list signatures: a list signed by the xmlsec1 command
// line with an enveloped XAdES signature, from a template written here.

#include <string>
#include <vector>

#include "TempFolder.h"

namespace tsltest {

struct SigningSpec {
  std::string key;          // PEM private key file in the folder
  std::string certificate;  // its PEM certificate
  bool ecdsa = false;
  std::string signingTime = "2026-01-02T03:04:05Z";  // empty: no signing time
  bool signProperties = true;  // false: the properties are left out of the signed references
};

// The signature template for a list: a reference to the whole list with the
// enveloped-signature transform, one to the signed properties.
inline std::string SignatureTemplate(const SigningSpec& s) {
  const std::string c14n = "http://www.w3.org/2001/10/xml-exc-c14n#";
  const std::string digest = "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>";
  const std::string method = s.ecdsa ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"
                                     : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
  std::string properties = "<xades:SignedSignatureProperties>" +
                           (s.signingTime.empty() ? "" : "<xades:SigningTime>" + s.signingTime + "</xades:SigningTime>") +
                           "</xades:SignedSignatureProperties>";
  return "<ds:Signature Id=\"sig\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" + c14n +
         "\"/><ds:SignatureMethod Algorithm=\"" + method +
         "\"/><ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
         "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><ds:Transform Algorithm=\"" +
         c14n + "\"/></ds:Transforms>" + digest +
         "</ds:Reference>" +
         (s.signProperties ? "<ds:Reference URI=\"#sp\" Type=\"http://uri.etsi.org/01903#SignedProperties\">"
                             "<ds:Transforms><ds:Transform Algorithm=\"" +
                                 c14n + "\"/></ds:Transforms>" + digest + "</ds:Reference>"
                           : std::string()) +
         "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/>"
         "</ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties "
         "xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#sig\"><xades:SignedProperties Id=\"sp\">" +
         properties + "</xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature>";
}

// SignList: the list's bytes signed in the folder, empty when xmlsec1 failed.
inline std::vector<uint8_t> SignList(const ovtest::TempFolder& dir, const std::string& xml, const SigningSpec& s) {
  const std::string end = "</TrustServiceStatusList>";
  const size_t at = xml.rfind(end);
  if (at == std::string::npos) return {};
  const std::string tmpl = xml.substr(0, at) + SignatureTemplate(s) + xml.substr(at);
  dir.Write("template.xml", std::vector<uint8_t>(tmpl.begin(), tmpl.end()));
  if (!dir.Run("rm -f signed.xml && xmlsec1 --sign --privkey-pem " + s.key + "," + s.certificate +
               " --id-attr:Id 'http://uri.etsi.org/01903/v1.3.2#:SignedProperties' --output signed.xml template.xml"))
    return {};
  return dir.Read("signed.xml");
}

}  // namespace tsltest

#endif
