/* The README example: reads a private key from a key container, signs a
 * file with it, and (in a second run, usually another process) verifies the
 * signature against the certificate store of the settings.
 *
 *   sign_file sign <key container> <password> <file> <signature>
 *   sign_file verify <signature> <file>
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ovsign.h"

static int fail(const char* what, OVErrorCode rc) {
  /* result texts are Windows-1251 (the English ones are plain ASCII) */
  fprintf(stderr, "%s: %lu %s\n", what, (unsigned long)rc, OVGetErrorLangDesc(rc, OV_LANGUAGE_ENGLISH));
  return 1;
}

/* The key kind of the current key's own certificate: 1 national
 * (DSTU 4145), 2 RSA, 4 ECDSA; 0 when it cannot be read. */
static DWORD own_key_kind(void) {
  OrvelCertificateInfoEx* info = NULL;
  DWORD kind = 0;
  if (OVEnumOwnCertificates(0, &info) == 0) {
    kind = info->publicKeyType;
    OVFreeCertificateInfoEx(info);
  }
  return kind;
}

/* There is no ECDSA file export: the file's bytes are signed in memory. */
static OVErrorCode sign_file_ecdsa(const char* file, const char* signature) {
  FILE* in = fopen(file, "rb");
  if (in == NULL) return OV_ERROR_BAD_PARAMETER;
  long size = fseek(in, 0, SEEK_END) == 0 ? ftell(in) : -1;
  BYTE* data = size >= 0 && fseek(in, 0, SEEK_SET) == 0 ? malloc((size_t)size + 1) : NULL;
  int whole = data != NULL && fread(data, 1, (size_t)size, in) == (size_t)size;
  fclose(in);
  if (!whole) {
    free(data);
    return OV_ERROR_BAD_PARAMETER;
  }
  BYTE* sign = NULL;
  DWORD length = 0;
  OVErrorCode rc = OVSignDataECDSA(data, (DWORD)size, 1, 1, NULL, &sign, &length); /* with the certificate, detached */
  free(data);
  if (rc != 0) return rc;
  FILE* out = fopen(signature, "wb");
  if (out == NULL || fwrite(sign, 1, length, out) != length) rc = OV_ERROR_BAD_PARAMETER;
  if (out != NULL && fclose(out) != 0) rc = OV_ERROR_BAD_PARAMETER;
  OVFreeMemory(sign);
  return rc;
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
    if (rc == 0) {
      /* OVSignFile signs with national keys only; 1: a detached signature */
      switch (own_key_kind()) {
        case 2: rc = OVSignFileRSA(argv[4], argv[5], 1); break;
        case 4: rc = sign_file_ecdsa(argv[4], argv[5]); break;
        default: rc = OVSignFile(argv[4], argv[5], 1); break;
      }
    }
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
