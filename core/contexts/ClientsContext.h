#ifndef OVSIGN_CONTEXTS_CLIENTSCONTEXT_H
#define OVSIGN_CONTEXTS_CLIENTSCONTEXT_H

// OVClientsContext: one opened key-media device and its "ClientsExtension",
// the list of users (clients) and the labeled data the device keeps itself.
// The context only checks the lengths of what it passes through; what the
// fields mean is the device's. A context handle is the object's address,
// registered in the clients-context registry, which holds one reference.

#include <mutex>

#include "frame/OVObject.h"
#include "tokenio/KeyMediaInterface.h"

class OVClientsContext final : public OVObject {
 public:
  OVClientsContext() = default;
  ~OVClientsContext() override;

  // Open opens the device of a type by their names: 0; 65535 the context
  // holds a device already; 17 no such type, its info or the device; 18 a
  // refused password; 65534 no key-media library, an empty password the
  // type cannot take, or a device without the extension (it is closed
  // again). Failures are reported.
  DWORD Open(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword);
  // OpenDevice: the same with a device-type object the context takes over
  // (released on failure).
  DWORD OpenDevice(IKMDeviceType* pType, const char* pszDeviceName, const char* pszPassword);

  // The operations: 65534 without the extension (labeled data: below
  // version 9); 2 a field out of its limits; 17 the device refused; 7 past
  // the last client. Nothing is reported here.
  DWORD EnumClients(DWORD dwIndex, char* pszFirst, char* pszSecond, DWORD* pdwKind, char* pszText, DWORD dwLast);
  DWORD AddClient(const char* pszFirst, const char* pszSecond, DWORD dwKind, const char* pszThird, DWORD dwLast);
  DWORD ChangeClient(const char* pszName, const char* pszFirst, const char* pszSecond, DWORD dwKind,
                     const char* pszThird, DWORD dwLast);
  DWORD RemoveClient(const char* pszName);
  // GetLabeledData: the data in new library memory (OVFreeMemory); 6 none.
  DWORD GetLabeledData(const char* pszLabel, BYTE** ppData, DWORD* pdwLength);
  DWORD SetLabeledData(const char* pszLabel, const BYTE* pData, DWORD dwLength);
  DWORD RemoveLabeledData(const char* pszLabel);

 private:
  DWORD LabeledDataVersion();

  // One device object answers one thread at a time.
  std::mutex m_Lock;
  IKMDeviceType* m_pType = nullptr;
  IClientsExtension* m_pExtension = nullptr;
};

#endif
