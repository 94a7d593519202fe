/*
 * Sets up PKCS #11 test media on SoftHSM2. The first TokenMedium triggers the shared setup, which
 * points SOFTHSM2_CONF at a private configuration; each medium then creates its own token and
 * looks it up among the listed devices. A step that fails leaves the device name empty and its
 * reason in m_missing.
 */
#include "TestMedia.h"

#include <unistd.h>

#include <fstream>

namespace tokeniotest {

std::string SoftHsmModule() {
  for (const char* path : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
                           "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so"})
    if (access(path, R_OK) == 0) return path;
  return std::string();
}

SoftHsm& SoftHsm::Get() {
  static SoftHsm s_instance;
  return s_instance;
}

SoftHsm::SoftHsm() : m_module(SoftHsmModule()) {
  // Returning early leaves m_ready false, which makes NewToken give "" without running the tool.
  if (m_module.empty() || m_folder.Dir().empty() || ovtest::RunQuiet("command -v softhsm2-util") != 0) return;
  std::string tokens = m_folder.Path("tokens");
  mkdir(tokens.c_str(), 0700);
  std::string conf = m_folder.Path("softhsm2.conf");
  std::ofstream(conf) << "directories.tokendir = " << tokens << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  // The module and the tools both read it from here.
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  m_ready = true;
}

std::string SoftHsm::NewToken(const std::string& userPin, const std::string& soPin) {
  if (!m_ready) return std::string();
  // The count rises even when the tool fails, so no label repeats within a process: process 812
  // gets ovtest812-1, then ovtest812-2.
  std::string label = "ovtest" + std::to_string(getpid()) + "-" + std::to_string(++m_tokens);
  if (ovtest::RunQuiet("softhsm2-util --init-token --free --label " + label + " --pin " + userPin + " --so-pin " +
                       soPin) != 0)
    return std::string();
  return label;
}

TokenMedium::TokenMedium() {
  SoftHsm& hsm = SoftHsm::Get();
  if (!hsm.Ready()) {
    m_missing = "softhsm2";
    return;
  }
  std::string label = hsm.NewToken(kUserPin, kSOPin);
  if (label.empty()) {
    m_missing = "a SoftHSM2 token";
    return;
  }
  m_settings.SetText(KM_SETTINGS_PKCS11, "Module", hsm.Module());
  // The device name is the label and the serial SoftHSM2 chose.
  TypeObject type = MakeType(KM_TYPE_PKCS11);
  char name[257] = {};
  // Matching through " (" keeps ovtest812-1 from also accepting ovtest812-10.
  for (DWORD i = 0; type && type->EnumDevices(i, name, 0) == KM_OK; ++i)
    if (std::string(name).rfind(label + " (", 0) == 0) m_device = name;
  if (m_device.empty()) m_missing = "the new token among the devices";
}

}  // namespace tokeniotest
