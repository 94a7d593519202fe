#ifndef AUTHUI_GUIPARAMETERBLOCK_H
#define AUTHUI_GUIPARAMETERBLOCK_H

// The block ovsign hands as the first argument of every dialog operation of
// authui: the library's service objects, the cached proxy credentials, a
// text, and the dialog's flags. 2,256 bytes; ovsign zeroes it before and
// after each dialog.

#include <stddef.h>
#include <stdint.h>

#include "winport.h"

#define GUI_TEXT_AREA_SIZE 2050

#pragma pack(push, 1)
struct GUIParameterBlock {
  void* pKeyMedia;       // 0: the key-media library object
  void* pFormats;        // 8: the PKI formats adapter
  void* pConnectors;     // 16: the connectors interface to the servers
  void* pLDAP;           // 24: the LDAP client (null when not made)
  void* pSettings;       // 32: the settings object
  void* pCertificates;   // 40: the certificate store
  void* pCRLs;           // 48: the CRL store
  uint32_t dwProxyKnown;  // 56: proxy credentials known
  char szProxyUser[65];   // 60
  char szProxyPassword[65];  // 125
  char szText[GUI_TEXT_AREA_SIZE];  // 190: issuer name or window key
  uint32_t dwFlags;       // 2240
  uint32_t dwZero;        // 2244
  void* pKMExtension;     // 2248: key-media extensions (settings and key-medium dialogs)
};
#pragma pack(pop)

static_assert(sizeof(GUIParameterBlock) == 2256, "the block is 2,256 bytes");
static_assert(offsetof(GUIParameterBlock, szProxyUser) == 60, "proxy user at 60");
static_assert(offsetof(GUIParameterBlock, szProxyPassword) == 125, "proxy password at 125");
static_assert(offsetof(GUIParameterBlock, szText) == 190, "text area at 190");
static_assert(offsetof(GUIParameterBlock, dwFlags) == 2240, "flags at 2240");
static_assert(offsetof(GUIParameterBlock, pKMExtension) == 2248, "extensions at 2248");

#endif
