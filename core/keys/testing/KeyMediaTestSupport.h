/*
 * Puts an in-memory key medium behind the library's real key-media code, so that a test can steer
 * it and see what reached it. A device object keeps just which device is open and which named key
 * is selected; contents, passwords, extension switches and the call log live in one shared world
 * that outlasts the objects. A test changes the world, calls the library, then looks at the stored
 * data or the log. The fixture resets the world and sets the settings path before the library
 * starts, registers the type afterwards, and stops the library before removing the settings file.
 */
#ifndef OVSIGN_KEYS_KEYMEDIATESTSUPPORT_H
#define OVSIGN_KEYS_KEYMEDIATESTSUPPORT_H

// The key-media tests' own medium: a device type registered in the registry
// of extra types, keeping its data in memory, with the info flags, the
// password rules and the extensions a test sets. The library runs with its
// real providers, formats adapter and key media; the other outside
// components pretend.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cms/testing/CryptoExportsTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/LibraryState.h"
#include "keys/CAKMExtension.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaStartup.h"
#include "library/Library.h"
#include "ovsign.h"
#include "tokenio/KeyMediaInterface.h"

namespace kmtest {

using Bytes = std::vector<BYTE>;

// What the fake media hold, shared by every object of the type.
struct FakeWorld {
  // Adding KM_INFO_NO_PASSWORD makes Open accept whatever password it is given.
  DWORD dwFlags = KM_INFO_CAN_DELETE | KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_EXTENSIONS;
  std::string password = "medium-pw";
  std::vector<std::string> devices = {"fake-0", "fake-1"};
  // Device name to data kind to bytes; named keys keep their data apart, in their own records.
  std::map<std::string, std::map<DWORD, Bytes>> data;
  // Named keys: name -> label, password and data.
  struct Named {
    std::string label;
    bool bLocked = false;  // its data answers a wrong password
    std::map<DWORD, Bytes> data;
  };
  std::map<std::string, Named> named;
  // While an extension's switch is off, GetInfo answers KM_E_NOT_SUPPORTED for its name; the
  // version beside it is what the extension then reports.
  bool bNamedExtension = false;
  DWORD dwNamedVersion = 7;
  bool bInfoExtension = false;
  DWORD dwInfoVersion = 5;
  DWORD dwAttemptsLeft = 10, dwAttemptsAllowed = 10;
  BOOL bKeysPresent = TRUE;
  bool bSOExtension = false;
  std::string soPassword = "so-pw";
  std::string alias;  // the DeviceInfoExtension's alias, none when empty
  bool bClientsExtension = false;
  DWORD dwClientsVersion = 9;
  std::map<std::string, Bytes> labeled;
  DWORD dwOpenFailure = KM_E_WRONG_PASSWORD;  // what a wrong password gives
  DWORD dwFailDeleteKind = 0;                 // DeleteData of this kind fails
  // WriteData of this kind is logged, then answers KM_E_IO and stores nothing. With the default 0
  // just kind 0 is refused.
  DWORD dwFailWriteKind = 0;
  // The logged calls in order with their main arguments, for example "Open fake-0 medium-pw 0".
  // Reads and device enumeration leave no entry.
  std::vector<std::string> calls;
};

// A static inside an inline function is one object for the whole program, so the device objects
// and the test see the same state.
inline FakeWorld& World() {
  static FakeWorld s_World;
  return s_World;
}

class FakeDevice;

// Works on the selection of the device that owns it. The methods that touch that selection are
// defined below FakeDevice, because they need its complete type.
class FakeNamed final : public INamedKeyExtension {
 public:
  explicit FakeNamed(FakeDevice* p) : m_p(p) {}
  DWORD GetVersion() override { return World().dwNamedVersion; }
  BOOL SelectKey(const char* pszName) override;
  BOOL SetKeyLabel(const char* pszLabel) override;
  BOOL SetKeyPassword(const char* pszPassword) override;
  // Names come in the map's sorted order, not in the order of creation: after selecting "b" and
  // then "a", index 0 gives "a". An index past the end answers 1, which ends the enumeration.
  DWORD EnumKeys(DWORD dwIndex, char* pszName, DWORD) override {
    if (dwIndex >= World().named.size())
      return 1;
    auto it = World().named.begin();
    std::advance(it, dwIndex);
    snprintf(pszName, KM_NAMED_KEY_NAME_SIZE, "%s", it->first.c_str());
    return 0;
  }

 private:
  FakeDevice* m_p;
};

class FakeInfo final : public IDeviceInfoExtension {
 public:
  DWORD GetVersion() override { return World().dwInfoVersion; }
  DWORD GetAlias(const char*, char* pszAlias) override {
    if (World().alias.empty())
      return KM_E_NOT_SUPPORTED;
    snprintf(pszAlias, 257, "%s", World().alias.c_str());
    return 0;
  }
  DWORD GetPasswordAttempts(const char*, DWORD* pdwLeft, DWORD* pdwAllowed) override {
    *pdwLeft = World().dwAttemptsLeft;
    *pdwAllowed = World().dwAttemptsAllowed;
    return 0;
  }
  DWORD GetKeysPresent(const char*, BOOL* pbPresent, DWORD) override {
    *pbPresent = World().bKeysPresent;
    return 0;
  }
};

class FakeSO final : public ISOExtension {
 public:
  DWORD GetVersion() override { return 1; }
  // With the right SO password, replaces the one password that Open checks, so the change holds
  // for all the fake devices. A wrong one leaves it as it was, but the call is logged either way.
  BOOL SetUserPassword(const char* pszDevice, const char* pszUser, const char* pszSO) override {
    World().calls.push_back(std::string("SetUserPassword ") + pszDevice);
    if (World().soPassword != pszSO)
      return FALSE;
    World().password = pszUser;
    return TRUE;
  }
};

// Clients the fake device keeps: the calls are recorded, labeled data is
// kept by label.
class FakeClients final : public IClientsExtension {
 public:
  DWORD GetVersion() override { return World().dwClientsVersion; }
  // There is a single client, at index 0. The log tells whether the caller passed a buffer for the
  // third text, and the outputs handled here may be null.
  DWORD EnumClients(DWORD dwIndex, char* pszFirst, char*, DWORD* pdwKind, char* pszThird, DWORD) override {
    World().calls.push_back(std::string("EnumClients") + (pszThird == nullptr ? " no text" : " text"));
    if (dwIndex > 0)
      return 1;
    if (pszFirst != nullptr)
      snprintf(pszFirst, 64, "%s", "first");
    if (pdwKind != nullptr)
      *pdwKind = 2;
    return 0;
  }
  BOOL AddClient(const char* pszFirst, const char*, DWORD, const char*, DWORD) override {
    World().calls.push_back(std::string("AddClient ") + pszFirst);
    return TRUE;
  }
  BOOL ChangeClient(const char* pszName, const char*, const char*, DWORD, const char*, DWORD) override {
    World().calls.push_back(std::string("ChangeClient ") + pszName);
    return TRUE;
  }
  // Answers FALSE, unlike AddClient and ChangeClient, so that a caller meets a refusal as well.
  BOOL RemoveClient(const char* pszName) override {
    World().calls.push_back(std::string("RemoveClient ") + pszName);
    return FALSE;
  }
  // A null buffer asks for the length alone. The incoming length is not compared with the data, so
  // a buffer must already have room for the whole record.
  BOOL ReadLabeledData(const char* pszLabel, BYTE* pBuffer, DWORD* pdwLength) override {
    auto it = World().labeled.find(pszLabel);
    if (it == World().labeled.end())
      return FALSE;
    if (pBuffer != nullptr)
      memcpy(pBuffer, it->second.data(), it->second.size());
    *pdwLength = static_cast<DWORD>(it->second.size());
    return TRUE;
  }
  BOOL WriteLabeledData(const char* pszLabel, const BYTE* pData, DWORD dwLength) override {
    World().labeled[pszLabel] = Bytes(pData, pData + dwLength);
    return TRUE;
  }
  BOOL RemoveLabeledData(const char* pszLabel) override { return World().labeled.erase(pszLabel) != 0; }
};

class FakeDevice final : public IKMDeviceType {
 public:
  // The object deletes itself, so it must come from new, as in MakeFakeDevice, and must not be
  // used afterwards. The log entry survives because it is in the world.
  void Release() override {
    World().calls.push_back("Release");
    delete this;
  }
  DWORD EnumDevices(DWORD dwIndex, char* pszName, DWORD) override {
    if (dwIndex >= World().devices.size())
      return 1;
    snprintf(pszName, 257, "%s", World().devices[dwIndex].c_str());
    return 0;
  }
  // A null extension name asks for the flags and version; otherwise the named extension is handed
  // out. The extensions are members of this object, so their pointers end with Release.
  DWORD GetInfo(const char* pszExtension, KMDeviceInfo* pInfo, void** ppExtension) override {
    if (pszExtension == nullptr) {
      pInfo->dwFlags = World().dwFlags;
      pInfo->dwVersion = KM_INFO_VERSION;
      return 0;
    }
    if (ppExtension == nullptr)
      return KM_E_BAD_PARAMETER;
    std::string name = pszExtension;
    // The cast to the interface comes before the conversion to void*, so that the caller can cast
    // the pointer back to that same interface.
    if (name == kKMNamedKeyExtension && World().bNamedExtension)
      *ppExtension = static_cast<INamedKeyExtension*>(&m_Named);
    else if (name == kKMDeviceInfoExtension && World().bInfoExtension)
      *ppExtension = static_cast<IDeviceInfoExtension*>(&m_Info);
    else if (name == kKMSOExtension && World().bSOExtension)
      *ppExtension = static_cast<ISOExtension*>(&m_SO);
    else if (name == kKMClientsExtension && World().bClientsExtension)
      *ppExtension = static_cast<IClientsExtension*>(&m_Clients);
    else
      return KM_E_NOT_SUPPORTED;
    return 0;
  }
  // A failed open leaves the earlier open device as it was, since m_Open is set after the checks.
  // The log entry comes first, so refused attempts are seen too.
  DWORD Open(const char* pszDevice, const char* pszPassword, DWORD dwFlags) override {
    World().calls.push_back(std::string("Open ") + pszDevice + " " + pszPassword + " " + std::to_string(dwFlags));
    if (!Known(pszDevice))
      return KM_E_NO_DEVICE;
    // The named form "##name##password" names a key and its password.
    std::string given = pszPassword;
    // From "##k1##pw" the second "##" is found at 4 and the text from 6, "pw", is compared. The
    // name is dropped here; a key is selected through the named-key extension.
    if (given.rfind("##", 0) == 0 && given.find("##", 2) != std::string::npos)
      given = given.substr(given.find("##", 2) + 2);
    if (World().password != given && (World().dwFlags & KM_INFO_NO_PASSWORD) == 0)
      return World().dwOpenFailure;
    m_Open = pszDevice;
    // Clears the device's own data; the records of named keys stay.
    if (dwFlags & KM_OPEN_CLEAN)
      World().data[m_Open].clear();
    return 0;
  }
  // Also drops the selected key, so that the next open starts on the device's own data. A null
  // name is accepted and logged as "(null)".
  DWORD Close(const char* pszDevice, DWORD) override {
    World().calls.push_back(std::string("Close ") + (pszDevice != nullptr ? pszDevice : "(null)"));
    m_Open.clear();
    m_Selected.clear();
    return 0;
  }
  DWORD ChangePassword(const char* pszDevice, const char* pszNew) override {
    World().calls.push_back(std::string("ChangePassword ") + pszDevice);
    if (m_Open.empty())
      return KM_E_NOT_OPEN;
    World().password = pszNew;
    return 0;
  }
  DWORD Clean(const char* pszDevice, DWORD) override {
    World().calls.push_back(std::string("Clean ") + pszDevice);
    if (m_Open.empty())
      return KM_E_NOT_OPEN;
    // With a named key selected, this empties that key's data and not the device's.
    Store().clear();
    return 0;
  }
  DWORD ReadData(const char* pszDevice, DWORD dwKind, BYTE* pBuffer, DWORD* pdwSize, DWORD) override {
    if (!Known(pszDevice))
      return KM_E_NO_DEVICE;
    // Key information can be read without opening the device; other kinds need this very device
    // open.
    if (dwKind != KM_KIND_KEY_INFO && m_Open != pszDevice)
      return KM_E_NOT_OPEN;
    if (!m_Selected.empty() && World().named[m_Selected].bLocked)
      return KM_E_WRONG_PASSWORD;
    // On a closed device the key information comes from the record of the device named in the
    // call, because Store would look under an empty name.
    auto& store = dwKind == KM_KIND_KEY_INFO && m_Open.empty() ? World().data[pszDevice] : Store();
    auto it = store.find(dwKind);
    if (it == store.end())
      return KM_E_NO_DATA;
    // Size query: for a 20-byte record the caller gets 20 and no data.
    if (pBuffer == nullptr) {
      *pdwSize = static_cast<DWORD>(it->second.size());
      return 0;
    }
    // A 10-byte buffer for a 20-byte record gets the needed size, 20, and nothing is copied.
    if (*pdwSize < it->second.size()) {
      *pdwSize = static_cast<DWORD>(it->second.size());
      return KM_E_BUFFER_TOO_SMALL;
    }
    memcpy(pBuffer, it->second.data(), it->second.size());
    *pdwSize = static_cast<DWORD>(it->second.size());
    return 0;
  }
  DWORD WriteData(const char* pszDevice, DWORD dwKind, const BYTE* pData, DWORD dwLength, DWORD dwMode) override {
    World().calls.push_back("WriteData " + std::to_string(dwKind) + " mode " + std::to_string(dwMode));
    if (m_Open != pszDevice)
      return KM_E_NOT_OPEN;
    if (dwKind == World().dwFailWriteKind)
      return KM_E_IO;
    // Replaces the whole record of the kind; the mode is logged but does not change what is
    // stored.
    Store()[dwKind] = Bytes(pData, pData + dwLength);
    return 0;
  }
  DWORD DeleteData(const char* pszDevice, DWORD dwKind, DWORD) override {
    World().calls.push_back("DeleteData " + std::to_string(dwKind));
    if (m_Open != pszDevice)
      return KM_E_NOT_OPEN;
    if (dwKind == World().dwFailDeleteKind)
      return KM_E_IO;
    // Deleting a kind that is not there answers KM_E_NO_DATA rather than success.
    return Store().erase(dwKind) != 0 ? DWORD(0) : DWORD(KM_E_NO_DATA);
  }

  // Name of the selected key, empty for the device's own data; public because FakeNamed sets it.
  std::string m_Selected;

 private:
  bool Known(const char* pszDevice) const {
    for (const std::string& d : World().devices)
      if (pszDevice != nullptr && d == pszDevice)
        return true;
    return false;
  }
  // Where reads, writes, deletes and Clean go: the selected key's data if there is a selection,
  // else the open device's. Indexing creates a missing record, so the reference is always valid.
  std::map<DWORD, Bytes>& Store() {
    if (!m_Selected.empty())
      return World().named[m_Selected].data;
    return World().data[m_Open];
  }

  std::string m_Open;
  FakeNamed m_Named{this};
  FakeInfo m_Info;
  FakeSO m_SO;
  FakeClients m_Clients;
};

inline BOOL FakeNamed::SelectKey(const char* pszName) {
  World().calls.push_back(std::string("SelectKey ") + pszName);
  m_p->m_Selected = pszName;
  // Indexing creates the record, so selecting an unknown name makes a new empty key. An empty name
  // goes back to the device's data and answers FALSE.
  World().named[pszName];
  return *pszName != '\0';
}

inline BOOL FakeNamed::SetKeyLabel(const char* pszLabel) {
  World().calls.push_back(std::string("SetKeyLabel ") + pszLabel);
  World().named[m_p->m_Selected].label = pszLabel;
  return TRUE;
}

// Just logged: Open goes on checking the world's password, and bLocked alone makes a key's data
// answer a wrong password.
inline BOOL FakeNamed::SetKeyPassword(const char* pszPassword) {
  World().calls.push_back(std::string("SetKeyPassword ") + pszPassword);
  return TRUE;
}

// The factory registered with the library. Objects it makes share the world, so data written
// through one is found through the next.
inline IKMDeviceType* MakeFakeDevice(const char*) {
  return new FakeDevice();
}

// The type index of the fake type once registered (first in the registry).
const DWORD kFakeType = 0x4000000000000000UL;

// The library's components with the real providers, formats adapter and
// key media, the other outside components pretending.
inline LibraryComponents KeyMediaComponents() {
  // Everything outside pretends first, then the key-media pair is put back; start and finish must
  // come from the same set.
  LibraryComponents c = cryptotest::WithOutsideComponentsPretending(TheDefaultComponents());
  c.KeyMediaInitialize = TheDefaultComponents().KeyMediaInitialize;
  c.KeyMediaFinalize = TheDefaultComponents().KeyMediaFinalize;
  return c;
}

// The library started over those components, UI mode off, for a scope.
class RealLibrary {
 public:
  // The components and the UI mode must be set before OVInitialize, which starts the library over
  // them. The result is kept for the test to check, as a constructor cannot return it.
  RealLibrary() {
    TheComponents() = KeyMediaComponents();
    TheLibraryState().SetUIMode(0);
    m_dwStarted = OVInitialize();
  }
  ~RealLibrary() {
    // Finalizing comes first, while the components the library was started with are still in
    // place.
    OVFinalize();
    TheComponents() = TheDefaultComponents();
    TheLibraryState().SetUIMode(1);
  }
  RealLibrary(const RealLibrary&) = delete;
  RealLibrary& operator=(const RealLibrary&) = delete;
  DWORD Started() const { return m_dwStarted; }

 private:
  DWORD m_dwStarted;
};

// The data operations of one kind on a medium, over byte vectors.
inline DWORD WriteKind(DWORD dwType, DWORD dwDevice, const char* pszPassword, DWORD dwKind, const Bytes& data) {
  const Blob blob = {static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
  return WriteKeyToDevice(dwType, dwDevice, pszPassword, dwKind, nullptr, &blob, 0, nullptr, nullptr);
}

// On success copies the data out and frees the library's blob through the formats object; on
// failure *pData is left as it was.
inline DWORD ReadKind(DWORD dwType, DWORD dwDevice, const char* pszPassword, DWORD dwKind, Bytes* pData) {
  Blob blob = {0, nullptr};
  DWORD r = ReadKeyFromDevice(dwType, dwDevice, pszPassword, dwKind, nullptr, &blob, nullptr, nullptr);
  if (r == 0) {
    pData->assign(blob.data, blob.data + blob.length);
    ThePKIFormats()->FreeBlob(&blob);
  }
  return r;
}

inline uint32_t KindExists(DWORD dwType, DWORD dwDevice, const char* pszPassword, DWORD dwKind) {
  // Starts at 7, neither 0 nor 1, so a call that leaves the answer unwritten shows up in the
  // test's comparison.
  uint32_t b = 7;
  EXPECT_EQ(IsKeyOnDevice(dwType, dwDevice, pszPassword, dwKind, nullptr, &b, nullptr, nullptr), 0u);
  return b;
}

// The library over KeyMediaComponents with settings in a temporary file and
// the fake type registered.
class KeyMediaLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops what an earlier test in the same process left in the world.
    World() = FakeWorld();
    // The process id keeps test programs running at the same time from sharing a settings file.
    m_Settings = ::testing::TempDir() + "keys_settings_" + std::to_string(GetCurrentProcessId());
    RegSetRegFilePath(m_Settings.c_str());
    m_pLibrary.reset(new RealLibrary());
    ASSERT_EQ(m_pLibrary->Started(), 0u);
    ASSERT_NE(TheKMExtension(), nullptr);
    ASSERT_EQ(TheKMExtension()->AddKeyMediaType("Fake medium", MakeFakeDevice), 1);
  }
  void TearDown() override {
    // The library stops while its settings path still holds; only then is the path reset and the
    // file removed.
    m_pLibrary.reset();
    RegSetRegFilePath(nullptr);
    remove(m_Settings.c_str());
  }

 private:
  std::string m_Settings;
  std::unique_ptr<RealLibrary> m_pLibrary;
};

} // namespace kmtest

#endif
