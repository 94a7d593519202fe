#ifndef OVSIGN_KEYS_CAKMEXTENSION_H
#define OVSIGN_KEYS_CAKMEXTENSION_H

// CAKMExtension: the registry of extra key-media types that applications
// add beside tokenio's; each entry names a type and the factory of its
// device-type objects. The list has its own lock.

#include "GenericList.h"
#include "authui/KeyMediaObjects.h"

class CAKMExtension final : public ICAKMExtension {
 public:
  CAKMExtension() = default;
  ~CAKMExtension() override = default;
  CAKMExtension(const CAKMExtension&) = delete;
  CAKMExtension& operator=(const CAKMExtension&) = delete;

  void Release() override;
  DWORD GetVersion() override { return 4; }
  DWORD GetKeyMediaTypeName(DWORD dwIndex, char* pszName) override;
  IKMDeviceType* GetKeyMediaType(const char* pszName) override;

  // AddKeyMediaType appends a type (names cut to 255 characters); 1, or 0
  // when either argument is null or memory runs out.
  int AddKeyMediaType(const char* pszName, KMDeviceTypeFactory pfnFactory);
  int GetCount() const { return m_Types.GetCount(); }

 private:
  GenericList m_Types;
};

#endif
