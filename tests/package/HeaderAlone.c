/* A C99 program sees the whole interface through ovsign.h alone. */
#include "ovsign.h"

/* The widths the records depend on (C99 has no static assertion). */
typedef char DwordIs64Bits[sizeof(DWORD) == 8 ? 1 : -1];
typedef char BoolIsAnInt[sizeof(BOOL) == sizeof(int) ? 1 : -1];
typedef char SystemTimeIs16Bytes[sizeof(SYSTEMTIME) == 16 ? 1 : -1];
typedef char FileTimeIsTwoDwords[sizeof(FILETIME) == 16 ? 1 : -1];
typedef char UlonglongIs64Bits[sizeof(ULONGLONG) == 8 ? 1 : -1];

typedef OVErrorCode (*InitializeProc)(void);
typedef OVErrorCode (*ParseProc)(const BYTE*, DWORD, OrvelCertificateInfoEx**);
typedef OVErrorCode (*VerifyProc)(const char*, const char*, OrvelSignInfo*);

int main(void) {
  InitializeProc initialize = OVInitialize;
  ParseProc parse = OVParseCertificateEx;
  VerifyProc verify = OVVerifyFile;
  OrvelKeyMedia media;
  OrvelOwnerInfo owner;
  media.dwTypeIndex = 0;
  owner.isFilled = 0;
  return initialize == 0 || parse == 0 || verify == 0 || media.dwTypeIndex != 0 || owner.isFilled != 0 ||
         OV_ERROR_NOT_INITIALIZED != 1;
}
