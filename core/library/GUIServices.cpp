// What the dialog library is given of the library's objects: the frame's
// dialog binding reaches them through these entries.

#include <new>

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/GUILibrary.h"
#include "settings/CASettings.h"
#include "settings/EventsLogStartup.h"
#include "settings/SettingsStartup.h"

namespace {

// TODO: the key-media library object, the connectors, the LDAP client, the
// certificate and CRL stores, the key-media extensions and the private-key
// manager, as their subsystems come.
void FillBlock(GUIParameterBlock* pBlock) {
  pBlock->pFormats = static_cast<ISPKIFormats*>(ThePKIFormats());
  pBlock->pSettings = static_cast<ICASettings*>(TheSettingsCaches().pCASettings);
}

void* CreateEventsLog() {
  return static_cast<ICAEventsLog*>(new (std::nothrow) CAEventsLog());
}

const bool s_bRegistered = [] {
  GUIServiceObjects& objects = TheGUIServiceObjects();
  objects.FillBlock = FillBlock;
  objects.CreateEventsLog = CreateEventsLog;
  return true;
}();

} // namespace
