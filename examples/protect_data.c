/* Protects a text under a password, opens it again, and shows that another
 * password does not open it.
 *
 *   protect_data <password> <text>
 */
#include <stdio.h>
#include <string.h>

#include "ovsign.h"

static int fail(const char* what, OVErrorCode rc) {
  fprintf(stderr, "%s: %lu %s\n", what, (unsigned long)rc, OVGetErrorLangDesc(rc, OV_LANGUAGE_ENGLISH));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PASSWORD TEXT\n", argv[0]);
    return 2;
  }
  OVSetUIMode(0); /* no dialogs, no operator messages */
  OVErrorCode rc = OVInitialize();
  if (rc != 0) return fail("initialise", rc);
  const char* password = argv[1];
  const char* text = argv[2];
  char* protectedText = NULL; /* Base64 */
  rc = OVProtectDataByPassword((const BYTE*)text, (DWORD)strlen(text), password, &protectedText, NULL, NULL);
  int status = 1;
  if (rc != 0) {
    fail("protect", rc);
  } else {
    printf("protected: %s\n", protectedText);
    BYTE* data = NULL;
    DWORD size = 0;
    rc = OVUnprotectDataByPassword(protectedText, NULL, 0, password, &data, &size);
    if (rc != 0) {
      fail("unprotect", rc);
    } else {
      printf("opened: %.*s\n", (int)size, (const char*)data);
      status = size == strlen(text) && memcmp(data, text, size) == 0 ? 0 : 1;
      OVFreeMemory(data);
      /* Another password: 34, and nothing is handed out. */
      data = NULL;
      rc = OVUnprotectDataByPassword(protectedText, NULL, 0, "another password", &data, &size);
      printf("another password: %lu\n", (unsigned long)rc);
      if (rc == 0 || data != NULL) status = 1;
    }
    OVFreeMemory(protectedText);
  }
  OVFinalize();
  return status;
}
