// The dialog library without a display: every dialog is answered from a
// script, so that each dialog path of ovsign runs unattended.
//
// OV_AUTHUI_SCRIPT names a script file; OV_AUTHUI_ANSWERS holds the same
// lines separated by ';' (read after the file). A line is
//   <operation> = <answer> [name=value ...]
// where the answer is the operation's result (nonzero: the operator
// accepts) and the values fill what the dialog gives back: user and
// password (the proxy dialog), proxyuser, proxypassword and proxyknown (the
// block's proxy credentials), selected (the DER certificate files, separated
// by ',', that a list dialog hands back), answer (the number a certificate choice writes; the
// certificate checker's result code), type,
// device and password (what a key-medium dialog hands back) and extra (1:
// the write dialog's extra choice is taken). Passwords are never logged. The first line naming an operation is taken;
// a dialog no line names is refused (0). The script is read at each call.
// OV_AUTHUI_VERSION sets the interface version (default 46); OV_AUTHUI_LOG
// names a file that gets one line per operation called.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "authui/AuthUIInterface.h"
#include "authui/CertificateListResult.h"
#include "authui/EventsLogInterface.h"
#include "winport.h"

namespace {

const DWORD kDefaultVersion = 46;

struct Answer {
  bool found = false;
  int result = 0;
  std::map<std::string, std::string> values;
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool ParseLine(const std::string& line, const char* pszOperation, Answer* pAnswer) {
  size_t eq = line.find('=');
  if (eq == std::string::npos || Trim(line.substr(0, eq)) != pszOperation)
    return false;
  std::istringstream rest(line.substr(eq + 1));
  std::string word;
  if (!(rest >> word))
    return false;
  pAnswer->result = atoi(word.c_str());
  while (rest >> word) {
    size_t at = word.find('=');
    if (at != std::string::npos)
      pAnswer->values[word.substr(0, at)] = word.substr(at + 1);
  }
  pAnswer->found = true;
  return true;
}

Answer FindAnswer(const char* pszOperation) {
  Answer answer;
  if (const char* pszFile = getenv("OV_AUTHUI_SCRIPT")) {
    std::ifstream in(pszFile);
    for (std::string line; std::getline(in, line);)
      if (ParseLine(line, pszOperation, &answer))
        return answer;
  }
  if (const char* pszAnswers = getenv("OV_AUTHUI_ANSWERS")) {
    std::istringstream in(pszAnswers);
    for (std::string line; std::getline(in, line, ';');)
      if (ParseLine(line, pszOperation, &answer))
        return answer;
  }
  return answer;
}

void Log(const std::string& line) {
  const char* pszFile = getenv("OV_AUTHUI_LOG");
  if (pszFile == nullptr)
    return;
  // One line per operation: a line feed of a text shows as "\n".
  std::string escaped;
  for (char c : line)
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  if (FILE* f = fopen(pszFile, "a")) {
    fprintf(f, "%s\n", escaped.c_str());
    fclose(f);
  }
}

std::string Hex(DWORD v) {
  char sz[24];
  snprintf(sz, sizeof(sz), "0x%lX", static_cast<unsigned long>(v));
  return sz;
}

// The block as the log shows it: flags, text and whether objects were given.
std::string Describe(const GUIParameterBlock* p) {
  if (p == nullptr)
    return " block=null";
  std::string s = " flags=" + Hex(p->dwFlags);
  if (p->szText[0] != '\0')
    s += " text=" + std::string(p->szText, strnlen(p->szText, sizeof(p->szText)));
  if (p->pKeyMedia != nullptr)
    s += " keymedia";
  if (p->pFormats != nullptr)
    s += " formats";
  if (p->pConnectors != nullptr)
    s += " connectors";
  if (p->pSettings != nullptr)
    s += " settings";
  if (p->pLDAP != nullptr)
    s += " ldap";
  if (p->pCertificates != nullptr && p->pCRLs != nullptr)
    s += " stores";
  if (p->pKMExtension != nullptr)
    s += " extensions";
  return s;
}

void CopyValue(const Answer& a, const char* pszName, char* pszOut, size_t cbOut) {
  auto it = a.values.find(pszName);
  if (it == a.values.end() || pszOut == nullptr || cbOut == 0)
    return;
  snprintf(pszOut, cbOut, "%s", it->second.c_str());
}

// A dialog: logged, answered from the script, the block's proxy values
// written when the script gives them.
int Dialog(const char* pszOperation, GUIParameterBlock* pBlock, const std::string& details = std::string()) {
  Log(pszOperation + Describe(pBlock) + details);
  Answer a = FindAnswer(pszOperation);
  if (pBlock != nullptr) {
    CopyValue(a, "proxyuser", pBlock->szProxyUser, sizeof(pBlock->szProxyUser));
    CopyValue(a, "proxypassword", pBlock->szProxyPassword, sizeof(pBlock->szProxyPassword));
    auto it = a.values.find("proxyknown");
    if (it != a.values.end())
      pBlock->dwProxyKnown = static_cast<uint32_t>(atoi(it->second.c_str()));
  }
  return a.result;
}

// A list dialog: an accepted list hands back the certificates of the DER
// files that the scripted selection names (separated by ','), freed by
// FreeCertificateListResult. A file that cannot be read ends the list.
struct ListResult : CertificateListResult {
  std::vector<std::vector<BYTE>> files;
  std::vector<const BYTE*> pointers;
  std::vector<DWORD> lengths;
};

int List(const char* pszOperation, GUIParameterBlock* pBlock, void** ppResult) {
  int r = Dialog(pszOperation, pBlock, pBlock != nullptr && pBlock->pCertificates != nullptr ? " store" : "");
  Answer a = FindAnswer(pszOperation);
  auto it = a.values.find("selected");
  if (r != 0 && it != a.values.end() && ppResult != nullptr) {
    ListResult* pList = new ListResult();
    pList->dwCount = 0;
    std::istringstream names(it->second);
    for (std::string name; std::getline(names, name, ',');) {
      std::ifstream in(name, std::ios::binary);
      std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.empty())
        break;
      pList->files.push_back(std::move(bytes));
    }
    for (const std::vector<BYTE>& file : pList->files) {
      pList->pointers.push_back(file.data());
      pList->lengths.push_back(static_cast<DWORD>(file.size()));
    }
    pList->dwCount = pList->files.size();
    pList->ppCertificates = pList->pointers.data();
    pList->pdwLengths = pList->lengths.data();
    *ppResult = static_cast<CertificateListResult*>(pList);
  }
  return r;
}

std::string HexBytes(const BYTE* p, size_t cb) {
  std::string s;
  for (size_t i = 0; i < cb; i++) {
    char sz[3];
    snprintf(sz, sizeof(sz), "%02X", p[i]);
    s += sz;
  }
  return s;
}

// What the certificate checker is asked, as the log shows it.
std::string DescribeCheck(const CertificateCheckRequest* p) {
  if (p == nullptr)
    return std::string();
  std::string s = " check option=" + std::to_string(p->dwDialogOption) + " hash=" + std::to_string(p->dwHashKind);
  if (p->ppCertificate != nullptr && *p->ppCertificate != nullptr)
    s += " certificate";
  if (p->pszIssuer != nullptr)
    s += " issuer=" + std::string(p->pszIssuer);
  if (p->pSerial != nullptr)
    s += " serial=" + HexBytes(p->pSerial, 20);
  if (p->pKeyID != nullptr)
    s += " keyid=" + HexBytes(p->pKeyID, 32);
  if (p->pSigner != nullptr)
    s += " signer";
  if (p->pIssuerCertificate != nullptr)
    s += " issuercertificate";
  if (p->pCheckTime != nullptr)
    s += " time";
  if (p->bNoNetwork)
    s += " nonetwork";
  if (p->bNoCRLCheck)
    s += " nocrl";
  return s;
}

// A certificate choice writes the scripted answer number; as the
// certificate checker its value is the check asked for.
int Select(const char* pszOperation, GUIParameterBlock* pBlock, void* pValue, DWORD* pdwAnswer) {
  int r = Dialog(pszOperation, pBlock, DescribeCheck(static_cast<const CertificateCheckRequest*>(pValue)));
  Answer a = FindAnswer(pszOperation);
  auto it = a.values.find("answer");
  if (it != a.values.end() && pdwAnswer != nullptr)
    *pdwAnswer = static_cast<DWORD>(strtoul(it->second.c_str(), nullptr, 10));
  return r;
}

// The scripted type and device of a key-medium dialog, where given.
void ScriptedMedium(const Answer& a, DWORD* pdwType, DWORD* pdwDevice) {
  auto it = a.values.find("type");
  if (it != a.values.end())
    *pdwType = static_cast<DWORD>(strtoul(it->second.c_str(), nullptr, 10));
  it = a.values.find("device");
  if (it != a.values.end())
    *pdwDevice = static_cast<DWORD>(strtoul(it->second.c_str(), nullptr, 10));
}

// A key-medium dialog fills the selection from the script; the log shows
// whether a preset came, never the password.
int KeyMedia(const char* pszOperation, GUIParameterBlock* pBlock, KeyMediaSelection* pSelection, void* pPreset,
             const std::string& details = std::string()) {
  int r = Dialog(pszOperation, pBlock, (pPreset != nullptr ? " preset" : "") + details);
  Answer a = FindAnswer(pszOperation);
  if (pSelection != nullptr) {
    ScriptedMedium(a, &pSelection->dwTypeIndex, &pSelection->dwDevIndex);
    CopyValue(a, "password", pSelection->szPassword, sizeof(pSelection->szPassword));
  }
  return r;
}

// A newer key-medium dialog writes the scripted type and device into the
// caller's record; the log shows the value a preset carries.
int Record(const char* pszOperation, GUIParameterBlock* pBlock, KeyMediaRecord* pRecord,
           KeyMediaRecord* pPreset, const std::string& details = std::string()) {
  std::string preset;
  if (pPreset != nullptr) {
    preset = " preset";
    if (pPreset->dwMask & KEY_MEDIA_RECORD_VALUE)
      preset += " presetvalue=" + std::to_string(pPreset->dwValue);
  }
  int r = Dialog(pszOperation, pBlock, preset + details);
  Answer a = FindAnswer(pszOperation);
  if (pRecord != nullptr)
    ScriptedMedium(a, &pRecord->dwTypeIndex, &pRecord->dwDevIndex);
  return r;
}

class AuthUI final : public IAuthUI {
 public:
  void Release() override {
    Log("Release");
    if (m_pEventsLog != nullptr)
      m_pEventsLog->Release();
    m_pEventsLog = nullptr;
  }
  int ShowSettingsDialog(GUIParameterBlock* pBlock, DWORD, DWORD dwMode, void*, HWND) override {
    return Dialog("ShowSettingsDialog", pBlock, " mode=" + std::to_string(dwMode));
  }
  int ShowProxyAuthenticationDialog(GUIParameterBlock* pBlock, char* pszUser, char* pszPassword, void*,
                                    HWND) override {
    int r = Dialog("ShowProxyAuthenticationDialog", pBlock);
    Answer a = FindAnswer("ShowProxyAuthenticationDialog");
    CopyValue(a, "user", pszUser, 65);
    CopyValue(a, "password", pszPassword, 65);
    return r;
  }
  void ShowProgressWindow(GUIParameterBlock* pBlock, DWORD dwKind, const char* pszText, BOOL, DWORD,
                          HWND) override {
    Dialog("ShowProgressWindow", pBlock,
           " kind=" + std::to_string(dwKind) + " message=" + (pszText ? pszText : ""));
  }
  void CloseProgressWindow(GUIParameterBlock* pBlock) override { Dialog("CloseProgressWindow", pBlock); }
  int ShowCertificatesDialog(GUIParameterBlock* pBlock, DWORD, DWORD, void*, HWND) override {
    return Dialog("ShowCertificatesDialog", pBlock);
  }
  int ShowCRLsDialog(GUIParameterBlock* pBlock, DWORD, void*, HWND) override { return Dialog("ShowCRLsDialog", pBlock); }
  int ShowCertificateDialog(GUIParameterBlock* pBlock, void* pCertificate, DWORD, void* pValue, HWND) override {
    std::string details = pCertificate != nullptr ? " certificate" : "";
    if (pValue != nullptr)
      details += " title=" + std::string(static_cast<const char*>(pValue));
    return Dialog("ShowCertificateDialog", pBlock, details);
  }
  int ShowSignInfoDialog(GUIParameterBlock* pBlock, void*, DWORD, void*, HWND) override {
    return Dialog("ShowSignInfoDialog", pBlock);
  }
  int ShowKeyInfoDialog(GUIParameterBlock* pBlock, void*, DWORD, void*, HWND) override {
    return Dialog("ShowKeyInfoDialog", pBlock);
  }
  int ShowSignInfoDialogEx(GUIParameterBlock* pBlock, void*, DWORD, void*, HWND) override {
    return Dialog("ShowSignInfoDialogEx", pBlock);
  }
  int ShowCertificateListDialog(GUIParameterBlock* pBlock, DWORD, void*, void** ppResult, HWND) override {
    return List("ShowCertificateListDialog", pBlock, ppResult);
  }
  void FreeCertificateListResult(void* pResult) override {
    Log("FreeCertificateListResult");
    delete static_cast<ListResult*>(static_cast<CertificateListResult*>(pResult));
  }
  int ShowSelectCertificateDialog(GUIParameterBlock* pBlock, DWORD, void* pValue, DWORD* pdwAnswer, HWND) override {
    return Select("ShowSelectCertificateDialog", pBlock, pValue, pdwAnswer);
  }
  int ShowKeyCertificatesDialog(GUIParameterBlock* pBlock, void*, void*, HWND) override {
    return Dialog("ShowKeyCertificatesDialog", pBlock);
  }
  int ShowCertificateListDialogEx(GUIParameterBlock* pBlock, DWORD, void*, void** ppResult, HWND) override {
    return List("ShowCertificateListDialogEx", pBlock, ppResult);
  }
  int ShowSelectCertificateDialog32(GUIParameterBlock* pBlock, DWORD, void* pValue, DWORD* pdwAnswer, HWND) override {
    return Select("ShowSelectCertificateDialog32", pBlock, pValue, pdwAnswer);
  }
  int ShowSelectCertificateDialog34(GUIParameterBlock* pBlock, DWORD, void* pValue, DWORD* pdwAnswer, HWND) override {
    return Select("ShowSelectCertificateDialog34", pBlock, pValue, pdwAnswer);
  }
  int ShowKeyMediaDialog(GUIParameterBlock* pBlock, KeyMediaSelection* pSelection, void* pPreset, DWORD, DWORD,
                         void*, HWND) override {
    return KeyMedia("ShowKeyMediaDialog", pBlock, pSelection, pPreset);
  }
  int ShowWriteKeyMediaDialog(GUIParameterBlock* pBlock, KeyMediaSelection* pSelection, void* pPreset, void*,
                              HWND) override {
    int r = KeyMedia("ShowWriteKeyMediaDialog", pBlock, pSelection, pPreset);
    Answer a = FindAnswer("ShowWriteKeyMediaDialog");
    auto it = a.values.find("extra");
    if (it != a.values.end() && pBlock != nullptr) {
      // The newer libraries answer in bit 0x800, the older in the whole word.
      bool bTaken = atoi(it->second.c_str()) != 0;
      if (pBlock->dwFlags & 0x400)
        pBlock->dwFlags = bTaken ? pBlock->dwFlags | 0x800 : pBlock->dwFlags & ~0x800u;
      else
        pBlock->dwFlags = bTaken ? 1 : 0;
    }
    return r;
  }
  int ShowChangePasswordDialogBasic(GUIParameterBlock* pBlock, KeyMediaSelection* pSelection, void* pPreset, DWORD,
                                    void*, HWND) override {
    return KeyMedia("ShowChangePasswordDialogBasic", pBlock, pSelection, pPreset);
  }
  int ShowKeyMediaPasswordDialog(GUIParameterBlock* pBlock, KeyMediaSelection* pSelection, void* pPreset, void*,
                                 const char* pszCaption, HWND) override {
    return KeyMedia("ShowKeyMediaPasswordDialog", pBlock, pSelection, pPreset,
                    std::string(" caption=") + (pszCaption ? pszCaption : ""));
  }
  int ShowKeyMediaDialogWithSettings(GUIParameterBlock* pBlock, KeyMediaSelection* pSelection, void* pPreset, DWORD,
                                     DWORD, void*, void* pExtra, HWND) override {
    return KeyMedia("ShowKeyMediaDialogWithSettings", pBlock, pSelection, pPreset, pExtra ? " extra" : "");
  }
  int ShowKeyMediaDialogEx(GUIParameterBlock* pBlock, KeyMediaRecord* pRecord, KeyMediaRecord* pPreset,
                           void*, HWND) override {
    return Record("ShowKeyMediaDialogEx", pBlock, pRecord, pPreset);
  }
  int ShowWriteKeyMediaDialogEx(GUIParameterBlock* pBlock, KeyMediaRecord* pRecord, KeyMediaRecord* pPreset,
                                void*, HWND) override {
    return Record("ShowWriteKeyMediaDialogEx", pBlock, pRecord, pPreset);
  }
  int ShowChangePasswordDialog(GUIParameterBlock* pBlock, KeyMediaRecord* pRecord, KeyMediaRecord* pPreset,
                               void*, HWND) override {
    return Record("ShowChangePasswordDialog", pBlock, pRecord, pPreset);
  }
  int ShowKeyMediaPasswordDialogEx(GUIParameterBlock* pBlock, KeyMediaRecord* pRecord,
                                   KeyMediaRecord* pPreset, const char* pszCaption, HWND) override {
    return Record("ShowKeyMediaPasswordDialogEx", pBlock, pRecord, pPreset,
                  std::string(" caption=") + (pszCaption ? pszCaption : ""));
  }
  int SetPrivateKeyManager(void* pManager) override {
    Log(std::string("SetPrivateKeyManager") + (pManager ? " manager" : " none"));
    return 1;
  }
  int SetEventsLog(void* pEventsLog) override {
    Log("SetEventsLog");
    if (m_pEventsLog != nullptr)
      m_pEventsLog->Release();
    m_pEventsLog = static_cast<ICAEventsLog*>(pEventsLog);
    return 1;
  }
  int ShowSecureConfirmDialog(GUIParameterBlock* pBlock, DWORD, HANDLE, const char* pszText, HWND) override {
    return Dialog("ShowSecureConfirmDialog", pBlock, std::string(" message=") + (pszText ? pszText : ""));
  }
  int ShowSecureConfirmDialogEx(GUIParameterBlock* pBlock, DWORD, HANDLE, const char* pszText, DWORD, void*,
                                HWND) override {
    return Dialog("ShowSecureConfirmDialogEx", pBlock, std::string(" message=") + (pszText ? pszText : ""));
  }
  int SetPrivateKeyManagerEx(DWORD dwGeneration, void* pManager) override {
    Log("SetPrivateKeyManagerEx " + std::to_string(dwGeneration) + (pManager ? " manager" : " none"));
    return 1;
  }
  int StartKeyManagerServices() override {
    Log("StartKeyManagerServices");
    return 1;
  }
  int ShowSignServerWaitWindow(GUIParameterBlock* pBlock, const char* pszText, DWORD, void*, HWND) override {
    return Dialog("ShowSignServerWaitWindow", pBlock, std::string(" message=") + (pszText ? pszText : ""));
  }
  void CloseSignServerWaitWindow(GUIParameterBlock* pBlock) override { Dialog("CloseSignServerWaitWindow", pBlock); }

 private:
  ICAEventsLog* m_pEventsLog = nullptr;
};

AuthUI s_AuthUI;

} // namespace

// AUTHUIGetInterface writes the library's one dialog object; nonzero on
// success.
OV_EXPORT int AUTHUIGetInterface(void** ppInterface) {
  if (ppInterface == nullptr)
    return 0;
  *ppInterface = static_cast<IAuthUI*>(&s_AuthUI);
  return 1;
}

OV_EXPORT DWORD AUTHUIGetInterfaceVersion() {
  const char* pszVersion = getenv("OV_AUTHUI_VERSION");
  return pszVersion != nullptr ? static_cast<DWORD>(strtoul(pszVersion, nullptr, 10)) : kDefaultVersion;
}

// PEMGUIGetInterface and DGUIGetInterface: no such dialogs here.
OV_EXPORT int PEMGUIGetInterface(void** ppInterface) {
  if (ppInterface != nullptr)
    *ppInterface = nullptr;
  return 0;
}

OV_EXPORT int DGUIGetInterface(void** ppInterface) {
  if (ppInterface != nullptr)
    *ppInterface = nullptr;
  return 0;
}
