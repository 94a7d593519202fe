#pragma once
// One medium of each device type, set up for a test: its settings, its
// device name and its password. The PKCS #11 medium is a fresh SoftHSM2
// token in a SoftHSM2 configuration of the test program's own.

#include <sys/stat.h>

#include <memory>
#include <string>

#include "TokenioTestSupport.h"

namespace tokeniotest {

class Medium {
 public:
  virtual ~Medium() = default;
  virtual const char* Type() const = 0;
  // Empty when the medium could not be set up (Missing says why).
  virtual std::string Device() const = 0;
  virtual std::string Password() const = 0;
  virtual std::string Missing() const { return std::string(); }
  TestSettings& Settings() { return m_settings; }

 protected:
  // A folder for a device, listed under `key`.
  std::string FolderDevice(const char* key) {
    std::string folder = m_settings.Folder().Path("medium");
    mkdir(folder.c_str(), 0700);
    m_settings.SetList(key, "Folders", {folder});
    return folder;
  }

  TestSettings m_settings;
};

class FileMedium : public Medium {
 public:
  FileMedium() : m_folder(FolderDevice(KM_SETTINGS_FILE_MEDIA)) {}
  const char* Type() const override { return KM_TYPE_FILE_MEDIA; }
  std::string Device() const override { return m_folder; }
  std::string Password() const override { return std::string(); }

 private:
  std::string m_folder;
};

class ProtectedMedium : public Medium {
 public:
  ProtectedMedium() : m_folder(FolderDevice(KM_SETTINGS_PROTECTED)) {
    // Few KDF rounds keep the tests quick; the default is the installed one.
    m_settings.SetNumber(KM_SETTINGS_PROTECTED, "KDFIterations", 1000);
  }
  const char* Type() const override { return KM_TYPE_PROTECTED; }
  std::string Device() const override { return m_folder; }
  std::string Password() const override { return "medium-Pass-7"; }

 private:
  std::string m_folder;
};

// The SoftHSM2 module, or "" when it is not installed.
std::string SoftHsmModule();
// SoftHSM2 is set up once per test program, in a folder of its own.
class SoftHsm {
 public:
  static SoftHsm& Get();
  bool Ready() const { return m_ready; }
  // A new token with a label of its own; its device name, or "".
  std::string NewToken(const std::string& userPin, const std::string& soPin);
  const std::string& Module() const { return m_module; }

 private:
  SoftHsm();
  ovtest::TempFolder m_folder{"tokenio_softhsm_"};
  std::string m_module;
  bool m_ready = false;
  int m_tokens = 0;
};

class TokenMedium : public Medium {
 public:
  static constexpr const char* kUserPin = "2468";
  static constexpr const char* kSOPin = "97531";
  TokenMedium();
  const char* Type() const override { return KM_TYPE_PKCS11; }
  std::string Device() const override { return m_device; }
  std::string Password() const override { return kUserPin; }
  std::string Missing() const override { return m_missing; }

 private:
  std::string m_device;
  std::string m_missing;
};

// The media of the parameterised tests by index: 0 a file folder, 1 a
// PKCS #11 token, any other the protected medium.
inline std::unique_ptr<Medium> MakeMedium(int n) {
  switch (n) {
    case 0:
      return std::make_unique<FileMedium>();
    case 1:
      return std::make_unique<TokenMedium>();
    default:
      return std::make_unique<ProtectedMedium>();
  }
}

}  // namespace tokeniotest
