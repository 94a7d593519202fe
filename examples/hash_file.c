/* Hashes a file with GOST 34.311 under the default hash parameters and
 * prints the hash as Base64.
 *
 *   hash_file <file>
 */
#include <stdio.h>

#include "ovsign.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  OVSetUIMode(0); /* no dialogs, no operator messages */
  OVErrorCode rc = OVInitialize();
  if (rc == 0) {
    char* hash = NULL;
    rc = OVHashFile(argv[1], &hash, NULL, NULL);
    if (rc == 0) {
      printf("%s\n", hash);
      OVFreeMemory(hash); /* everything the library hands out goes back to it */
    }
    OVFinalize();
  }
  if (rc != 0) fprintf(stderr, "hash_file: %lu %s\n", (unsigned long)rc, OVGetErrorLangDesc(rc, OV_LANGUAGE_ENGLISH));
  return rc == 0 ? 0 : 1;
}
