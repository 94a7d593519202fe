/*
 * Renews a user's certificates through the CA's CMP server: new keys are generated, a request for
 * them is signed with the current key and sent, and the issued certificates are handed out.
 * MakeNewCertificate runs the whole path, with GenerateKeysAndRequestCore doing everything up to
 * the signed request. For a renewal in place the new key waits in a DeferredWrite until the
 * exchange succeeds. GenerateKeysAndRequest stops at the request, and MakeNewOwnCertificateWithCR
 * starts from requests the caller already has. Blobs are held in LocalBlob and change owner
 * through Release.
 */
#include "keys/NewCertificates.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "SecureWipe.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/cmp/CMPRegistration.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/OwnCertificateSearch.h"
#include "certificates/TrustedListChecks.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsDer.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/GUIDialogs.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/OperatorMessages.h"
#include "keys/KeyGeneration.h"
#include "keys/DeviceSession.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/KeyMediaTypes.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"
#include "settings/OVSettings.h"
#include "settings/SettingsStartup.h"

namespace {

// The installation's intermediate container password when its setting is
// not there.
const char kDefaultIntermediatePassword[] = "HollowBridgingSecretKeys";

// The signer attributes of a renewal through an intermediate key: the
// registration data, and a signature value over it.
const char kRenewalDataOID[] = "1.3.6.1.4.1.19398.1.1.10.1";
// The signature is the intermediate key's, and both attributes are added together in
// MakeNewCertificateRequest.
const char kRenewalSignatureOID[] = "1.3.6.1.4.1.19398.1.1.10.2";

// The user's key kind on key media.
const DWORD kUserKeyKind = 6;

// Hash codes of certificates signed on the RSA/ECDSA path.
bool IsInternationalHash(DWORD dwCode) { return dwCode == 7 || dwCode == 8 || dwCode == 9; }

// A caller's dialog context allows dialogs by itself; without one the library's own setting
// decides.
BOOL DialogsAllowed(const void* pDialogContext) {
  return pDialogContext != nullptr || GetCertificateDialogs() ? TRUE : FALSE;
}

// The code comes back unchanged, so a caller can report and return in one statement. A null
// message skips the report.
DWORD Report(const NewCertificateArguments& a, DWORD dwCode, const char* pszMessage) {
  if (pszMessage != nullptr)
    ReportErrorEx(dwCode, nullptr, pszMessage, a.pszErrorText, DialogsAllowed(a.pDialogContext), a.hParent, 0);
  return dwCode;
}

const char* KeyGenerationFailedText() { return OV_TEXT("Виникла помилка при генерації особистого ключа"); }

void FreeFormats(Blob* pBlob) {
  if (SPKIFormats* pFormats = ThePKIFormats())
    pFormats->FreeBlob(pBlob);
  // The fields are reset after the free, so a later look at the blob finds it empty and not a
  // dangling pointer.
  pBlob->data = nullptr;
  pBlob->length = 0;
}

// A formats blob freed (and, for secrets, wiped) on every path.
struct LocalBlob {
  // The blob's address is passed to functions that fill it, and from then on the destructor owns
  // what they allocated.
  Blob b = {0, nullptr};
  bool bSecret = false;
  LocalBlob() = default;
  explicit LocalBlob(bool secret) : bSecret(secret) {}
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  ~LocalBlob() {
    // The wipe has to come before the free, while the memory still belongs to the blob.
    if (b.data != nullptr && bSecret)
      ov::SecureWipe(b.data, b.length);
    FreeFormats(&b);
  }
  // Hands the memory to the caller and empties the holder, so the destructor no longer wipes or
  // frees it.
  Blob Release() {
    Blob out = b;
    b = {0, nullptr};
    return out;
  }
};

// The registration data as an attribute value: an OCTET STRING of it.
bool EncodeOctets(const Blob& data, Blob* pEncoded) {
  // Lengths past four bytes are no DER the readers take.
  if (data.length > 0xFFFFFFFFu)
    return false;
  std::vector<BYTE> der;
  // Tag 0x04 is the DER OCTET STRING: the three bytes AA BB CC become 04 03 AA BB CC.
  spkider::AppendTLV(der, 0x04, data.data, size_t(data.length));
  SPKIFormats* pFormats = ThePKIFormats();
  const bool ok = pFormats != nullptr && pFormats->AllocBlob(pEncoded, der.size());
  if (ok)
    memcpy(pEncoded->data, der.data(), der.size());
  // The working copy holds the registration data too, so it is wiped whether or not the blob could
  // be allocated.
  ov::SecureWipe(der.data(), der.size());
  return ok;
}

// Where the current key lives, for a renewal in place.
struct CurrentKeyMedium {
  // Stays false for a key from a container, and for a caller's key whose device has no cached
  // password. A renewal in place is then refused, as there is nowhere to write.
  bool bKnown = false;
  DWORD dwTypeIndex = 0;
  DWORD dwDevIndex = 0;
  // Set only for a key the caller handed in and not released here. That key outlives CurrentKey,
  // so the deferred write can still use the device.
  IKMDeviceType* pOpenDevice = nullptr;
  // Room for 64 characters and the terminator; the zero filling lets the bounded copies below
  // leave the last byte alone.
  char szPassword[65] = "";
  // For a key on an open device: its names as the password cache keeps
  // them (type, device, named key).
  char szTypeName[257] = "";
  char szDeviceName[257] = "";
  char szNamedKey[65] = "";
  // A new medium naming this one: the password the new key takes there
  // (empty: the current one) and the pair that names it.
  char szNewPassword[65] = "";
  DWORD dwNewTypeIndex = 0;
  DWORD dwNewDevIndex = 0;
  ~CurrentKeyMedium() {
    ov::SecureWipe(szPassword, sizeof szPassword);
    ov::SecureWipe(szNewPassword, sizeof szNewPassword);
  }
};

// The current key and its own certificate, owned here unless the caller
// handed them in.
class CurrentKey {
 public:
  CurrentKey() = default;
  CurrentKey(const CurrentKey&) = delete;
  CurrentKey& operator=(const CurrentKey&) = delete;
  // A key and certificate handed in by the caller stay the caller's. The certificate may be null
  // here when its search failed.
  ~CurrentKey() {
    if (m_bOwned) {
      if (m_pCertificate != nullptr)
        m_pCertificate->Release();
      ReleasePrivateKey(m_pKey);
    }
  }
  IPKIPrivateKey* Key() const { return m_pKey; }
  IPKICertificate* Certificate() const { return m_pCertificate; }
  CurrentKeyMedium& Medium() { return m_Medium; }

  // Finds the current key in one of four places, in this order: the caller's open key with its
  // certificate, the container, the given medium, the operator's choice. On 0 both Key and
  // Certificate are set, and Medium tells whether the key can be replaced where it lives.
  DWORD Obtain(const NewCertificateArguments& a) {
    if (a.pKey != nullptr && a.pCertificate != nullptr) {
      m_pKey = a.pKey;
      m_pCertificate = a.pCertificate;
      // A key read from a device is renewed on it, under the password the
      // cache keeps for it.
      if (IKMDeviceType* pDevice = GetPrivateKeyDevice(a.pKey)) {
        // Without a cached password the call still succeeds, but the medium stays unknown, so this
        // key can be renewed only to another place.
        if (GetCachedKeyMediaPassword(pDevice, m_Medium.szTypeName, m_Medium.szDeviceName, m_Medium.szNamedKey,
                                      m_Medium.szPassword) == 0) {
          m_Medium.bKnown = true;
          // This index marks a device that is already open: the write goes through pOpenDevice,
          // and the type index stays 0.
          m_Medium.dwDevIndex = OV_KEY_MEDIA_OPEN_DEVICE;
          m_Medium.pOpenDevice = pDevice;
        }
      }
      return 0;
    }
    const BOOL bDialogs = DialogsAllowed(a.pDialogContext);
    OrvelKeyMedia medium = {0, 0, {}};
    const OrvelKeyMedia* pMedium = a.pKeyMedia;
    if (a.pContainer == nullptr && pMedium == nullptr) {
      // Neither source was given and nobody can be asked, so the renewal ends here.
      if (!bDialogs)
        return OV_ERROR_NO_OPERATOR_DIALOG;
      KeyMediaChoice choice = {&medium.dwTypeIndex, &medium.dwDevIndex, medium.szPassword};
      const DWORD r = ShowKeyMediaDialog(nullptr, 0, 0, nullptr, choice, a.hParent);
      if (r != 0) {
        ov::SecureWipe(&medium, sizeof medium);
        // A cancelled dialog is the operator's own decision and is returned without a report.
        if (r != OV_ERROR_CANCELED)
          Report(a, r, OV_TEXT("Виникла помилка при визначенні параметрів носія ключової інформації"));
        return r;
      }
      pMedium = &medium;
    }
    // A container comes with its password as a separate argument, while a medium record carries
    // its own.
    const char* pszPassword = a.pContainer != nullptr ? a.pszPassword : pMedium->szPassword;
    if (pszPassword == nullptr)
      return Report(a, OV_ERROR_BAD_PARAMETER, OV_TEXT("Виникла помилка при зчитуванні особистого ключа"));
    if (a.pContainer == nullptr) {
      m_Medium.bKnown = true;
      m_Medium.dwTypeIndex = pMedium->dwTypeIndex;
      m_Medium.dwDevIndex = pMedium->dwDevIndex;
      // At most 64 characters are copied, and the 65th byte is still zero from the initialiser.
      strncpy(m_Medium.szPassword, pMedium->szPassword, sizeof m_Medium.szPassword - 1);
    }
    DWORD r = ReadValidPrivateKey(a.pContainer != nullptr ? nullptr : pMedium, a.pContainer, nullptr, pszPassword,
                                  a.pszNamedKey, a.pszNamedKeyLabel, kUserKeyKind, &m_pKey, nullptr, !bDialogs,
                                  a.hParent);
    // pszPassword may point into this record, so the wipe has to wait until the key has been read.
    ov::SecureWipe(&medium, sizeof medium);
    if (r != 0)
      return r;
    // From here the destructor releases the key, also when the certificate search below fails.
    m_bOwned = true;
    r = FindOwnCertificate(TheTrustedListServices(), m_pKey, &m_pCertificate);
    if (r != 0 || m_pCertificate == nullptr) {
      // A failed search must leave no pointer behind, or the destructor would release it.
      m_pCertificate = nullptr;
      return Report(a, r != 0 ? r : OV_ERROR_CERTIFICATE_NOT_FOUND,
                    OV_TEXT("Виникла помилка при пошуку власного сертифіката"));
    }
    // A container opens as a key list: each entry goes to the position its
    // certificate asks for before the key signs.
    SPKIFormats* pFormats = ThePKIFormats();
    // A key that is no list skips the assignment. For a list, a certificate that fits no entry
    // ends the renewal before anything is signed.
    if (pFormats->IsKeyList(m_pKey) && !pFormats->AssignContainerKeysForCertificate(m_pKey, m_pCertificate))
      return Report(a, OV_ERROR_OPEN_PRIVATE_KEY,
                    OV_TEXT("Виникла помилка при відновленні контейнеру особистого ключа за отриманим "
                            "сертифікатом"));
    return 0;
  }

 private:
  IPKIPrivateKey* m_pKey = nullptr;
  IPKICertificate* m_pCertificate = nullptr;
  bool m_bOwned = false;
  CurrentKeyMedium m_Medium;
};

// A short-lived intermediate key pair for a key whose private values stay
// in its device: the current key signs a new-certificate request for the
// intermediate key at once, and the intermediate key later vouches for the
// registration data of the new keys. Its container is dropped.
DWORD MakeIntermediateRequest(const NewCertificateArguments& a, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                              BOOL bInternational, DWORD dwProtection, Blob* pIntermediate,
                              IPKIPrivateKey** ppIntermediateKey) {
  SPKIFormats* pFormats = ThePKIFormats();
  char szPassword[65] = "";
  GetIntermediateKeyPassword(szPassword, sizeof szPassword);
  // The container holds the intermediate private key and is wiped on leaving; the request is
  // public and only freed.
  LocalBlob container(true), request;
  PrivateKeyGeneration g;
  g.dwKeyKind = kUserKeyKind;
  g.pszPassword = szPassword;
  // The container is returned as data, so the intermediate key is not written to any medium.
  g.bContainerAsData = TRUE;
  g.pContainer = &container.b;
  g.dwDSTUKeyType = bInternational ? OV_DSTU_KEY_COMPACT : OV_DSTU_KEY_USUAL;
  // A kind of 0 would ask for no signature key, but the intermediate key must sign, so 1 takes its
  // place.
  g.dwSignatureKind = a.dwSignatureKind != 0 ? a.dwSignatureKind : 1;
  g.pszDSTUDirectory = a.pszDSTUDirectory;
  g.pSignatureRequest = &request.b;
  g.bSilent = !DialogsAllowed(a.pDialogContext);
  g.hParent = a.hParent;
  g.ppKey = ppIntermediateKey;
  DWORD r = GeneratePrivateKeyCore(g);
  // The generation reads the password through g, so it can be wiped only now, and it is wiped
  // before the result is checked.
  ov::SecureWipe(szPassword, sizeof szPassword);
  if (r != 0)
    return r;
  SentCertificateRequests one;
  // The intermediate key's request travels in the signature slot of an otherwise empty set.
  one.pRequests[kNewSignCertificate] = &request.b;
  LocalBlob record;
  // The steps run in order and stop at the first failure. A message reported as built but without
  // data counts as a failure too.
  if (BuildNewCertificateRecord(one, &record.b) != 0 ||
      !pFormats->BuildProtectedMessage(CMP_REQUEST_NEW_CERTIFICATE, 0, &record.b, dwProtection, pKey, pCertificate,
                                       nullptr, pIntermediate) ||
      pIntermediate->data == nullptr) {
    // The generated key is given up here, so the caller owns an intermediate key only when the
    // result is 0.
    ReleasePrivateKey(*ppIntermediateKey);
    *ppIntermediateKey = nullptr;
    return Report(a, OV_ERROR_DATA_FORMAT, NewCertificateRequestFailedText());
  }
  return 0;
}

// Only composes the name and writes no file. A store path of C:\Store gives C:\Store\OV.p10.cmp,
// and pszName must hold OV_REQUEST_FILE_NAME_SIZE bytes.
void RequestFileName(char* pszName) {
  std::string store;
  {
    // The settings are shared, so the path is copied under the lock and formatted after it is let
    // go.
    SettingsLock lock;
    const FileStoreSettings& s = TheSettingsCaches().FileStore;
    store.assign(s.szPath, strnlen(s.szPath, sizeof s.szPath));
  }
  snprintf(pszName, OV_REQUEST_FILE_NAME_SIZE, "%s\\OV.p10.cmp", store.c_str());
}

// What GenerateKeysAndRequest leaves to MakeNewCertificate: a renewal in
// place writes the new key onto the medium only once its certificates were
// issued and checked, so that a refused request leaves the current key as
// it was.
struct DeferredWrite {
  // Stays false when the new key went to another medium or into a container, and
  // MakeNewCertificate then has nothing to write.
  bool bPending = false;
  LocalBlob container{true};
  LocalBlob keyInfo;
  CurrentKeyMedium medium;
};

// Writes the key under the current password first, then its key info, and only then changes the
// password if a new one was asked for. The dialogs setting decides whether the progress window is
// shown.
DWORD WriteNewKeyInPlace(const NewCertificateArguments& a, DeferredWrite& w) {
  const CurrentKeyMedium& m = w.medium;
  const BOOL bDialogs = DialogsAllowed(a.pDialogContext);
  if (bDialogs)
    ShowProgressWindow(7, OV_TEXT("Запис особистого ключа на носій ключової інформації"), FALSE, 0, a.hParent);
  DWORD r = WriteKeyToDevice(m.dwTypeIndex, m.dwDevIndex, m.szPassword, kUserKeyKind, m.pOpenDevice,
                             &w.container.b, 0, a.pszNamedKey, a.pszNamedKeyLabel);
  // The key info follows only a key that was written, and its own result leaves r as it is.
  if (r == 0 && w.keyInfo.b.data != nullptr)
    WriteKeyToDevice(m.dwTypeIndex, m.dwDevIndex, m.szPassword, OV_KEY_INFO_DATA_KIND, m.pOpenDevice,
                     &w.keyInfo.b, 0, a.pszNamedKey, a.pszNamedKeyLabel);
  if (bDialogs)
    CloseProgressWindow(nullptr);
  if (r != 0)
    return Report(a, r, OV_TEXT("Виникла помилка при записі особистого ключа на носій ключової інформації"));
  // A new medium that named the current one may give the key another
  // password there.
  if (m.szNewPassword[0] != '\0' && strcmp(m.szNewPassword, m.szPassword) != 0) {
    // The new key was generated under the current password, so that one opens it for the change.
    // The new pair is used because an open device has only a marker index of its own.
    r = ChangePrivateKeyPasswordOnMedia(m.dwNewTypeIndex, m.dwNewDevIndex, m.szPassword, m.szNewPassword,
                                        kUserKeyKind, a.pszNamedKey, a.pszNamedKeyLabel);
    if (r != 0)
      return Report(a, r, OV_TEXT("Виникла помилка при зміні пароля захисту особистого ключа на носієві ключової "
                                  "інформації"));
  }
  return 0;
}

// Whether the new key medium is the one the current key lives on, with the
// same named key: then the new key replaces the current one there. A key
// on an open device is known by the names the password cache keeps, a
// key read from a medium by its pair; named keys count only on a device
// that has them.
bool NamesCurrentMedium(const NewCertificateArguments& a, const CurrentKeyMedium& current) {
  const OrvelKeyMedia* pNew = a.pNewKeyMedia;
  // Without a new medium, or without knowing where the current key lives, there is nothing to
  // compare.
  if (pNew == nullptr || !current.bKnown)
    return false;
  bool bNamedKeys = true;
  if (current.pOpenDevice != nullptr) {
    char szType[257] = "", szDevice[257] = "";
    // The new pair is turned into names step by step, index to type and type to device. A failure
    // on the way counts as a different medium.
    if (EnumKeyMediaTypes(pNew->dwTypeIndex, szType) != 0 ||
        EnumKeyMediaDevicesOfType(szType, pNew->dwDevIndex, szDevice) != 0 ||
        strcmp(szType, current.szTypeName) != 0 || strcmp(szDevice, current.szDeviceName) != 0)
      return false;
    void* pExtension = nullptr;
    // On an open device without this extension no key names are compared, so the same device is
    // enough for a match.
    bNamedKeys = GetDeviceExtension(current.pOpenDevice, "NamedKeyExtension", &pExtension) == 0;
  } else if (pNew->dwTypeIndex != current.dwTypeIndex || pNew->dwDevIndex != current.dwDevIndex) {
    return false;
  }
  if (!bNamedKeys)
    return true;
  const NamedKey now = current.pOpenDevice != nullptr
                           ? MakeNamedKey(nullptr, current.szNamedKey[0] != '\0' ? current.szNamedKey : nullptr,
                                          nullptr)
                           : MakeNamedKey(current.szPassword, a.pszNamedKey, a.pszNamedKeyLabel);
  // The name may come from the arguments or from the "##name##label" form in the password field;
  // MakeNamedKey brings both to one shape.
  const NamedKey next = MakeNamedKey(pNew->szPassword, a.pszNewNamedKey, a.pszNewNamedKeyLabel);
  // The names must be equal. Labels "A" and "B" tell two keys apart, while "A" and an empty label
  // still count as the same key.
  if (now.name != next.name)
    return false;
  // The cache keeps no label: it counts where both sides have one.
  return now.label.empty() || next.label.empty() || now.label == next.label;
}

// Runs the steps up to the signed request. pszAddress must hold 257 bytes and pszPort 6. On
// failure pRequest and pSent are left as they were. With pDeferred null a renewal in place writes
// the key here; otherwise the caller must call WriteNewKeyInPlace when bPending is set.
DWORD GenerateKeysAndRequestCore(const NewCertificateArguments& a, Blob* pRequest, char* pszAddress,
                                 char* pszPort, Blob pSent[kNewCertificateSlots], DeferredWrite* pDeferred) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const BOOL bDialogs = DialogsAllowed(a.pDialogContext);
  const BOOL bSilent = !bDialogs;

  // 1-2. The current key, whose certificate must be a subscriber's.
  CurrentKey current;
  DWORD r = current.Obtain(a);
  if (r != 0)
    return r;
  ULONGLONG qwType = 0, qwSubtype = 0;
  // Type 4 is the subscriber's; the subtype is read but does not matter here.
  if (!pFormats->GetCertificateSubjectType(current.Certificate(), &qwType, &qwSubtype) || qwType != 4)
    return Report(a, OV_ERROR_DATA_FORMAT, OV_TEXT("Сертифікат діючого особистого ключа не є сертифікатом "
                                                   "користувача"));

  // 3. The server.
  pszAddress[0] = pszPort[0] = '\0';
  // The copy appends to the buffer just emptied and stops at 256 characters, and the port at 5,
  // enough for 65535; each leaves room for the terminator.
  if (a.pszAddress != nullptr)
    strncat(pszAddress, a.pszAddress, 256);
  if (a.pszPort != nullptr)
    strncat(pszPort, a.pszPort, 5);
  r = PrepareCMPServerForRequest(nullptr, current.Certificate(), pszAddress, pszPort, nullptr, a.hParent,
                                 a.pszErrorText, a.pDialogContext);
  if (r != 0)
    return r;

  // 4. In place: onto the medium the current key came from, asked for or
  // named again as the new key's medium.
  const bool bSameMedium = !a.bInPlace && NamesCurrentMedium(a, current.Medium());
  const bool bInPlace = a.bInPlace != FALSE || bSameMedium;
  if (bSameMedium) {
    CurrentKeyMedium& m = current.Medium();
    // The password is parsed alone, without the separate name arguments, to see whether it is
    // really a key name.
    const NamedKey next = MakeNamedKey(a.pNewKeyMedia->szPassword, nullptr, nullptr);
    // The "##name##label" form names the key, not its password.
    if (!next.bParsed)
      strncpy(m.szNewPassword, a.pNewKeyMedia->szPassword, sizeof m.szNewPassword - 1);
    m.dwNewTypeIndex = a.pNewKeyMedia->dwTypeIndex;
    m.dwNewDevIndex = a.pNewKeyMedia->dwDevIndex;
  }
  // Refused before any key is generated, because the finished key could not be written.
  if (bInPlace && !current.Medium().bKnown)
    return Report(a, OV_ERROR_BAD_PARAMETER, KeyGenerationFailedText());

  // 5. Protection and the database version.
  DWORD dwHashCode = 0, dwHashSize = 0;
  const bool bInternationalCertificate =
      pFormats->GetCertificateHashAlgorithm(current.Certificate(), &dwHashCode, &dwHashSize) &&
      IsInternationalHash(dwHashCode);
  // Either a compact key is asked for or the current certificate is signed with hash code 7, 8 or
  // 9; one of the two is enough.
  const bool bInternational = a.dwDSTUKeyType == OV_DSTU_KEY_COMPACT || bInternationalCertificate;
  BOOL bLacksPrivate = FALSE;
  // The question matters only when the key is replaced on its own medium; otherwise the flag stays
  // FALSE and no intermediate key is made.
  if (bInPlace && !pFormats->LacksPrivateKeyPart(current.Key(), &bLacksPrivate))
    return Report(a, OV_ERROR_DATA_FORMAT, NewCertificateRequestFailedText());
  DWORD dwVersion = 0;
  if (bInPlace || bInternational) {
    // The version is a question to the server that may fail without ending the renewal: 0 then
    // stands for unknown, and the steps that depend on a version are skipped.
    if (GetCADatabaseVersion(pszAddress, pszPort, CA_DATABASE_KIND_REQUESTS, &dwVersion, TRUE, a.hParent,
                             nullptr) != 0)
      dwVersion = 0;
  }
  // The permission is asked only of databases from version 8, so version 7 or an unknown one goes
  // straight on. A refusal comes before any new key exists.
  if (bInPlace && dwVersion >= 8) {
    r = CheckCertificateIssuePermission(current.Key(), current.Certificate(), pszAddress, pszPort, bSilent,
                                        a.hParent, a.pszErrorText, a.pDialogContext != nullptr);
    if (r != 0)
      return r;
  }
  // 6. A key whose private values stay in its device, replaced in place,
  // renews through an intermediate key pair.
  const DWORD dwProtection = ProtectionForNewCertificate(bInternational, current.Certificate(), dwVersion);
  LocalBlob intermediate;
  PKIRef<IPKIPrivateKey> intermediateKey;
  // All three conditions are needed: the key is replaced in place, part of it cannot be read out,
  // and the server told its version.
  if (bInPlace && bLacksPrivate && dwVersion != 0) {
    IPKIPrivateKey* pIntermediateKey = nullptr;
    r = MakeIntermediateRequest(a, current.Key(), current.Certificate(), bInternational, dwProtection,
                                &intermediate.b, &pIntermediateKey);
    if (r != 0)
      return r;
    intermediateKey = PKIRef<IPKIPrivateKey>(pIntermediateKey);
  }

  // 7. The new keys.
  const bool bAsData = bInPlace || a.pNewKeyMedia == nullptr;
  // A new container needs both a place to put it and a password to protect it.
  if (bAsData && !bInPlace && (a.pNewContainer == nullptr || a.pszNewPassword == nullptr))
    return Report(a, OV_ERROR_BAD_PARAMETER, KeyGenerationFailedText());
  LocalBlob container(true), keyInfo;
  LocalBlob requests[kNewCertificateSlots];
  PrivateKeyGeneration g;
  g.dwKeyKind = kUserKeyKind;
  if (bAsData) {
    // In place the new key first takes the current password, and WriteNewKeyInPlace changes it
    // afterwards if needed. A container takes the new password at once.
    g.pszPassword = bInPlace ? current.Medium().szPassword : a.pszNewPassword;
    g.bContainerAsData = TRUE;
    g.pContainer = &container.b;
    // The key info is collected only for a renewal in place, where it is written beside the key.
    g.pKeyInfo = bInPlace ? &keyInfo.b : nullptr;
  } else {
    // On another medium the new key does not replace the current one, so the generation gets the
    // medium itself and nothing is deferred.
    g.dwTypeIndex = a.pNewKeyMedia->dwTypeIndex;
    g.dwDevIndex = a.pNewKeyMedia->dwDevIndex;
    g.pszPassword = a.pNewKeyMedia->szPassword;
    g.pszNamedKey = a.pszNewNamedKey;
    g.pszNamedKeyLabel = a.pszNewNamedKeyLabel;
  }
  g.dwDSTUKeyType = a.dwDSTUKeyType;
  g.dwSignatureKind = a.dwSignatureKind;
  g.dwKeyAgreementKind = a.dwKeyAgreementKind;
  g.pszDSTUDirectory = a.pszDSTUDirectory;
  g.dwInternational = a.dwInternational;
  g.dwRSAKind = a.dwRSAKind;
  g.pszRSADirectory = a.pszRSADirectory;
  g.dwECDSAKind = a.dwECDSAKind;
  g.pszECDSADirectory = a.pszECDSADirectory;
  g.pCertificate = a.pParametersCertificate;
  g.pPRNGSource = a.pPRNGSource;
  // A request is asked for only where a key is made. With no DSTU key and only OV_KEYS_RSA set,
  // just the RSA slot is filled.
  if (a.dwDSTUKeyType != OV_DSTU_KEY_NONE)
    g.pSignatureRequest = &requests[kNewSignCertificate].b;
  // A key-agreement request needs a DSTU key type as well as a kind of its own; either one alone
  // leaves the slot empty.
  if (a.dwDSTUKeyType != OV_DSTU_KEY_NONE && a.dwKeyAgreementKind != 0)
    g.pKeyAgreementRequest = &requests[kNewKEPCertificate].b;
  if (a.dwInternational & OV_KEYS_RSA)
    g.pRSARequest = &requests[kNewRSACertificate].b;
  if (a.dwInternational & OV_KEYS_ECDSA)
    g.pECDSARequest = &requests[kNewECDSACertificate].b;
  g.bSilent = bSilent;
  g.hParent = a.hParent;
  r = GeneratePrivateKeyCore(g);
  if (r != 0)
    return r;

  // 8. The request, signed with the current key.
  SentCertificateRequests sent;
  // sent only points into requests, so the blobs must stay there until the message is built; they
  // move to pSent at the end.
  for (DWORD i = 0; i < kNewCertificateSlots; ++i)
    if (requests[i].b.data != nullptr)
      sent.pRequests[i] = &requests[i].b;
  LocalBlob request;
  // A filled request tells MakeNewCertificateRequest to complete this message rather than build a
  // new one.
  if (intermediate.b.data != nullptr)
    request.b = intermediate.Release();
  r = MakeNewCertificateRequest(bInPlace, current.Key(), current.Certificate(), sent, dwProtection,
                                intermediateKey.get(), &request.b, a.hParent, a.pszErrorText, a.pDialogContext);
  if (r != 0)
    return r;

  // 9. A renewal in place writes the new key now, unless the caller defers
  // it until the certificates are issued.
  if (bInPlace) {
    // Serves when the caller defers nothing: the key is written below, and the container is wiped
    // as this block ends.
    DeferredWrite local;
    DeferredWrite& w = pDeferred != nullptr ? *pDeferred : local;
    w.container.b = container.Release();
    w.keyInfo.b = keyInfo.Release();
    w.medium.dwTypeIndex = current.Medium().dwTypeIndex;
    w.medium.dwDevIndex = current.Medium().dwDevIndex;
    w.medium.pOpenDevice = current.Medium().pOpenDevice;
    // The passwords are copied because current is destroyed on return, while the deferred write
    // comes after the exchange.
    memcpy(w.medium.szPassword, current.Medium().szPassword, sizeof w.medium.szPassword);
    memcpy(w.medium.szNewPassword, current.Medium().szNewPassword, sizeof w.medium.szNewPassword);
    w.medium.dwNewTypeIndex = current.Medium().dwNewTypeIndex;
    w.medium.dwNewDevIndex = current.Medium().dwNewDevIndex;
    w.medium.bKnown = true;
    w.bPending = true;
    // Without a deferral the key is written before the outputs are set, so a failed write hands
    // out nothing.
    if (pDeferred == nullptr) {
      r = WriteNewKeyInPlace(a, w);
      if (r != 0)
        return r;
    }
  }

  // 10. The outputs.
  *pRequest = request.Release();
  // The requests now belong to the caller, who frees them with FreeSentRequests.
  for (DWORD i = 0; i < kNewCertificateSlots; ++i)
    pSent[i] = requests[i].Release();
  // In place the container already went to the deferred write, so only a renewal into a container
  // fills this output.
  if (!bInPlace && a.pNewContainer != nullptr && container.b.data != nullptr)
    *a.pNewContainer = container.Release();
  if (a.pszRequestFileName != nullptr)
    RequestFileName(a.pszRequestFileName);
  return 0;
}

// Empties the caller's outputs without freeing what they held, so they must not own memory on
// entry. It runs first so that an early return leaves no old values in them.
void ClearOutputs(const NewCertificateArguments& a) {
  Blob* outputs[] = {a.pRequest, a.pNewContainer, a.pCertificates[0], a.pCertificates[1], a.pCertificates[2],
                     a.pCertificates[3]};
  for (Blob* p : outputs)
    if (p != nullptr)
      *p = {0, nullptr};
  if (a.pszRequestFileName != nullptr)
    a.pszRequestFileName[0] = '\0';
}

bool CertificateServicesInitialized() { return ThePKIFormats() != nullptr && TheTrustedListServices().bInitialized; }

}  // namespace

void GetIntermediateKeyPassword(char* pszPassword, size_t cbPassword) {
  if (pszPassword == nullptr || cbPassword == 0)
    return;
  // The stored setting has priority. The text always ends inside cbPassword bytes when the
  // built-in one is used.
  if (!ReadProtectedStorageParameter(OV_INTERMEDIATE_KEY_PASSWORD_SETTING, pszPassword, cbPassword)) {
    const size_t n = strnlen(kDefaultIntermediatePassword, cbPassword - 1);
    memcpy(pszPassword, kDefaultIntermediatePassword, n);
    pszPassword[n] = '\0';
  }
}

// Each slot is emptied after its free, so the array can be filled again.
void FreeSentRequests(Blob pSent[kNewCertificateSlots]) {
  for (DWORD i = 0; i < kNewCertificateSlots; ++i)
    FreeFormats(&pSent[i]);
}

// All four outputs are required. A renewal in place writes the new key at once here, before any
// certificate has been issued, because no deferral is passed on.
DWORD GenerateKeysAndRequest(const NewCertificateArguments& a, Blob* pRequest, char* pszAddress, char* pszPort,
                             Blob pSent[kNewCertificateSlots]) {
  if (pRequest == nullptr || pszAddress == nullptr || pszPort == nullptr || pSent == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  return GenerateKeysAndRequestCore(a, pRequest, pszAddress, pszPort, pSent, nullptr);
}

// The outputs are emptied before the first check, so even a call that is refused at once leaves
// them empty.
DWORD GenerateKeysAndRequestChecked(const NewCertificateArguments& a, Blob* pRequest, char* pszAddress,
                                    char* pszPort, Blob pSent[kNewCertificateSlots]) {
  ClearOutputs(a);
  if (pRequest != nullptr)
    *pRequest = {0, nullptr};
  if (pSent != nullptr)
    for (DWORD i = 0; i < kNewCertificateSlots; ++i)
      pSent[i] = {0, nullptr};
  if (!CertificateServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  return GenerateKeysAndRequest(a, pRequest, pszAddress, pszPort, pSent);
}

// pRequest chooses the work: an empty blob gets a new message signed with pKey, a filled one is
// taken as the intermediate request and completed. In the second case pIntermediateKey is
// required.
DWORD MakeNewCertificateRequest(BOOL bRestore, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                const SentCertificateRequests& sent, DWORD dwProtection,
                                IPKIPrivateKey* pIntermediateKey, Blob* pRequest, HWND hParent, char* pszErrorText,
                                const void* pDialogContext) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const BOOL bShow = DialogsAllowed(pDialogContext);
  // Reports the failure and gives the same code back, so each check below can return it directly.
  auto fail = [&](DWORD dwCode, const char* pszText) {
    ReportErrorEx(dwCode, nullptr, pszText, pszErrorText, bShow, hParent, 0);
    return dwCode;
  };
  if (pKey == nullptr || pCertificate == nullptr || pRequest == nullptr)
    return fail(OV_ERROR_BAD_PARAMETER, NewCertificateRequestFailedText());
  // 1. The registration data with the requests.
  LocalBlob record;
  if (BuildNewCertificateRecord(sent, &record.b) != 0)
    return fail(OV_ERROR_DATA_FORMAT, CertificatesRequestFailedText());
  // 2. A key kept on a device signs through it.
  DWORD r = BindPrivateKeyToProviders(pKey);
  if (r != 0)
    return fail(bRestore ? OV_ERROR_NOT_SUPPORTED : r,
                bRestore ? OV_TEXT("Виникла помилка при тимчасовому відновленні діючих ключів ЕЦП у електронному "
                                   "ключеві чи апаратному модулі")
                         : NewCertificateRequestFailedText());
  if (pRequest->data == nullptr) {
    // 3. A new message signed with the key.
    if (!pFormats->BuildProtectedMessage(CMP_REQUEST_NEW_CERTIFICATE, 0, &record.b, dwProtection, pKey,
                                         pCertificate, nullptr, pRequest) ||
        pRequest->data == nullptr)
      return fail(OV_ERROR_DATA_FORMAT, NewCertificateRequestFailedText());
    return 0;
  }
  // 4. The intermediate request: the registration data and the
  // intermediate key's signature value over it go into the key's signer,
  // which signs again.
  LocalBlob value;
  PKIRef<IPKISignedData> signedData;
  // The protection chosen for the message also chooses the signing call. Without an intermediate
  // key bSigned is false and the request fails below.
  const BOOL bSigned = pIntermediateKey != nullptr &&
                       ((dwProtection & CMP_PROTECTION_RSA_ECDSA)
                            ? pFormats->SignDataValueEx(pIntermediateKey, &record.b, &value.b)
                            : pFormats->SignDataValue(pIntermediateKey, &record.b, &value.b));
  LocalBlob completed, recordValue;
  // The order matters: the message is decoded, both attributes are put in, and only then is it
  // encoded with pKey again. The first failure skips the rest and leaves pRequest as it came.
  if (!bSigned || !EncodeOctets(record.b, &recordValue.b) ||
      !pFormats->DecodeSignedData(pRequest, signedData.out()) || !signedData ||
      !pFormats->AddSignerAttributeToCertificateSigner(signedData.get(), pCertificate, kRenewalDataOID,
                                                      &recordValue.b) ||
      !pFormats->AddSignerAttributeToCertificateSigner(signedData.get(), pCertificate, kRenewalSignatureOID,
                                                      &value.b) ||
      !pFormats->EncodeSignedData(signedData.get(), pKey, pCertificate, &completed.b))
    return fail(OV_ERROR_DATA_FORMAT, NewCertificateRequestFailedText());
  // The old message is freed only when the completed one is ready to take its place.
  pFormats->FreeBlob(pRequest);
  *pRequest = completed.Release();
  return 0;
}

DWORD MakeNewCertificate(const NewCertificateArguments& a) {
  // 1.
  ClearOutputs(a);
  // Both this check and the offline one come before any key is read or any dialog is shown.
  if (!CertificateServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (IsOfflineMode())
    return OV_ERROR_OFFLINE_MODE;
  // 2.
  char szAddress[257] = "", szPort[6] = "";
  // The request, the sent blobs and the deferred key all stay here until the exchange has ended;
  // the deferred container is wiped on every way out.
  LocalBlob request;
  Blob sentBlobs[kNewCertificateSlots] = {};
  DeferredWrite deferred;
  DWORD r = GenerateKeysAndRequestCore(a, &request.b, szAddress, szPort, sentBlobs, &deferred);
  if (r != 0)
    return r;
  SentCertificateRequests sent;
  // Only filled slots are passed on, and sent points into sentBlobs, which must therefore outlive
  // the exchange.
  for (DWORD i = 0; i < kNewCertificateSlots; ++i)
    if (sentBlobs[i].data != nullptr)
      sent.pRequests[i] = &sentBlobs[i];
  // 4-6. The exchange and the issued certificates.
  Blob* certificates[kNewCertificateSlots] = {a.pCertificates[0], a.pCertificates[1], a.pCertificates[2],
                                              a.pCertificates[3]};
  r = ExchangeNewCertificateRequest(szAddress, szPort, &request.b, sent, certificates, a.hParent, a.pszErrorText,
                                    a.pDialogContext);
  // The key on the medium is replaced only after the exchange succeeded. If this write fails, r
  // carries its code and the certificates are dropped below as well.
  if (r == 0 && deferred.bPending)
    r = WriteNewKeyInPlace(a, deferred);
  // Nothing reads the requests after the exchange, so success and failure both free them here.
  FreeSentRequests(sentBlobs);
  if (r != 0) {
    // Nothing of a failed renewal is handed out.
    Blob* outputs[] = {a.pNewContainer, a.pCertificates[0], a.pCertificates[1], a.pCertificates[2],
                       a.pCertificates[3]};
    for (Blob* p : outputs)
      if (p != nullptr && p->data != nullptr) {
        // Only the container holds private keys, so it alone is wiped before the free.
        if (p == a.pNewContainer)
          ov::SecureWipe(p->data, p->length);
        FreeFormats(p);
      }
    if (a.pszRequestFileName != nullptr)
      a.pszRequestFileName[0] = '\0';
    return r;
  }
  // 3. The request, when the caller keeps it.
  if (a.pRequest != nullptr)
    *a.pRequest = request.Release();
  return 0;
}

// Gets certificates for requests the caller has already made: no key is generated and nothing is
// written to a medium. The key and its certificate only sign the message and stay the caller's.
DWORD MakeNewOwnCertificateWithCR(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszAddress,
                                  const char* pszPort, const Blob* pRequests[kNewCertificateSlots],
                                  Blob* pCertificates[kNewCertificateSlots], HWND hParent, char* pszErrorText,
                                  const void* pDialogContext) {
  // The array and each of its entries may be null; those present are emptied before the first
  // check can return.
  if (pCertificates != nullptr)
    for (DWORD i = 0; i < kNewCertificateSlots; ++i)
      if (pCertificates[i] != nullptr)
        *pCertificates[i] = {0, nullptr};
  if (!CertificateServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (IsOfflineMode())
    return OV_ERROR_OFFLINE_MODE;
  SentCertificateRequests sent;
  const bool bAny = CollectSentRequests(pRequests, &sent);
  // At least one request is needed, besides the key and certificate that sign the message.
  if (pKey == nullptr || pCertificate == nullptr || !bAny) {
    ReportErrorEx(OV_ERROR_BAD_PARAMETER, nullptr, CertificatesRequestFailedText(), pszErrorText,
                  DialogsAllowed(pDialogContext), hParent, 0);
    return OV_ERROR_BAD_PARAMETER;
  }
  char szAddress[257] = "", szPort[6] = "";
  if (pszAddress != nullptr)
    strncat(szAddress, pszAddress, 256);
  if (pszPort != nullptr)
    strncat(szPort, pszPort, 5);
  DWORD r = PrepareCMPServerForRequest(nullptr, pCertificate, szAddress, szPort, nullptr, hParent, pszErrorText,
                                       pDialogContext);
  if (r != 0)
    return r;
  // The caller's requests are signed as they come: the database version is
  // not asked, so the plain protection applies.
  LocalBlob request;
  r = MakeNewCertificateRequest(FALSE, pKey, pCertificate, sent, ProtectionForNewCertificate(FALSE, pCertificate, 0),
                                nullptr, &request.b, hParent, pszErrorText, pDialogContext);
  if (r != 0)
    return r;
  // The exchange is given an array of slots even when the caller wants no certificates back; all
  // its entries are then null.
  Blob* none[kNewCertificateSlots] = {nullptr, nullptr, nullptr, nullptr};
  return ExchangeNewCertificateRequest(szAddress, szPort, &request.b, sent,
                                       pCertificates != nullptr ? pCertificates : none, hParent, pszErrorText,
                                       pDialogContext);
}

DWORD MakeNewCertificateForKey(const NewCertificateArguments& a) {
  // Without a source MakeNewCertificate would ask the operator for a medium. Here that is allowed
  // only for a renewal in place, and other calls must name the current key.
  if (!a.bInPlace && a.pKey == nullptr && a.pContainer == nullptr && a.pKeyMedia == nullptr)
    return Report(a, OV_ERROR_BAD_PARAMETER, KeyGenerationFailedText());
  return MakeNewCertificate(a);
}

DWORD GenerateKeysAndRequestForKey(const NewCertificateArguments& a, Blob* pRequest) {
  char szAddress[257], szPort[6];
  // The slots start empty so that the free below is also right after a failed call.
  Blob sent[kNewCertificateSlots] = {};
  const DWORD r = GenerateKeysAndRequestChecked(a, pRequest, szAddress, szPort, sent);
  // Only the signed message goes to the caller; the server's address and port and the separate
  // requests are dropped.
  FreeSentRequests(sent);
  return r;
}
