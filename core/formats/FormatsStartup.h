#ifndef OVSIGN_FORMATS_FORMATSSTARTUP_H
#define OVSIGN_FORMATS_FORMATSSTARTUP_H

// How the library frame brings the ASN.1 formats library and the PKI formats
// adapter up and down, after both provider facades exist. Called only from
// under the frame's initialisation lock.

#include "winport.h"

class SPKIFormats;
struct IPKIFormatsLibrary;

// ThePKIFormats: the one SPKIFormats object; null while the library is not
// initialised.
SPKIFormats* ThePKIFormats();

// CallersTimeToUTC: a time an export's caller passes in (national local
// time; null: now) as UTC into *pUTC, *ppUTC pointing at it (null for now).
// False for a time that is no calendar time (IsCalendarTime)
// or while the library is not initialised.
bool CallersTimeToUTC(const SYSTEMTIME* pLocal, SYSTEMTIME* pUTC, const SYSTEMTIME** ppUTC);

// FormatsCreate loads asnforms (LoadPKILibrary), takes its interface, hands
// it both provider facades and creates SPKIFormats over the three. Returns 0, 3
// when asnforms cannot be loaded or initialised, or 33 when it gives no
// interface. On failure nothing stays loaded and the pointers are null.
DWORD FormatsCreate();

// FormatsDestroy deletes SPKIFormats, takes both providers back from the
// formats library, releases its interface and unloads it. Harmless when
// nothing was created.
void FormatsDestroy();

// FormatsFreeMemory frees memory that the library handed to a caller, as
// SPKIFormats::FreeBlob does for the blob {0, pData}. Does nothing while
// SPKIFormats does not exist or pData is null.
void FormatsFreeMemory(void* pData);

#endif
