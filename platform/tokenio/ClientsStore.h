#pragma once
// ClientsExtension over a device type's own storage: the users (clients) a
// device keeps and its labeled data. The client list is one stored record;
// each label's data is stored apart. The device types say only where those
// go (file media: files of the device folder; PKCS #11: data objects).
//
// A client is {first text (its name, unique), second text, kind 1-3, third
// text}; none of them is a secret, the device hands all of them back. The
// last argument of the operations is reserved and ignored.

#include <string>
#include <vector>

#include "KMSupport.h"

namespace tokenio {

class ClientsStore : public IClientsExtension {
 public:
  DWORD GetVersion() override { return kVersion; }
  DWORD EnumClients(DWORD dwIndex, char* pszFirst, char* pszSecond, DWORD* pdwKind, char* pszThird,
                    DWORD dwLast) override;
  BOOL AddClient(const char* pszFirst, const char* pszSecond, DWORD dwKind, const char* pszThird,
                 DWORD dwLast) override;
  BOOL ChangeClient(const char* pszName, const char* pszFirst, const char* pszSecond, DWORD dwKind,
                    const char* pszThird, DWORD dwLast) override;
  BOOL RemoveClient(const char* pszName) override;
  BOOL ReadLabeledData(const char* pszLabel, BYTE* pBuffer, DWORD* pdwLength) override;
  BOOL WriteLabeledData(const char* pszLabel, const BYTE* pData, DWORD dwLength) override;
  BOOL RemoveLabeledData(const char* pszLabel) override;

  static constexpr DWORD kVersion = 9;

  struct Client {
    std::string first, second, third;
    DWORD kind = 0;
  };
  // The stored form of the list: "OVCL", u32 version 1, u32 count, then per
  // client u32 kind and three texts, each u16 length and bytes
  // (little-endian). Decode refuses anything else.
  static std::vector<uint8_t> Encode(const std::vector<Client>& clients);
  static bool Decode(const uint8_t* p, size_t n, std::vector<Client>& clients);

 protected:
  ~ClientsStore() = default;
  // Whether a device is open: every operation needs one.
  virtual bool DeviceOpen() const = 0;
  // A label the device can keep (its own names excepted).
  virtual bool LabelAllowed(const std::string& label) const;
  // The stored list (KM_E_NO_DATA when there is none yet) and its writing.
  virtual DWORD ReadClientList(ov::SecureBytes& out) = 0;
  virtual DWORD WriteClientList(const uint8_t* data, size_t size) = 0;
  virtual DWORD ReadLabeled(const std::string& label, ov::SecureBytes& out) = 0;
  virtual DWORD WriteLabeled(const std::string& label, const uint8_t* data, size_t size) = 0;
  virtual DWORD RemoveLabeled(const std::string& label) = 0;

 private:
  DWORD Load(std::vector<Client>& clients);
  DWORD Store(const std::vector<Client>& clients);
};

}  // namespace tokenio
