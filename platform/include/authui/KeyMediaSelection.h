#ifndef AUTHUI_KEYMEDIASELECTION_H
#define AUTHUI_KEYMEDIASELECTION_H

// What a key-medium dialog of authui hands back: the chosen key-media type
// and device and the password typed. 81 bytes; ovsign zeroes it before the
// dialog and wipes it after.

#include <stddef.h>

#include "winport.h"

#pragma pack(push, 1)
struct KeyMediaSelection {
  DWORD dwTypeIndex;
  DWORD dwDevIndex;
  char szPassword[65];
};
// The start of the full key-medium record the newer dialogs take: which
// fields are given, then the chosen type and device.
struct KeyMediaRecordHead {
  DWORD dwMask;
  DWORD dwTypeIndex;
  DWORD dwDevIndex;
};
#pragma pack(pop)

static_assert(sizeof(KeyMediaSelection) == 81, "the selection is 81 bytes");
static_assert(offsetof(KeyMediaSelection, szPassword) == 2 * sizeof(DWORD), "password after the two indexes");

#endif
