/* The public header compiles as C: a C caller sees every export. */
#include "ovsign.h"

typedef OVErrorCode (*InitializeProc)(void);
typedef void (*FinalizeProc)(void);
typedef const char* (*ErrorLangDescProc)(OVErrorCode, OVLanguage);

const InitializeProc g_OVInitializeCheck = OVInitialize;
const FinalizeProc g_OVFinalizeCheck = OVFinalize;
const ErrorLangDescProc g_OVGetErrorLangDescCheck = OVGetErrorLangDesc;
