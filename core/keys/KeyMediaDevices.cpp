/*
 * Runs operations on key-media devices and key files: opening a device, reading, writing and
 * deleting the objects it stores, and changing the passwords around them. Most device operations
 * go through OpenForOperation, which fills a NamedKey, finds and opens the device in a
 * DeviceSession and selects the key, after which the operation works on the session's device and
 * name. Password changes for stored containers and for key files both meet in
 * ReprotectKeyContainer, which turns one container blob into another under the target password.
 * OpenKeyMediaDevice stands apart: it can leave the device open for the caller, and it then
 * records it in the password cache, where ReadDeviceObject later looks up the name. The built-in
 * pass phrase is state shared by the whole process and is read and set under its own lock.
 */
#include "keys/KeyMediaDevices.h"

#include <stdio.h>
#include <string.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "SecureBuffer.h"
#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "keys/DeviceSession.h"
#include "keys/KeyLayer.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/KeyMediaStartup.h"
#include "keys/KeyMediaTypes.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"
#include "providers/ProviderStartup.h"

namespace {

// The built-in pass phrase in force for the process.
struct PassPhrase {
  std::mutex lock;
  char sz[KM_PASSWORD_SIZE] = "";
};

// The object is allocated once and never deleted, so code that runs while the process shuts down
// can still lock it. The language makes the first call thread-safe.
PassPhrase& ThePassPhrase() {
  static PassPhrase* s_p = new PassPhrase();
  return *s_p;
}

// A password text for the device operations: never null.
const char* Text(const char* psz) {
  return psz != nullptr ? psz : "";
}

// A formats blob that is freed (and wiped) when it goes.
class FormatsBlob {
 public:
  FormatsBlob() = default;
  ~FormatsBlob() { FreeFormatsBlob(&m_Blob); }
  FormatsBlob(const FormatsBlob&) = delete;
  FormatsBlob& operator=(const FormatsBlob&) = delete;
  Blob* get() { return &m_Blob; }
  // Passes ownership of the bytes to the caller. The member is emptied, so the destructor no
  // longer frees them.
  Blob Detach() {
    Blob b = m_Blob;
    m_Blob = {0, nullptr};
    return b;
  }

 private:
  Blob m_Blob = {0, nullptr};
};

// A key object of the formats library, released when it goes.
class KeyHolder {
 public:
  KeyHolder() = default;
  ~KeyHolder() { Reset(); }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  // Releases a key held from an earlier call before handing out the address, so one holder can
  // serve several opening attempts in a row, as in ReprotectKeyContainer.
  IPKIPrivateKey** out() {
    Reset();
    return &m_p;
  }
  IPKIPrivateKey* get() const { return m_p; }
  void Reset() {
    if (m_p != nullptr)
      m_p->Release();
    // Cleared after the release so that a later Reset, or the destructor, does not release the
    // same object twice.
    m_p = nullptr;
  }

 private:
  IPKIPrivateKey* m_p = nullptr;
};

// Opens a device of a pair for one operation as OpenKeyMediaDevice does:
// find, open (unless handed in), select the named key of the arguments or
// of the password.
DWORD OpenForOperation(DeviceSession& session, DWORD dwTypeIndex, DWORD dwDevIndex, IKMDeviceType* pOpenDevice,
                       const char* pszPassword, const char* pszNamedKey, const char* pszLabel, bool bOpen,
                       NamedKey* pKey) {
  *pKey = MakeNamedKey(pszPassword, pszNamedKey, pszLabel);
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  DWORD r = session.Find(dwTypeIndex, dwDevIndex, pOpenDevice);
  if (r != 0)
    return r;
  // Without opening, the named key is neither checked nor selected and the password is not
  // presented. ReadKeyFromDevice uses this for the key-information record.
  if (!bOpen)
    return 0;
  // The named key is checked before the password goes to the device, so a key refused here never
  // causes an opening.
  if ((r = session.CheckNamedKey(*pKey)) != 0 || (r = session.Open(Text(pszPassword), 0)) != 0)
    return r;
  return session.Select(*pKey);
}

// The result of a failed read of a named key's data: 36 or 18 for a wrong
// password by "ReturnNamedKeyError", else 19.
DWORD NamedReadFailure(DWORD dwDeviceResult) {
  if (dwDeviceResult == KM_E_WRONG_PASSWORD)
    return GetReturnNamedKeyError() ? OV_ERROR_AUTHENTICATION_DATA : OV_ERROR_KEY_MEDIA_ACCESS;
  return OV_ERROR_READ_PRIVATE_KEY;
}

// The caller's copy of a binding made here (it holds no parameters
// object: it was made without a key).
void CopyBinding(const AlgorithmParametersBinding& binding, AlgorithmParametersBinding* pOut) {
  // Callers that do not want the binding pass null; the provider has been set up all the same.
  if (pOut == nullptr)
    return;
  pOut->initialised = binding.initialised;
  pOut->provider = binding.provider;
  pOut->allowDefault = binding.allowDefault;
  pOut->useOwnSet = binding.useOwnSet;
  pOut->kind = binding.kind;
  pOut->set = binding.set;
  pOut->bInternational = binding.bInternational;
}

// The national provider's binding to a device's algorithm interface and
// random source.
DWORD BindDeviceToCSP(const KMDeviceInfo& info, IPKIPrivateKey* pKey, AlgorithmParametersBinding* pOut) {
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 0);
  if (!binding.initialised)
    return OV_ERROR_CRYPTO;
  const bool bOwnSet = binding.set.pRandomSource != nullptr || binding.set.pKeyDevice != nullptr ||
                       binding.set.hGenerator != nullptr;
  // A binding that came with its own generator, key device or random source takes the device's
  // interfaces into that set. Otherwise the interfaces are set on the provider itself, in the
  // branch below.
  if (bOwnSet) {
    // Both pointers are replaced even when the device offers null, so nothing of the earlier set
    // is mixed with this device.
    binding.set.pKeyDevice = info.pKeyDevice;
    binding.set.pRandomSource = info.pRandomSource;
    if (info.pRandomSource != nullptr && pCSP->StoreRandomSource(info.pRandomSource) != 0)
      return OV_ERROR_CRYPTO;
  } else {
    // The facade answers with its flags: the device's bit tells it kept one.
    if ((info.dwFlags & KM_INFO_PROTECTED) != 0 &&
        ((pCSP->SetKeyDevice(info.pKeyDevice) & CSP_FLAG_KEY_DEVICE) != 0) != (info.pKeyDevice != nullptr))
      return OV_ERROR_CRYPTO;
    // A device without a random source leaves the provider's present one in place.
    if (info.pRandomSource != nullptr && pCSP->SetRandomSource(info.pRandomSource) != 0)
      return OV_ERROR_CRYPTO;
  }
  // The binding is applied to the key only after the provider has accepted the device's
  // interfaces, since it carries the set changed above.
  if (pKey != nullptr && binding.ApplyToObject(reinterpret_cast<IPKIParameterObject*>(pKey)) != 1)
    return OV_ERROR_CRYPTO;
  // The caller's structure is written last, so every failure above leaves it untouched.
  CopyBinding(binding, pOut);
  return 0;
}

// The international provider's binding to the device's interface.
DWORD BindDeviceToCSPI(const KMDeviceInfo& info, void* pInterface, IPKIPrivateKey* pKey,
                       AlgorithmParametersBinding* pOut) {
  CSPI* pCSPI = ProviderFacades::International();
  if (pCSPI == nullptr)
    return OV_ERROR_CRYPTO;
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSPI(&binding, pCSPI, nullptr, 1, 0);
  if (!binding.initialised)
    return OV_ERROR_CRYPTO;
  // The interface pointer comes from the device's interface extension, as asked for by
  // OpenKeyMediaDevice; the cast relies on it having been requested as the international one.
  pCSPI->SetKeyDevice(static_cast<IKeyDeviceI*>(pInterface));
  if (info.pRandomSource != nullptr && pCSPI->SetRandomSource(info.pRandomSource) != 0)
    return OV_ERROR_CRYPTO;
  (void)pKey;
  CopyBinding(binding, pOut);
  return 0;
}

// The file's bytes, read whole; 18 when it cannot be opened or sized, 19 on
// a read error.
DWORD ReadKeyFile(const char* pszPath, ov::SecureBytes* pData) {
  HANDLE h = CreateFile(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return OV_ERROR_KEY_MEDIA_ACCESS;
  DWORD dwHigh = 0;
  const DWORD dwSize = GetFileSize(h, &dwHigh);
  // The high half must be zero, so a file of 4 GiB or more is refused rather than read by the low
  // half of its size. For example, 4 GiB + 10 bytes would give dwHigh 1 and dwSize 10.
  if (dwSize == INVALID_FILE_SIZE || dwHigh != 0 || dwSize > 0xFFFFFFFFUL) {
    CloseHandle(h);
    return OV_ERROR_KEY_MEDIA_ACCESS;
  }
  pData->Reset(dwSize);
  DWORD dwRead = 0;
  // An empty file skips the read and succeeds with no bytes, because dwRead and dwSize are then
  // both 0.
  const BOOL ok = dwSize == 0 || ReadFile(h, pData->data(), dwSize, &dwRead, nullptr);
  CloseHandle(h);
  // A short read, as when the file shrinks after it was sized, counts as a read error, so a cut
  // container is never passed on.
  if (!ok || dwRead != dwSize)
    return OV_ERROR_READ_PRIVATE_KEY;
  return 0;
}

// A key file's new contents written beside it (same mode, on the disk),
// waiting to take its place.
struct PreparedKeyFile {
  std::string path;
  // Name of the file waiting beside the target; empty when there is none, which is what Discard
  // tests.
  std::string temporary;
  // The contents before the change, kept in memory so that a file already replaced can be written
  // back.
  ov::SecureBytes original;

  // Writes the bytes to a new file, flushes it, gives it the target's mode and leaves its name in
  // temporary. The target is not touched; the caller renames. It can be called again for the same
  // path, since an earlier temporary is discarded first.
  DWORD Prepare(const BYTE* pData, size_t cb) {
    Discard();
    struct stat st = {};
    // Only the permission bits are kept: a regular file's st_mode 0100640 masked with 07777 gives
    // 0640. When the target cannot be examined, the owner alone gets read and write.
    const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (S_IRUSR | S_IWUSR);
    // The temporary lies in the target's own directory, hence normally on the same file system,
    // which rename needs to replace the target in one step. mkstemp writes the chosen name over
    // the six X characters.
    std::string name = path + ".XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
      return OV_ERROR_WRITE_PRIVATE_KEY;
    temporary = name;
    // The data is flushed before any rename can take place, so a crash cannot leave the target's
    // name on a file whose contents never reached the disk. The mode must be set explicitly
    // because mkstemp creates the file for its owner only.
    bool ok = WriteWhole(fd, pData, cb) && fsync(fd) == 0 && fchmod(fd, mode) == 0;
    // close stands first in the condition so that the descriptor is closed even after a failed
    // step. Its own failure counts too, since a write error may be reported only there.
    ok = close(fd) == 0 && ok;
    if (!ok) {
      Discard();
      return OV_ERROR_WRITE_PRIVATE_KEY;
    }
    return 0;
  }
  void Discard() {
    if (!temporary.empty())
      unlink(temporary.c_str());
    // Clearing the name makes a second call harmless.
    temporary.clear();
  }
};

} // namespace

DWORD GetKeyContainerProtection(DWORD dwInfoFlags) {
  // The order decides when both flags are set: 0x102 gives the user-password kind, 0x100 alone the
  // protected-device kind, and neither flag the plain device kind.
  if (dwInfoFlags & KM_INFO_NO_PASSWORD)
    return KM_PROTECTION_USER_PASSWORD;
  if (dwInfoFlags & KM_INFO_PROTECTED)
    return KM_PROTECTION_PROTECTED_DEVICE;
  return KM_PROTECTION_DEVICE;
}

bool GetKeyContainerPassPhrase(char* pszPassPhrase, size_t cbPassPhrase) {
  PassPhrase& p = ThePassPhrase();
  std::lock_guard<std::mutex> hold(p.lock);
  const size_t n = strlen(p.sz);
  // The terminator must fit as well: an 8-byte buffer takes a phrase of at most 7 characters. A
  // phrase that does not fit is refused whole rather than cut, and the buffer is left as it was.
  if (n == 0 || pszPassPhrase == nullptr || n >= cbPassPhrase)
    return false;
  memcpy(pszPassPhrase, p.sz, n + 1);
  return true;
}

void SetKeyContainerPassPhrase(const char* pszPassPhrase) {
  PassPhrase& p = ThePassPhrase();
  std::lock_guard<std::mutex> hold(p.lock);
  // The whole field is wiped before the copy, so a shorter phrase leaves no tail of the longer one
  // before it.
  ov::SecureWipe(p.sz, sizeof(p.sz));
  if (pszPassPhrase != nullptr)
    strncpy(p.sz, pszPassPhrase, sizeof(p.sz) - 1);
}

DWORD GetDeviceExtension(IKMDeviceType* pDevice, const char* pszExtension, void** ppInterface) {
  if (pDevice == nullptr)
    return OV_ERROR_KEY_MEDIA;
  if (pszExtension == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  KMDeviceInfo info = {};
  // A null extension name asks for the device's general information. Its flags tell whether
  // extensions may be asked for at all, and only then is the named one requested.
  if (pDevice->GetInfo(nullptr, &info, nullptr) != 0)
    return OV_ERROR_KEY_MEDIA;
  if ((info.dwFlags & KM_INFO_EXTENSIONS) == 0)
    return OV_ERROR_NOT_SUPPORTED;
  void* pInterface = nullptr;
  KMDeviceInfo unused = {};
  if (pDevice->GetInfo(pszExtension, &unused, &pInterface) != 0)
    return OV_ERROR_NOT_SUPPORTED;
  if (pInterface == nullptr)
    return OV_ERROR_KEY_MEDIA;
  // The caller may pass null just to learn whether the extension is there, as OpenKeyMediaDevice
  // does. On failure the caller's pointer is not written.
  if (ppInterface != nullptr)
    *ppInterface = pInterface;
  return 0;
}

DWORD ParseNamedKeyString(const char* pszText, uint32_t* pbNamed, char** ppszName, char** ppszLabel) {
  if (pbNamed != nullptr)
    *pbNamed = 0;
  if (ppszName != nullptr)
    *ppszName = nullptr;
  if (ppszLabel != nullptr)
    *ppszLabel = nullptr;
  const NamedKey key = MakeNamedKey(pszText, nullptr, nullptr);
  // A plain password is not an error: the answer is 0 with *pbNamed 0 and null strings, so callers
  // must look at the flag and not only at the result.
  if (!key.bNamed)
    return 0;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_MEMORY;
  auto copy = [&](const std::string& s) -> char* {
    // One byte more than the text for the terminator: a name of 4 characters takes 5 bytes. An
    // empty label still gets an allocated string of 1 byte.
    auto* p = static_cast<char*>(pFormats->AllocMemory(s.size() + 1));
    if (p != nullptr)
      memcpy(p, s.c_str(), s.size() + 1);
    return p;
  };
  // Both copies are made before any output is set, so a failed allocation leaves the caller with
  // the nulls from the start and nothing to free.
  char* pszName = copy(key.name);
  char* pszLabel = copy(key.label);
  if (pszName == nullptr || pszLabel == nullptr) {
    pFormats->FreeMemory(pszName);
    pFormats->FreeMemory(pszLabel);
    return OV_ERROR_MEMORY;
  }
  // From here the call succeeds. Each copy goes to the caller who asked for it, or is freed at
  // once when its output pointer is null.
  if (pbNamed != nullptr)
    *pbNamed = 1;
  if (ppszName != nullptr)
    *ppszName = pszName;
  else
    pFormats->FreeMemory(pszName);
  if (ppszLabel != nullptr)
    *ppszLabel = pszLabel;
  else
    pFormats->FreeMemory(pszLabel);
  return 0;
}

DWORD SelectNamedKey(IKMDeviceType* pDevice, const char* pszName, const char* pszLabel) {
  void* pInterface = nullptr;
  DWORD r = GetDeviceExtension(pDevice, kKMNamedKeyExtension, &pInterface);
  if (r != 0)
    return r;
  auto* pNamed = static_cast<INamedKeyExtension*>(pInterface);
  // The key is selected first and the label set afterwards; a refused selection skips the label.
  // Null texts are passed as empty strings.
  if (!pNamed->SelectKey(Text(pszName)) || !pNamed->SetKeyLabel(Text(pszLabel)))
    return OV_ERROR_KEY_MEDIA;
  return 0;
}

DWORD SetNamedKeyPassword(IKMDeviceType* pDevice, const char* pszName, const char* pszLabel,
                          const char* pszPassword) {
  void* pInterface = nullptr;
  DWORD r = GetDeviceExtension(pDevice, kKMNamedKeyExtension, &pInterface);
  if (r != 0)
    return r;
  auto* pNamed = static_cast<INamedKeyExtension*>(pInterface);
  if (pNamed->GetVersion() < 6)
    return OV_ERROR_NOT_SUPPORTED;
  // Without both name and label, the key already selected on the device is the one changed;
  // ChangeKeyContainerPasswordOnDevice relies on this after opening. A failed selection answers 17
  // whatever its own code was.
  if (pszName != nullptr && pszLabel != nullptr && (r = SelectNamedKey(pDevice, pszName, pszLabel)) != 0)
    return OV_ERROR_KEY_MEDIA;
  return pNamed->SetKeyPassword(Text(pszPassword)) ? 0 : OV_ERROR_KEY_MEDIA;
}

// Works in a fixed order: find, check the named key, open, select, clean, record in the cache,
// bind the providers, hand over. The device leaves the session only in the last step, so an
// earlier failure never gives the caller a device.
DWORD OpenKeyMediaDevice(DWORD dwKind, DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword,
                         uint32_t* pbProtected, BOOL bBind, IKMDeviceType** ppDevice, IPKIPrivateKey* pKey,
                         BOOL bClean, AlgorithmParametersBinding* pCSPBinding, const char* pszNamedKey,
                         const char* pszLabel, uint32_t* pbImplements, AlgorithmParametersBinding* pCSPIBinding) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  if (pbProtected == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  DeviceSession session;
  IKMDeviceType* pHandedIn = ppDevice != nullptr ? *ppDevice : nullptr;
  // With a device handed in, the caller's device index is not used; the session is told to work on
  // the open device instead.
  DWORD r = pHandedIn != nullptr ? session.Find(dwTypeIndex, KM_OPEN_DEVICE_INDEX, pHandedIn)
                                 : session.Find(dwTypeIndex, dwDevIndex, nullptr);
  if (r != 0)
    return r;
  *pbProtected = (session.Flags() & KM_INFO_PROTECTED) != 0 ? 1 : 0;
  const NamedKey key = MakeNamedKey(pszPassword, pszNamedKey, pszLabel);
  if ((r = session.CheckNamedKey(key)) != 0)
    return r;
  if (pHandedIn == nullptr) {
    DWORD dwFlags = 0;
    // Cleaning while opening is left to unnamed keys, because a named key is selected only after
    // the device is open.
    if (bClean && (session.Flags() & KM_INFO_CLEAN_WHILE_OPEN) != 0 && !key.bNamed)
      dwFlags |= KM_OPEN_CLEAN;
    if ((r = session.Open(Text(pszPassword), dwFlags)) != 0)
      return r;
  }
  if (key.bNamed) {
    if ((r = session.Select(key)) != 0)
      return r;
  } else if (session.OpenedHere() && GetDeviceExtension(session.Device(), kKMNamedKeyExtension, nullptr) == 0) {
    // Devices with named keys settle on their default key at the first
    // read; the answer itself does not matter.
    DWORD dwSize = 0;
    QueryDataSize(session.Device(), session.DeviceName(), dwKind, 1, &dwSize);
  }
  // Covers the cases where opening did not clean: a named key, a device without cleaning while
  // open, or a device handed in. For an unnamed key on a device opened here with that flag,
  // KM_OPEN_CLEAN has done the work and this is skipped, so the medium is cleaned once.
  if (bClean && (key.bNamed || (session.Flags() & KM_INFO_CLEAN_WHILE_OPEN) == 0 || pHandedIn != nullptr)) {
    if (session.Device()->Clean(session.DeviceName(), 0) != 0)
      return OV_ERROR_CLEAN_KEY_MEDIA;
  }
  bool bCached = false;
  // Only a device that will stay open with the caller is recorded. A handed-in device is not
  // recorded again, and a device opened just for a check is not recorded.
  if (ppDevice != nullptr && pHandedIn == nullptr) {
    r = AddCachedKeyMediaPassword(session.Device(), session.TypeName(), session.DeviceName(),
                                  key.bParsed ? key.name.c_str() : nullptr, nullptr);
    if (r != 0)
      return r;
    bCached = true;
  }
  // Used for failures after the recording: it takes the record out again, so the cache does not
  // keep a device the caller never received.
  auto fail = [&](DWORD dwResult) {
    if (bCached)
      RemoveCachedKeyMediaPassword(session.Device());
    return dwResult;
  };
  // Flags and interface pointers for the binding come from the session's own copy of the device
  // information, not from a new query.
  const KMDeviceInfo& info = session.Info();
  if (bBind && (info.dwFlags & (KM_INFO_PROTECTED | KM_INFO_RANDOM_SOURCE)) != 0) {
    if ((r = BindDeviceToCSP(info, pKey, pCSPBinding)) != 0)
      return fail(r);
  }
  // Asking for the international interface is separate from binding to it: *pbImplements reports
  // its presence even when bBind is off. Without pbImplements the international provider is not
  // bound at all.
  if (pbImplements != nullptr) {
    *pbImplements = 0;
    void* pExtension = nullptr;
    void* pInterface = nullptr;
    if (GetDeviceExtension(session.Device(), kKMInterfaceExtension, &pExtension) == 0 &&
        static_cast<IInterfaceExtension*>(pExtension)->GetInterface(KM_INTERFACE_INTERNATIONAL, 0, &pInterface))
      *pbImplements = 1;
    if (bBind && *pbImplements != 0 && (r = BindDeviceToCSPI(info, pInterface, pKey, pCSPIBinding)) != 0)
      return fail(r);
  }
  // Detach takes the device out of the session, and the caller then owns it. A handed-in device
  // needs no such step, as *ppDevice already points to it.
  if (ppDevice != nullptr && pHandedIn == nullptr)
    *ppDevice = session.Detach();
  return 0;
}

DWORD ReadKeyFromDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKind,
                        IKMDeviceType* pOpenDevice, Blob* pData, const char* pszNamedKey, const char* pszLabel) {
  if (pData == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  DeviceSession session;
  NamedKey key;
  // The key-information record is read without opening.
  DWORD r = OpenForOperation(session, dwTypeIndex, dwDevIndex, pOpenDevice, pszPassword, pszNamedKey, pszLabel,
                             dwKind != KM_KIND_KEY_INFO, &key);
  if (r != 0)
    return r;
  return ReadDataBlob(session.Device(), session.DeviceName(), dwKind, 1, pData);
}

DWORD WriteKeyToDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKind,
                       IKMDeviceType* pOpenDevice, const Blob* pData, DWORD dwWriteMode, const char* pszNamedKey,
                       const char* pszLabel) {
  // A null pointer is accepted only with length 0, so an empty object can be stored.
  if (pData == nullptr || (pData->data == nullptr && pData->length != 0))
    return OV_ERROR_BAD_PARAMETER;
  DeviceSession session;
  NamedKey key;
  DWORD r = OpenForOperation(session, dwTypeIndex, dwDevIndex, pOpenDevice, pszPassword, pszNamedKey, pszLabel, true,
                             &key);
  if (r != 0)
    return r;
  if (session.Device()->WriteData(session.DeviceName(), dwKind, pData->data, pData->length, dwWriteMode) != 0)
    return OV_ERROR_WRITE_PRIVATE_KEY;
  // Asks the device for the size of the object just written as proof that it is there. Neither the
  // size nor the bytes are compared with the input.
  DWORD dwSize = 0;
  if (QueryDataSize(session.Device(), session.DeviceName(), dwKind, 1, &dwSize) != 0)
    return OV_ERROR_READ_PRIVATE_KEY;
  return 0;
}

DWORD CheckStoredKeyPassword(IKMDeviceType* pDevice, const char* pszDeviceName, DWORD dwInfoFlags,
                             const char* pszPassword) {
  if ((dwInfoFlags & KM_INFO_NO_PASSWORD) == 0)
    return 0;
  DWORD dwSize = 0;
  if (QueryDataSize(pDevice, pszDeviceName, KM_KIND_USER_KEY, 1, &dwSize) != 0)
    return 0;
  FormatsBlob stored;
  if (DWORD r = ReadDataBlob(pDevice, pszDeviceName, KM_KIND_USER_KEY, 1, stored.get()))
    return r;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  KeyHolder key;
  // A call that reports success but yields no key is treated as a refusal too.
  if (!pFormats->OpenKeyContainer(stored.get(), Text(pszPassword), key.out()) || key.get() == nullptr)
    return OpenFailure(dwInfoFlags, KM_E_WRONG_PASSWORD);
  return 0;
}

DWORD CheckStoredKeyPasswordOn(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, const char* pszNamedKey,
                               const char* pszLabel) {
  DeviceSession session;
  NamedKey key;
  DWORD r = OpenForOperation(session, dwTypeIndex, dwDevIndex, nullptr, pszPassword, pszNamedKey, pszLabel, true, &key);
  // For a named key the opening and selection above are the whole check; the medium's unnamed user
  // key is not looked at.
  if (r != 0 || key.bNamed)
    return r;
  return CheckStoredKeyPassword(session.Device(), session.DeviceName(), session.Flags(), pszPassword);
}

DWORD IsKeyOnDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKind,
                    IKMDeviceType* pOpenDevice, uint32_t* pbExists, const char* pszNamedKey, const char* pszLabel) {
  if (pbExists == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pbExists = 0;
  DeviceSession session;
  NamedKey key;
  DWORD r = OpenForOperation(session, dwTypeIndex, dwDevIndex, pOpenDevice, pszPassword, pszNamedKey, pszLabel, true,
                             &key);
  if (r != 0)
    return r;
  DWORD dwSize = 0;
  // A failed query is an answer here, not an error: the result is 0 and *pbExists tells. A wrong
  // password still means the key exists when it was named by the arguments; with a key named
  // inside the password text, the same failure gives 0.
  r = QueryDataSize(session.Device(), session.DeviceName(), dwKind, 1, &dwSize);
  *pbExists = r == 0 || (r == KM_E_WRONG_PASSWORD && key.bNamed && key.bFromArgs) ? 1 : 0;
  return 0;
}

DWORD DestroyKeyOnDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKind,
                         IKMDeviceType* pOpenDevice, const char* pszNamedKey, const char* pszLabel) {
  DeviceSession session;
  NamedKey key;
  DWORD r = OpenForOperation(session, dwTypeIndex, dwDevIndex, pOpenDevice, pszPassword, pszNamedKey, pszLabel, true,
                             &key);
  if (r != 0)
    return r;
  IKMDeviceType* pDevice = session.Device();
  const char* pszDevice = session.DeviceName();
  // A named key is queried before anything is deleted, so a wrong name or password is reported
  // while the medium is still unchanged.
  if (key.bNamed && !key.name.empty()) {
    DWORD dwSize = 0;
    if ((r = QueryDataSize(pDevice, pszDevice, dwKind, 1, &dwSize)) != 0)
      return NamedReadFailure(r);
  }
  KMDeviceInfo info = {};
  if (pDevice->GetInfo(nullptr, &info, nullptr) != 0)
    return OV_ERROR_KEY_MEDIA;
  if ((info.dwFlags & KM_INFO_CAN_DELETE) == 0)
    return OV_ERROR_DELETE_NOT_SUPPORTED;
  // One object is deleted only when a kind is given and the device can delete singly. With kind 0,
  // or with KM_INFO_DELETE_CLEANS set, control falls to Clean below, which acts on the medium and
  // not on a single kind.
  if (dwKind != 0 && (info.dwFlags & KM_INFO_DELETE_CLEANS) == 0) {
    if (pDevice->DeleteData(pszDevice, dwKind, 1) != 0)
      return OV_ERROR_DELETE_PRIVATE_KEY;
    // A user key takes its key-information record along; a record left
    // behind would describe a key that is gone.
    if (dwKind == KM_KIND_USER_KEY) {
      r = pDevice->DeleteData(pszDevice, KM_KIND_KEY_INFO, 0);
      // A key stored without a key-information record is normal, so a missing record does not turn
      // the finished deletion into a failure.
      if (r != 0 && r != KM_E_NO_DATA)
        return OV_ERROR_DELETE_PRIVATE_KEY;
    }
    return 0;
  }
  if (pDevice->Clean(pszDevice, 0) != 0)
    return OV_ERROR_CLEAN_KEY_MEDIA;
  return 0;
}

// Tries the candidate passwords until one opens the container, picks the target password by the
// protection kind, and writes the opened key under it. Nothing is stored here; the caller writes
// the new blob.
DWORD ReprotectKeyContainer(const Blob* pContainer, DWORD dwProtection, const char* pszDeviceName,
                            const char* pszOldPassword, const char* pszNewPassword, Blob* pNewContainer,
                            uint32_t* pbSamePassword, DWORD* pdwContainerKind) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pContainer == nullptr || pNewContainer == nullptr)
    return OV_ERROR_DATA_FORMAT;
  char szPassPhrase[KM_PASSWORD_SIZE] = "";
  const bool bPassPhrase = GetKeyContainerPassPhrase(szPassPhrase, sizeof(szPassPhrase));
  KeyHolder key;
  DWORD dwKind = 0;
  std::string opened;
  // Keeps the password that worked, because the comparison with the target at the end needs it. A
  // null candidate counts as not opening, so callers such as ChangeKeyFilePassword may pass no
  // device name.
  auto tryOpen = [&](const char* pszPassword) {
    if (pszPassword == nullptr)
      return false;
    if (!pFormats->OpenKeyContainerEx(pContainer, pszPassword, FALSE, &dwKind, key.out()) || key.get() == nullptr)
      return false;
    opened = pszPassword;
    return true;
  };
  bool bOpened = false;
  // Media that guard access themselves may hold containers under different passwords, so three are
  // tried: device name, built-in phrase if set, then the old password. The first that opens ends
  // the search.
  if (dwProtection == KM_PROTECTION_DEVICE || dwProtection == KM_PROTECTION_PROTECTED_DEVICE)
    bOpened = tryOpen(pszDeviceName) || (bPassPhrase && tryOpen(szPassPhrase)) || tryOpen(pszOldPassword);
  else
    bOpened = tryOpen(pszOldPassword);
  if (!bOpened) {
    ov::SecureWipe(szPassPhrase, sizeof(szPassPhrase));
    return OV_ERROR_DATA_FORMAT;
  }
  // Without the installation's pass phrase a container of a guarding medium
  // is never written under an empty one.
  if (dwProtection != KM_PROTECTION_USER_PASSWORD && !bPassPhrase)
    return OV_ERROR_DATA_FORMAT;
  // For the two device kinds the new password plays no part in the container; it becomes the
  // built-in phrase. Example: a container opened with the device name is moved to the phrase, and
  // one already under the phrase reports the same password.
  std::string target = dwProtection == KM_PROTECTION_USER_PASSWORD ? Text(pszNewPassword) : szPassPhrase;
  ov::SecureWipe(szPassPhrase, sizeof(szPassPhrase));
  DWORD r = 0;
  // A protected medium takes only containers whose keys check.
  if (dwProtection == KM_PROTECTION_PROTECTED_DEVICE && !pFormats->CheckKeyContainerKeys(key.get()))
    r = OV_ERROR_DATA_FORMAT;
  if (r == 0 && !pFormats->WriteKeyContainerOfKind(dwKind, key.get(), target.c_str(), pNewContainer))
    r = OV_ERROR_DATA_FORMAT;
  if (r == 0) {
    // Outputs are set only on success. The flag compares the opening password with the target,
    // which lets the caller skip a needless write.
    if (pbSamePassword != nullptr)
      *pbSamePassword = opened == target ? 1 : 0;
    if (pdwContainerKind != nullptr)
      *pdwContainerKind = dwKind;
  }
  ov::SecureWipe(&opened[0], opened.size());
  ov::SecureWipe(&target[0], target.size());
  return r;
}

DWORD ChangeKeyContainerPasswordOnDevice(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszOldPassword,
                                         DWORD dwKind, const char* pszNewPassword, IKMDeviceType* pOpenDevice,
                                         const Blob* pData, const char* pszNamedKey, const char* pszLabel) {
  DeviceSession session;
  NamedKey key;
  DWORD r = OpenForOperation(session, dwTypeIndex, dwDevIndex, pOpenDevice, pszOldPassword, pszNamedKey, pszLabel,
                             true, &key);
  if (r != 0)
    return r;
  // The order from here matters: the new container is prepared in memory first, then the passwords
  // are changed, then the container is written. A container that cannot be opened therefore stops
  // the call before anything on the device has changed.
  IKMDeviceType* pDevice = session.Device();
  const char* pszDevice = session.DeviceName();
  FormatsBlob read;
  // A container handed in is used in place of the stored one. In that case the passwords of the
  // medium and of the named key are left alone, and only the container is written.
  const Blob* pContainer = pData;
  if (pContainer == nullptr) {
    if (dwKind == 0)
      return OV_ERROR_BAD_PARAMETER;
    DWORD dwSize = 0;
    if ((r = QueryDataSize(pDevice, pszDevice, dwKind, 1, &dwSize)) != 0)
      return key.bNamed ? NamedReadFailure(r) : OV_ERROR_READ_PRIVATE_KEY;
    if ((r = ReadDataBlob(pDevice, pszDevice, dwKind, 1, read.get())) != 0)
      return r;
    pContainer = read.get();
  }
  FormatsBlob changed;
  uint32_t bSame = 0;
  DWORD dwContainerKind = 0;
  if (ReprotectKeyContainer(pContainer, GetKeyContainerProtection(session.Flags()), pszDevice, pszOldPassword,
                            pszNewPassword, changed.get(), &bSame, &dwContainerKind) != 0)
    return OV_ERROR_DATA_FORMAT;
  bool bNamedChanged = false;
  bool bMediumChanged = false;
  if (pData == nullptr) {
    if (key.bNamed) {
      if ((r = SetNamedKeyPassword(pDevice, nullptr, nullptr, pszNewPassword)) != 0)
        return r;
      bNamedChanged = true;
    }
    // The medium's own password is changed only where it has one, and not for a key named by the
    // arguments, whose password was changed just above. A key named inside the password text goes
    // through both changes.
    if ((session.Flags() & KM_INFO_NO_PASSWORD) == 0 && !(key.bNamed && key.bFromArgs)) {
      if (pDevice->ChangePassword(pszDevice, Text(pszNewPassword)) != 0) {
        if (bNamedChanged)
          SetNamedKeyPassword(pDevice, nullptr, nullptr, pszOldPassword);
        return OV_ERROR_KEY_MEDIA;
      }
      bMediumChanged = true;
    }
  }
  // When the container was already under the target password, the stored one is still good and no
  // write is made.
  if (!bSame) {
    // Mode 1 needs both low flag bits and container kind 3 or 4: flags 0x103 with kind 4 give 1,
    // while flags 0x101 with kind 4, or 0x103 with kind 2, give 0.
    const DWORD dwMode =
        (session.Flags() & 3) == 3 && (dwContainerKind == 3 || dwContainerKind == 4) ? 1 : 0;
    if (pDevice->WriteData(pszDevice, dwKind, changed.get()->data, changed.get()->length, dwMode) != 0) {
      // Nothing half done: the passwords changed above go back.
      if (bMediumChanged)
        pDevice->ChangePassword(pszDevice, Text(pszOldPassword));
      if (bNamedChanged)
        SetNamedKeyPassword(pDevice, nullptr, nullptr, pszOldPassword);
      return OV_ERROR_WRITE_PRIVATE_KEY;
    }
  }
  return 0;
}

DWORD ChangeKeyFilePassword(const char* pList, const char* pszOldPassword, const char* pszNewPassword) {
  if (pList == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // Every file is rewritten beside itself first; only when all of them
  // are, the new files take the old ones' places, so a failure leaves the
  // key under its old password whole.
  std::vector<PreparedKeyFile> files;
  DWORD r = 0;
  // The list is a run of terminated paths closed by an empty one. For "a.dat", "b.dat" and the
  // closing empty path, the pointer moves 5 + 1 = 6 bytes to reach the second. An empty list does
  // nothing and returns 0.
  for (const char* pszPath = pList; r == 0 && *pszPath != '\0'; pszPath += strlen(pszPath) + 1) {
    files.emplace_back();
    // The reference holds only until the next emplace_back, which may move the elements; it is
    // taken anew in each round.
    PreparedKeyFile& file = files.back();
    file.path = pszPath;
    if ((r = ReadKeyFile(pszPath, &file.original)) != 0)
      break;
    // Only a view of the bytes in file.original, which must stay unchanged while the container is
    // being opened.
    const Blob container = {static_cast<DWORD>(file.original.size()), file.original.data()};
    FormatsBlob changed;
    if (ReprotectKeyContainer(&container, KM_PROTECTION_USER_PASSWORD, nullptr, pszOldPassword, pszNewPassword,
                              changed.get(), nullptr, nullptr) != 0) {
      r = OV_ERROR_DATA_FORMAT;
      break;
    }
    r = file.Prepare(changed.get()->data, changed.get()->length);
  }
  // Reached with r still 0 only when every file has its temporary ready; otherwise the loop is
  // skipped and the temporaries are discarded below.
  for (size_t i = 0; r == 0 && i < files.size(); ++i) {
    if (rename(files[i].temporary.c_str(), files[i].path.c_str()) != 0) {
      r = OV_ERROR_WRITE_PRIVATE_KEY;
      // The files already replaced get their old contents back.
      for (size_t j = 0; j < i; ++j)
        if (files[j].Prepare(files[j].original.data(), files[j].original.size()) == 0)
          rename(files[j].temporary.c_str(), files[j].path.c_str());
      break;
    }
    // The temporary now bears the target's name, so the old name is forgotten and the final
    // Discard has nothing to remove for this file.
    files[i].temporary.clear();
  }
  // Runs on success and failure alike and removes whatever temporaries are left, including those
  // of files whose turn never came.
  for (PreparedKeyFile& file : files)
    file.Discard();
  return r;
}

DWORD ChangePrivateKeyPasswordOnMedia(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszOldPassword,
                                      const char* pszNewPassword, DWORD dwKind, const char* pszNamedKey,
                                      const char* pszLabel) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  // Both passwords must be given as texts, though either may be empty. The functions called below
  // take a null password as well, so this stricter rule holds only here.
  if (pszOldPassword == nullptr || pszNewPassword == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // Key files have no device to open: the pair is turned into a list of paths. The kind and the
  // named key are not used on this branch.
  if (IsFileSystemType(dwTypeIndex)) {
    std::string list;
    if (!GetKeyFileList(dwTypeIndex, dwDevIndex, &list))
      return OV_ERROR_BAD_PARAMETER;
    return ChangeKeyFilePassword(list.c_str(), pszOldPassword, pszNewPassword);
  }
  return ChangeKeyContainerPasswordOnDevice(dwTypeIndex, dwDevIndex, pszOldPassword, dwKind, pszNewPassword,
                                            nullptr, nullptr, pszNamedKey, pszLabel);
}

DWORD ReadDeviceObject(IKMDeviceType* pDevice, DWORD dwKind, DWORD dwFlag, Blob* pData) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  if (pDevice == nullptr || pData == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  char szDevice[257];
  // The name is taken from the cache record, so the device must have one, as OpenKeyMediaDevice
  // makes when it hands a device back. No password is asked for here.
  if (GetCachedKeyMediaPassword(pDevice, nullptr, szDevice, nullptr, nullptr) != 0)
    return OV_ERROR_KEY_MEDIA;
  return ReadDataBlob(pDevice, szDevice, dwKind, dwFlag, pData);
}

DWORD GetPasswordAttemptsInfo(DWORD dwTypeIndex, DWORD dwDevIndex, PasswordAttemptsInfo* pInfo) {
  if (pInfo == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pInfo = PasswordAttemptsInfo();
  IKMDeviceType* pType = nullptr;
  DWORD r = GetKeyMediaTypeInterface(dwTypeIndex, &pType, nullptr);
  if (r != 0)
    return r;
  // Releases the type's interface on every return below, so the early exits need no release of
  // their own.
  DeviceTypeHolder type(pType);
  char szDevice[257] = "";
  // Turns the index into the device's name, which the counter calls need. The device is not opened
  // and no password is presented, so asking for the counters uses up no attempt.
  if (pType->EnumDevices(dwDevIndex, szDevice, 0) != 0)
    return OV_ERROR_KEY_MEDIA;
  void* pInterface = nullptr;
  if ((r = GetDeviceExtension(pType, kKMDeviceInfoExtension, &pInterface)) != 0)
    return r;
  auto* pExtension = static_cast<IDeviceInfoExtension*>(pInterface);
  const DWORD dwVersion = pExtension->GetVersion();
  // The extension's version decides what may be called: version 4 gives the attempt counters,
  // version 5 the presence of keys as well. A query that fails leaves its known flag false while
  // the function still returns 0, so callers must test the flags before the values.
  if (dwVersion >= 4)
    pInfo->bAttemptsKnown = pExtension->GetPasswordAttempts(szDevice, &pInfo->dwLeft, &pInfo->dwAllowed) == 0;
  if (dwVersion >= 5)
    pInfo->bPresenceKnown = pExtension->GetKeysPresent(szDevice, &pInfo->bKeysPresent, 0) == 0;
  return 0;
}

void AppendPasswordAttemptsText(DWORD dwTypeIndex, DWORD dwDevIndex, char* pszText, size_t cchUsed, size_t cbSize) {
  if (pszText == nullptr || cchUsed >= cbSize)
    return;
  PasswordAttemptsInfo info;
  // The text is an addition to a message already in the buffer, so a device without counters
  // leaves that message as it stands.
  if (GetPasswordAttemptsInfo(dwTypeIndex, dwDevIndex, &info) != 0)
    return;
  std::string text;
  // Absent keys take precedence over the counters, since the attempts left no longer matter then.
  // Otherwise text appears only once an attempt has been lost: 10 of 10 left adds nothing, 3 of 10
  // adds the number 3, and 0 of 10 says the keys are destroyed.
  if (info.bPresenceKnown && !info.bKeysPresent) {
    text = OV_TEXT("Ключі відсутні (або знищені через перевищення спроб введення невірного паролю)");
  } else if (info.bAttemptsKnown && info.dwLeft < info.dwAllowed) {
    if (info.dwLeft > 0)
      text = std::string(OV_TEXT("Залишилось cпроб введення паролю до знищення ключів: ")) +
             std::to_string(info.dwLeft);
    else
      text = OV_TEXT("Ключі знищені через перевищення спроб введення невірного паролю");
  }
  if (!text.empty())
    TextBuilder(pszText, cbSize, cchUsed).Append(text.c_str());
}
