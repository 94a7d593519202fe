/* Checks a DER certificate's status now, by the sources the settings name
 * (status cache, certificate store, trusted lists, OCSP, CRLs).
 *
 *   check_certificate <certificate.der>
 *
 * Prints "status: 0" for a usable certificate, otherwise the check's code
 * and its text; exits 0 when the check ran.
 */
#include <stdio.h>

#include "ovsign.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CERTIFICATE.der\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL) {
    perror(argv[1]);
    return 1;
  }
  static BYTE der[65536];
  size_t length = fread(der, 1, sizeof der, f);
  fclose(f);

  OVSetUIMode(0); /* no dialogs, no operator messages */
  OVErrorCode rc = OVInitialize();
  if (rc != 0) {
    fprintf(stderr, "check_certificate: %lu %s\n", (unsigned long)rc, OVGetErrorLangDesc(rc, OV_LANGUAGE_ENGLISH));
    return 1;
  }
  OVErrorCode status = OVCheckCertificate(der, (DWORD)length);
  if (status == 0)
    printf("status: 0\n");
  else
    printf("status: %lu %s\n", (unsigned long)status, OVGetErrorLangDesc(status, OV_LANGUAGE_ENGLISH));
  OVFinalize();
  /* a certificate that cannot be read is the caller's error, not a status */
  return status == OV_ERROR_DATA_FORMAT ? 1 : 0;
}
