/*
 * Answers from one of two sources, the issuer's listed service or the certificate itself, and
 * never mixes them: once a service is found, its evaluation is returned even if it fails. The
 * second overload only fills in the process's stores and settings.
 */
#include "certificates/CertificateQualification.h"

#include "RefHolder.h"
#include "formats/SPKIFormats.h"
#include "trustedlists/TrustedListQualification.h"

DWORD GetCertificateQualification(const TrustedListServices& services, BOOL bUseTSL, BOOL bAutoDownload,
                                  IPKICertificate* pCertificate, BOOL* pbQualified, BOOL* pbQSCD, BOOL bIgnoreTSL) {
  SPKIFormats* f = services.pFormats;
  if (f == nullptr) return 1;
  const bool useList = !bIgnoreTSL && bUseTSL;
  if (useList) {
    IXMLTSPService* service = nullptr;
    const DWORD rc = FindTSLService(services, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, FALSE,
                                    pCertificate, bAutoDownload, nullptr, nullptr, &service, nullptr, nullptr, 0);
    if (rc != 0) return rc;
    if (service != nullptr) {
      ov::RefHolder<IXMLTSPService> hold(service);
      return XMLTSPServiceGetQualification(f, pCertificate, service, pbQualified, pbQSCD);
    }
    // A list fetched on demand that still does not name the issuer leaves
    // the certificate unqualified rather than trusted on its own word.
    if (bAutoDownload) return 50;
  }
  // Read into locals first, so that a failure halfway leaves the caller's flags untouched.
  BOOL qualified = FALSE, qscd = FALSE;
  if (!f->GetCertificateQCStatementsEx(pCertificate, &qualified)) return 33;
  if (!f->GetCertificateQCStatementsOptional(pCertificate, &qscd)) return 33;
  // The certificate's further device test runs only when the flag is wanted and the statements did
  // not already grant it.
  if (pbQSCD != nullptr && !qscd && !f->IsQSCDCertificate(pCertificate, &qscd)) return 33;
  if (pbQualified) *pbQualified = qualified;
  if (pbQSCD) *pbQSCD = qscd;
  return 0;
}

DWORD GetCertificateQualification(IPKICertificate* pCertificate, BOOL* pbQualified, BOOL* pbQSCD, BOOL bIgnoreTSL) {
  const TrustedListEnvironment& env = TheTrustedListEnvironment();
  // A setting whose entry is missing counts as off.
  return GetCertificateQualification(TheTrustedListServices(), env.UseTSL && env.UseTSL(),
                                     env.AutoDownloadTSL && env.AutoDownloadTSL(), pCertificate, pbQualified, pbQSCD,
                                     bIgnoreTSL);
}
