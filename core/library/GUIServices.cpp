// What the dialog library is given of the library's objects: the frame's
// dialog binding reaches them through these entries.

#include <stddef.h>

#include <new>

#include "certificates/NetFacade.h"
#include "certificates/stores/FSCRLs.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/GUILibrary.h"
#include "keys/CAKMExtension.h"
#include "keys/CAPrivateKeyManager.h"
#include "keys/KM.h"
#include "keys/KeyMediaStartup.h"
#include "settings/CASettings.h"
#include "settings/EventsLogStartup.h"
#include "settings/SettingsStartup.h"

namespace {

// pBlock must point to a block, since it is written without a check. The block gets plain pointers
// as they stand at the moment of the call, so one filled earlier does not follow when an object is
// created or replaced later. Objects with an interface type are cast to it first, because the
// reader of the block must see the type that was stored.
void FillBlock(GUIParameterBlock* pBlock) {
  pBlock->pKeyMedia = static_cast<IKM*>(TheKM());
  pBlock->pFormats = static_cast<ISPKIFormats*>(ThePKIFormats());
  pBlock->pConnectors = NetConnectors();
  pBlock->pLDAP = TheLDAPSearchServices().pClient;
  pBlock->pSettings = static_cast<ICASettings*>(TheSettingsCaches().pCASettings);
  pBlock->pCertificates = static_cast<IFSCertificates*>(TheStoreCertificates());
  pBlock->pCRLs = static_cast<IFSCRLs*>(TheStoreCRLs());
}

// The cast to the interface has to come before the conversion to void*: the receiver can only cast
// back to the exact type that went in, and the address of a base may differ from that of the whole
// object.
void* KeyMediaExtensions() {
  return static_cast<ICAKMExtension*>(TheKMExtension());
}

// The dialog library's key-medium records are the settings' records.
static_assert(sizeof(KeyMediaSelection) == sizeof(OrvelKeyMedia) &&
                  offsetof(KeyMediaSelection, dwDevIndex) == offsetof(OrvelKeyMedia, dwDevIndex) &&
                  offsetof(KeyMediaSelection, szPassword) == offsetof(OrvelKeyMedia, szPassword),
              "the short key-medium record");
// Full() reinterprets one record as the other without copying, so both must agree byte for byte.
// Equal size alone would not catch two swapped fields of the same width, hence the offsets. A
// field added to both records needs its own line here.
static_assert(sizeof(KeyMediaRecord) == sizeof(OrvelKeyMediaFull) &&
                  offsetof(KeyMediaRecord, dwTypeIndex) == offsetof(OrvelKeyMediaFull, dwTypeIndex) &&
                  offsetof(KeyMediaRecord, dwDevIndex) == offsetof(OrvelKeyMediaFull, dwDevIndex) &&
                  offsetof(KeyMediaRecord, pszTypeName) == offsetof(OrvelKeyMediaFull, pszTypeName) &&
                  offsetof(KeyMediaRecord, dwTypeNameSize) == offsetof(OrvelKeyMediaFull, dwTypeNameSize) &&
                  offsetof(KeyMediaRecord, pszDeviceName) == offsetof(OrvelKeyMediaFull, pszDeviceName) &&
                  offsetof(KeyMediaRecord, dwDeviceNameSize) == offsetof(OrvelKeyMediaFull, dwDeviceNameSize) &&
                  offsetof(KeyMediaRecord, pFiles) == offsetof(OrvelKeyMediaFull, pFiles) &&
                  offsetof(KeyMediaRecord, dwFilesSize) == offsetof(OrvelKeyMediaFull, dwFilesSize) &&
                  offsetof(KeyMediaRecord, pszKeyName) == offsetof(OrvelKeyMediaFull, pszKeyName) &&
                  offsetof(KeyMediaRecord, dwKeyNameSize) == offsetof(OrvelKeyMediaFull, dwKeyNameSize),
              "the full key-medium record");

// The cache is read again on every call, so the entries below work with the current settings
// object. It can be null, and each caller tests for that before using it.
ICASettings* Settings() {
  return TheSettingsCaches().pCASettings;
}

// This is a view of the caller's record, not a copy: what the settings write through it lands
// directly in the dialog's memory.
OrvelKeyMedia* Short(KeyMediaSelection* p) {
  return reinterpret_cast<OrvelKeyMedia*>(p);
}

OrvelKeyMediaFull* Full(KeyMediaRecord* p) {
  return reinterpret_cast<OrvelKeyMediaFull*>(p);
}

// Without a settings object the test stops at the first operand, so the answer is FALSE and the
// record stays as the caller left it.
BOOL GetKeyMedia(KeyMediaSelection* p) {
  return Settings() != nullptr && Settings()->GetKeyMediaSettings(Short(p));
}

BOOL GetKeyMediaFiles(KeyMediaSelection* p) {
  return Settings() != nullptr && Settings()->GetKeyMediaFilesSettings(Short(p));
}

// Counterpart of GetKeyMediaFiles. It does nothing once the settings object is gone, so a record
// has to be given back while that object still exists.
void FreeKeyMediaFiles(KeyMediaSelection* p) {
  if (Settings() != nullptr)
    Settings()->FreeKeyMediaFilesSettings(Short(p));
}

BOOL SetKeyMediaFiles(const KeyMediaSelection* p) {
  return Settings() != nullptr && Settings()->SetKeyMediaFilesSettings(reinterpret_cast<const OrvelKeyMedia*>(p));
}

// Nothing in the record is cleared on the way, so the mask a caller sets beforehand reaches the
// settings unchanged.
BOOL GetKeyMediaFull(KeyMediaRecord* p) {
  return Settings() != nullptr && Settings()->GetKeyMediaFullSettings(Full(p));
}

void FreeKeyMediaFull(KeyMediaRecord* p) {
  if (Settings() != nullptr)
    Settings()->FreeKeyMediaFullSettings(Full(p));
}

BOOL SetKeyMediaFull(const KeyMediaRecord* p) {
  return Settings() != nullptr &&
         Settings()->SetKeyMediaFullSettings(reinterpret_cast<const OrvelKeyMediaFull*>(p));
}

// The dialog library keeps the manager for the life of the process.
void* CreatePrivateKeyManager() {
  // Unlike CreateEventsLog, this allocates nothing itself and hands on the shared manager, so a
  // caller must not treat it as its own new object.
  return SharedPrivateKeyManager();
}

// Each call makes a new object and no pointer to it is kept here, so it belongs to the caller.
// When memory runs out the result is null, not an exception.
void* CreateEventsLog() {
  return static_cast<ICAEventsLog*>(new (std::nothrow) CAEventsLog());
}

// The value is not read in these functions; it exists so that the lambda fills the table during
// static initialisation. Only function addresses are stored, and the functions look up their
// objects when called, so no library object has to exist yet.
const bool s_bRegistered = [] {
  GUIServiceObjects& objects = TheGUIServiceObjects();
  objects.FillBlock = FillBlock;
  objects.KeyMediaExtensions = KeyMediaExtensions;
  objects.RefreshFileStoreState = FileStoreRefreshState;
  objects.CreatePrivateKeyManager = CreatePrivateKeyManager;
  objects.CreateEventsLog = CreateEventsLog;
  objects.GetKeyMediaSettings = GetKeyMedia;
  objects.GetKeyMediaFilesSettings = GetKeyMediaFiles;
  objects.FreeKeyMediaFilesSettings = FreeKeyMediaFiles;
  objects.SetKeyMediaFilesSettings = SetKeyMediaFiles;
  objects.GetKeyMediaFullSettings = GetKeyMediaFull;
  objects.FreeKeyMediaFullSettings = FreeKeyMediaFull;
  objects.SetKeyMediaFullSettings = SetKeyMediaFull;
  return true;
}();

} // namespace
