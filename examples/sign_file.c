/* The README example: reads a private key from a key container, signs a
 * file with it, and (in a second run, usually another process) verifies the
 * signature against the certificate store of the settings.
 *
 *   sign_file sign <key container> <password> <file> <signature>
 *   sign_file verify <signature> <file>
 */
#include <stdio.h>
#include <string.h>

#include "ovsign.h"

static int fail(const char* what, OVErrorCode rc) {
  /* result texts are Windows-1251 (the English ones are plain ASCII) */
  fprintf(stderr, "%s: %lu %s\n", what, (unsigned long)rc, OVGetErrorLangDesc(rc, OV_LANGUAGE_ENGLISH));
  return 1;
}

int main(int argc, char** argv) {
  int sign = argc == 6 && strcmp(argv[1], "sign") == 0;
  int verify = argc == 4 && strcmp(argv[1], "verify") == 0;
  if (!sign && !verify) {
    fprintf(stderr, "usage: %s sign KEY PASSWORD FILE SIGNATURE | verify SIGNATURE FILE\n", argv[0]);
    return 2;
  }
  OVSetUIMode(0); /* no dialogs, no operator messages */
  OVErrorCode rc = OVInitialize();
  if (rc != 0) return fail("initialise", rc);
  if (sign) {
    rc = OVReadPrivateKeyFile(argv[2], argv[3], NULL);
    if (rc == 0) rc = OVSignFile(argv[4], argv[5], 1); /* 1: a detached signature */
    if (rc == 0) printf("signed %s into %s\n", argv[4], argv[5]);
    else fail("sign", rc);
  } else {
    OrvelSignInfo info;
    memset(&info, 0, sizeof info);
    rc = OVVerifyFile(argv[2], argv[3], &info);
    if (rc == 0) {
      printf("good signature by %s\n", info.subjCN);
      OVFreeSignInfo(&info);
    } else {
      fail("verify", rc);
    }
  }
  OVFinalize();
  return rc == 0 ? 0 : 1;
}
