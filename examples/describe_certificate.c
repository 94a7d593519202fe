/* Describes a DER certificate file: owner, issuer, serial number, validity
 * and key.
 *
 *   describe_certificate <certificate.der>
 */
#include <stdio.h>
#include <stdlib.h>

#include "ovsign.h"

static void print_time(const char* label, const SYSTEMTIME* t) {
  /* national local time unless "UseUTCTime" is set */
  printf("%s: %04u-%02u-%02u %02u:%02u:%02u\n", label, t->wYear, t->wMonth, t->wDay, t->wHour, t->wMinute,
         t->wSecond);
}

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
  if (rc == 0) {
    OrvelCertificateInfoEx* info = NULL;
    rc = OVParseCertificateEx(der, (DWORD)length, &info);
    if (rc == 0) {
      /* texts are Windows-1251, or UTF-8 with "StringEncoding" 65001 */
      printf("owner: %s\n", info->subjCN);
      printf("issuer: %s\n", info->issuerCN);
      printf("serial: %s\n", info->serial);
      print_time("valid from", &info->certBeginTime);
      print_time("valid to", &info->certEndTime);
      /* key kinds: 1 national (DSTU 4145), 2 RSA, 4 ECDSA */
      printf("key kind: %lu, %lu bits\n", (unsigned long)info->publicKeyType, (unsigned long)info->publicKeyBits);
      OVFreeCertificateInfoEx(info);
    }
    OVFinalize();
  }
  if (rc != 0)
    fprintf(stderr, "describe_certificate: %lu %s\n", (unsigned long)rc, OVGetErrorLangDesc(rc, OV_LANGUAGE_ENGLISH));
  return rc == 0 ? 0 : 1;
}
