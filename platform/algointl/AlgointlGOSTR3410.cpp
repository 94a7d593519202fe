// GOST R 34.10 is not among the algorithms this provider offers; its entry
// points exist because callers bind them, and every one reports failure.

#include "AlgointlCommon.h"

OV_EXPORT BOOL GOSTR3410SelfTest(void) { return FALSE; }
OV_EXPORT HANDLE GOSTR3410AcquireState(UINT) { return nullptr; }
OV_EXPORT BOOL GOSTR3410ReleaseState(HANDLE) { return FALSE; }
OV_EXPORT BOOL GOSTR3410SetStateParameters(HANDLE, const void*, UINT) { return FALSE; }
OV_EXPORT BOOL GOSTR3410GetStateParameters(HANDLE, void*, UINT) { return FALSE; }
OV_EXPORT BOOL GOSTR3410GenerateParameters(HANDLE, UINT) { return FALSE; }
OV_EXPORT BOOL GOSTR3410SignHash(HANDLE) { return FALSE; }
OV_EXPORT BOOL GOSTR3410VerifySignature(HANDLE) { return FALSE; }
OV_EXPORT BOOL GOSTR3410TestOnStandartParameters(void) { return FALSE; }
