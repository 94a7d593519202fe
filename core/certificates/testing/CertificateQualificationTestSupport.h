#ifndef OVSIGN_CERTIFICATES_CERTIFICATEQUALIFICATIONTESTSUPPORT_H
#define OVSIGN_CERTIFICATES_CERTIFICATEQUALIFICATIONTESTSUPPORT_H

// For the tests of certificate qualification: certificates made by openssl
// under a listed and an unlisted root, and the list that names the listed
// root's service with its Qualifications extension.

#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "documents/testing/TrustedListQualificationTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"

namespace qualtest {

using Bytes = std::vector<uint8_t>;

inline const std::string kExtensions = std::string(R"(
[ plain ]
keyUsage = critical, nonRepudiation
certificatePolicies = 1.2.3.4
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ qualified ]
keyUsage = critical, nonRepudiation
certificatePolicies = 1.2.3.4
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:statements
[ denied ]
keyUsage = critical, nonRepudiation
certificatePolicies = 1.2.3.9
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:statements
)") + tslqual::kStatementSections;

// A listed root and an unlisted one, each issuing the three kinds of user
// certificate: "plain" (no statements), "qualified" and "denied" (both with
// compliance and device statements; "denied" under a policy the list
// withdraws qualification for).
struct Certificates {
  ovtest::OpenSSLFolder dir{"qualcert_"};
  bool ok = false;
  static Certificates& Get() {
    static Certificates* s = [] {
      auto* c = new Certificates();
      c->dir.Write("ext.cnf", Bytes(kExtensions.begin(), kExtensions.end()));
      c->ok = true;
      for (const std::string root : {"listed", "unlisted"}) {
        c->ok = c->ok && c->dir.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                                    root + ".key -out " + root + ".pem -days 30 -subj '/C=UA/CN=" + root +
                                    " Root' -addext 'keyUsage=keyCertSign,cRLSign' && openssl x509 -in " + root +
                                    ".pem -outform DER -out " + root + ".der");
        for (const std::string kind : {"plain", "qualified", "denied"})
          c->ok = c->ok && c->dir.Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout u.key "
                                      "-out u.csr -subj '/C=UA/CN=" + kind + "' && openssl x509 -req -in u.csr -CA " +
                                      root + ".pem -CAkey " + root + ".key -set_serial 7 -days 30 -extfile ext.cnf "
                                      "-extensions " + kind + " -outform DER -out " + root + "-" + kind + ".der");
      }
      return c;
    }();
    return *s;
  }
};

// The UA list naming the listed root's service: qualified on a QSCD under
// policy 1.2.3.4, neither under 1.2.3.9.
inline std::string ListNamingTheRoot() {
  tsltest::ListSpec spec;
  tsltest::ServiceSpec service;
  service.certificateBase64 = tsltest::Base64(Certificates::Get().dir.Read("listed.der"));
  service.extensions =
      tslqual::Qualifications(tslqual::Element({"QCStatement", "QCWithQSCD"}, "all", tslqual::Policies({"1.2.3.4"})) +
                              tslqual::Element({"NotQualified", "QCNoQSCD"}, "all", tslqual::Policies({"1.2.3.9"})));
  spec.services = {service};
  return tsltest::MakeList(spec);
}

}  // namespace qualtest

#endif
