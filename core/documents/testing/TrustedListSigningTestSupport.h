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

// SignerSpec: the signer of MakeOpenSSLSigners' kind ("rsa", "ec", ...).
inline SigningSpec SignerSpec(const std::string& kind) {
  SigningSpec s;
  s.key = kind + ".key";
  s.certificate = kind + ".pem";
  s.ecdsa = kind.compare(0, 2, "ec") == 0;
  return s;
}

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

// A signed list changed after signing, and the code the core's own check
// gives it.
struct ChangedList {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t ownCode;
};

// ChangedLists: the signed list with one changed byte where the signature
// covers it, and with signatures of a shape that would let content pass
// that the signature does not cover. The list names `provider` and its
// scheme information ends with `schemeEnd`. A change that finds nothing to
// change leaves the list as it is and is reported in `missing`.
inline std::vector<ChangedList> ChangedLists(const std::vector<uint8_t>& good, const std::string& provider,
                                             const std::string& schemeEnd, std::string* missing) {
  const std::string text(good.begin(), good.end());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = text;
    const size_t at = s.find(from);
    if (at == std::string::npos)
      *missing += from + "; ";
    else
      s.replace(at, from.size(), to);
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  const size_t sigAt = text.find("<ds:Signature");
  const size_t sigEnd = text.find("</ds:Signature>") + std::string("</ds:Signature>").size();
  const std::string signature = sigAt == std::string::npos ? std::string() : text.substr(sigAt, sigEnd - sigAt);
  // The same signature, still valid for an enveloped transform, moved deeper.
  std::string nested = text;
  if (sigAt != std::string::npos && text.find(schemeEnd) != std::string::npos) {
    nested.erase(sigAt, sigEnd - sigAt);
    nested.insert(nested.find(schemeEnd), signature);
  } else {
    *missing += schemeEnd + "; ";
  }
  std::string changedProvider = provider;
  changedProvider.back() ^= 0x02;
  const std::string enveloped =
      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";
  return {
      {"a changed provider name", replaced(provider, changedProvider), 35},
      {"a changed signing time", replaced("2026-01-02T03:04:05Z", "2026-01-02T03:04:06Z"), 35},
      {"no signature", replaced(signature, ""), 33},
      {"two signatures", replaced(signature, signature + signature), 33},
      {"a reference to part of the list only", replaced("<ds:Reference URI=\"\">", "<ds:Reference URI=\"#x\">"), 33},
      {"no enveloped-signature transform", replaced(enveloped, ""), 33},
      {"an XPath transform",
       replaced(enveloped, enveloped +
                               "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"
                               "<ds:XPath>1</ds:XPath></ds:Transform>"),
       33},
      {"a signature inside the scheme information", std::vector<uint8_t>(nested.begin(), nested.end()), 33},
      // Refused before the XML security library sees them: it leaks on
      // algorithms it does not know.
      {"an unknown canonicalisation",
       replaced("<ds:CanonicalizationMethod Algorithm=\"", "<ds:CanonicalizationMethod Algorithm=\"urn:x-unknown:"),
       33},
      {"an unknown digest",
       replaced("<ds:DigestMethod Algorithm=\"", "<ds:DigestMethod Algorithm=\"urn:x-unknown:"), 33},
      {"no signer certificate",
       replaced("<ds:X509Certificate>", "<ds:X509SubjectName>x</ds:X509SubjectName><ds:X"), 33},
  };
}

}  // namespace tsltest

#endif
