// The agent's TLS files as the manager makes and imports them, in a scratch
// home folder, with the key manager of the TLS library the agent loads, and
// openssl, certutil, curl and chromium as the peers that must accept them.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AgentKeys.h"
#include "IOVSignAgent.h"
#include "OVSATrustedSitesList.h"
#include "TempFolder.h"
#include "testing/AgentKeysFixture.h"
#include "testing/LoopbackPorts.h"

namespace {

using ovtest::ReadFile;
using ovtest::RunPython;
using ovtest::RunShell;
using ovtest::ShellResult;
using ovtest::TempFolder;
using agentkeystest::AgentKeysTest;
using agentkeystest::Quoted;

// Dialogs that record what they were asked to show and answer as set.
struct FakeDialogs : IAgentKeysDialogs {
  bool bAnswer = false;
  std::vector<std::string> shown;
  bool ShowPrompt(const char* pszText) override {
    shown.push_back(std::string("prompt ") + pszText);
    return bAnswer;
  }
  void ShowError(const char* pszText) override { shown.push_back(std::string("error ") + pszText); }
  void ShowProgress(const char* pszText) override { shown.push_back(std::string("progress ") + pszText); }
  void HideProgress() override { shown.push_back("hide"); }
};

int Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}


// The browser's row, and the rows that run the stores' tools most, in
// processes of their own: chromium and the tools take their time.
class AgentKeysBrowser : public AgentKeysTest {};
class AgentKeysStores : public AgentKeysTest {};

// A fresh home: three files that openssl takes as a CA and a localhost
// server under it, private where they must be; a second check keeps them.
TEST_F(AgentKeysTest, FreshHomeGetsAGoodSet) {
  ASSERT_TRUE(m_pKeys->CheckAndGenerateKeys());
  EXPECT_EQ(Common().bCertImportedSystem, 0);
  EXPECT_EQ(Mode(m_folder), 0700);
  EXPECT_EQ(Mode(KeyFile()), 0600);
  EXPECT_EQ(Mode(CA()), 0644);
  EXPECT_EQ(Mode(Server()), 0644);
  const ShellResult r = RunPython(
      "import subprocess, sys\n"
      "ca, server, key = open(sys.argv[1]).read().split()\n"
      "def run(*args):\n"
      "    p = subprocess.run(args, capture_output=True, text=True)\n"
      "    return p.stdout + p.stderr\n"
      "def has(text, *parts):\n"
      "    return all(p in text for p in parts)\n"
      "print('verify', run('openssl', 'verify', '-CAfile', ca, server).strip())\n"
      "s = run('openssl', 'x509', '-in', server, '-noout', '-text')\n"
      "print('server', has(s, 'DNS:localhost', 'CA:FALSE', 'TLS Web Server Authentication', 'sha256WithRSA',\n"
      "    'Public-Key: (2048 bit)', 'Subject: C = UA, O = JSC Velmor, OU = OV Sign Agent, CN = localhost'))\n"
      "c = run('openssl', 'x509', '-in', ca, '-noout', '-text')\n"
      "print('ca', has(c, 'CA:TRUE, pathlen:0', 'Certificate Sign', 'Permitted:', 'DNS:localhost',\n"
      "    'IP:127.0.0.1/255.255.255.255', 'Subject: C = UA, O = JSC Velmor, OU = OV Sign Agent, CN = OV Sign Agent CA'))\n"
      "import datetime\n"
      "for name, path in (('server', server), ('ca', ca)):\n"
      "    dates = dict(l.split('=', 1) for l in run('openssl', 'x509', '-in', path, '-noout', '-dates').split('\\n') if l)\n"
      "    f = '%b %d %H:%M:%S %Y GMT'\n"
      "    days = datetime.datetime.strptime(dates['notAfter'], f) - datetime.datetime.strptime(dates['notBefore'], f)\n"
      "    print(name, 'days', days.days, days.seconds)\n"
      "print('key', run('openssl', 'pkey', '-in', key, '-noout', '-check').strip().split('\\n')[-1])\n"
      "print('key certs', open(key).read().count('BEGIN CERTIFICATE'), 'CA last', open(key).read().rstrip().endswith(open(ca).read().rstrip()))\n"
      "print('pair', run('openssl', 'x509', '-in', key, '-noout', '-pubkey') == run('openssl', 'pkey', '-in', key, '-pubout'))\n",
      CA() + " " + Server() + " " + KeyFile());
  EXPECT_EQ(r.output, "verify " + Server() + ": OK\n"
                      "server True\n"
                      "ca True\n"
                      "server days 730 0\n"
                      "ca days 3650 0\n"
                      "key Key is valid\n"
                      "key certs 2 CA last True\n"
                      "pair True\n")
      << r.output;
  const std::vector<uint8_t> key = ReadFile(KeyFile());
  ASSERT_TRUE(m_pKeys->CheckAndGenerateKeys());
  EXPECT_EQ(ReadFile(KeyFile()), key);
}

// The agent's CA vouches for localhost only, and for no CA under it: a
// certificate issued with its key by anyone else does not verify.
TEST_F(AgentKeysTest, AgentCAVouchesForLocalhostOnly) {
  SSL_SUBJECT subject = {};
  subject.qwVersion = SSL_SUBJECT_VERSION;
  strcpy(subject.szCommonName, "Test agent CA");
  BYTE *pbKey = nullptr, *pbRequest = nullptr, *pbCert = nullptr;
  DWORD cbKey = 0, cbRequest = 0, cbCert = 0;
  ASSERT_TRUE(m_pManager->GenerateKey(2048, &subject, &pbKey, &cbKey, &pbRequest, &cbRequest));
  ASSERT_TRUE(m_pManager->IssueCertificate(pbKey, cbKey, nullptr, 0, SSL_CERT_TYPE_CA, 10, pbRequest, cbRequest,
                                           &pbCert, &cbCert));
  TempFolder work("ovkeys_ca_");
  work.Write("ca.key", std::vector<uint8_t>(pbKey, pbKey + cbKey));
  work.Write("ca.cer", std::vector<uint8_t>(pbCert, pbCert + cbCert));
  EXPECT_TRUE(m_pManager->FreeBuffer(pbKey));
  EXPECT_TRUE(m_pManager->FreeBuffer(pbRequest));
  EXPECT_TRUE(m_pManager->FreeBuffer(pbCert));
  // name | extensions of the certificate openssl issues under the CA | what
  // openssl verify says of a leaf (under it or, for the sub-CA, under that).
  const ShellResult r = RunPython(
      "import os, subprocess, sys\n"
      "os.chdir(open(sys.argv[1]).read().strip())\n"
      "def run(*args):\n"
      "    p = subprocess.run(args, capture_output=True, text=True)\n"
      "    return p.stdout + p.stderr\n"
      "def issue(name, ext, ca, cakey):\n"
      "    open(name + '.ext', 'w').write(ext)\n"
      "    run('openssl', 'req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',\n"
      "        '-keyout', name + '.key', '-out', name + '.csr', '-subj', '/CN=' + name)\n"
      "    run('openssl', 'x509', '-req', '-in', name + '.csr', '-CA', ca, '-CAkey', cakey, '-days', '2',\n"
      "        '-extfile', name + '.ext', '-out', name + '.cer')\n"
      "def verdict(text):\n"
      "    for v in ('permitted subtree violation', 'path length constraint exceeded'):\n"
      "        if v in text: return v\n"
      "    return 'OK' if text.strip().endswith(': OK') else text.strip()\n"
      "for name, san in (('localhost', 'DNS:localhost'), ('example', 'DNS:example.test'),\n"
      "                  ('loopback', 'IP:127.0.0.1'), ('other', 'IP:10.0.0.1')):\n"
      "    issue(name, 'subjectAltName=' + san + '\\n', 'ca.cer', 'ca.key')\n"
      "    print(name, verdict(run('openssl', 'verify', '-CAfile', 'ca.cer', name + '.cer')))\n"
      "issue('sub', 'basicConstraints=critical,CA:TRUE\\n', 'ca.cer', 'ca.key')\n"
      "issue('leaf', 'subjectAltName=DNS:localhost\\n', 'sub.cer', 'sub.key')\n"
      "print('sub', verdict(run('openssl', 'verify', '-CAfile', 'ca.cer', '-untrusted', 'sub.cer', 'leaf.cer')))\n",
      work.Dir());
  EXPECT_EQ(r.output,
            "localhost OK\n"
            "example permitted subtree violation\n"
            "loopback OK\n"
            "other permitted subtree violation\n"
            "sub path length constraint exceeded\n")
      << r.output;
}

// Bad requests of the key manager get 0 and nothing handed out.
TEST_F(AgentKeysTest, KeyManagerRefusesBadInput) {
  SSL_SUBJECT subject = {};
  subject.qwVersion = SSL_SUBJECT_VERSION;
  strcpy(subject.szCommonName, "x");
  SSL_SUBJECT unterminated = subject;
  memset(unterminated.szOrganization, 'a', sizeof unterminated.szOrganization);
  SSL_SUBJECT badName = subject;
  strcpy(badName.szAlternativeName, "NOPE:x");
  SSL_SUBJECT oldRecord = subject;
  oldRecord.qwVersion = 1;
  const struct {
    const char* what;
    DWORD bits;
    const SSL_SUBJECT* pSubject;
  } rows[] = {{"1024 bits", 1024, &subject},       {"no subject", 2048, nullptr},
              {"unterminated", 2048, &unterminated}, {"bad alternative name", 2048, &badName},
              {"other record", 2048, &oldRecord}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    BYTE *pbKey = reinterpret_cast<BYTE*>(1), *pbRequest = reinterpret_cast<BYTE*>(1);
    DWORD cbKey = 1, cbRequest = 1;
    EXPECT_FALSE(m_pManager->GenerateKey(row.bits, row.pSubject, &pbKey, &cbKey, &pbRequest, &cbRequest));
    EXPECT_EQ(pbKey, nullptr);
    EXPECT_EQ(pbRequest, nullptr);
  }
  BYTE *pbKey = nullptr, *pbRequest = nullptr, *pbCert = nullptr;
  DWORD cbKey = 0, cbRequest = 0, cbCert = 0;
  ASSERT_TRUE(m_pManager->GenerateKey(2048, &subject, &pbKey, &cbKey, &pbRequest, &cbRequest));
  const BYTE garbage[] = "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n";
  EXPECT_FALSE(m_pManager->IssueCertificate(pbKey, cbKey, nullptr, 0, 3, 10, pbRequest, cbRequest, &pbCert, &cbCert));
  EXPECT_FALSE(m_pManager->IssueCertificate(pbKey, cbKey, nullptr, 0, 1, 0, pbRequest, cbRequest, &pbCert, &cbCert));
  EXPECT_FALSE(m_pManager->IssueCertificate(pbKey, cbKey, nullptr, 0, 1, 10, garbage, sizeof garbage, &pbCert, &cbCert));
  EXPECT_FALSE(m_pManager->IssueCertificate(pbRequest, cbRequest, nullptr, 0, 1, 10, pbRequest, cbRequest, &pbCert,
                                            &cbCert));
  EXPECT_EQ(pbCert, nullptr);
  // A server certificate is no issuer.
  ASSERT_TRUE(m_pManager->IssueCertificate(pbKey, cbKey, nullptr, 0, SSL_CERT_TYPE_SERVER, 10, pbRequest, cbRequest,
                                           &pbCert, &cbCert));
  BYTE* pbUnder = nullptr;
  DWORD cbUnder = 0;
  EXPECT_FALSE(m_pManager->IssueCertificate(pbKey, cbKey, pbCert, cbCert, SSL_CERT_TYPE_SERVER, 10, pbRequest,
                                            cbRequest, &pbUnder, &cbUnder));
  EXPECT_FALSE(m_pManager->BuildKeyFile(pbRequest, cbRequest, pbCert, cbCert, 0, nullptr, nullptr, &pbUnder, &cbUnder));
  int n = 0, nLeft = 0, nDays = 0;
  EXPECT_FALSE(m_pManager->GetCertificateValidity(m_home.Path("none.cer").c_str(), nullptr, &n, &nLeft, &nDays));
  EXPECT_FALSE(m_pManager->ImportCertificate(m_home.Path("none.cer").c_str(), SSL_STORE_TYPE_USER));
  EXPECT_FALSE(m_pManager->FreeBuffer(nullptr));
  EXPECT_TRUE(m_pManager->FreeBuffer(pbKey));
  EXPECT_TRUE(m_pManager->FreeBuffer(pbRequest));
  EXPECT_TRUE(m_pManager->FreeBuffer(pbCert));
}

// The import of a start: into the user's NSS database with the progress
// window, trusted for servers, and the flag stored; a second start finds
// it there. The agent's HTTPS listener then serves with the key file to
// curl and to chromium, which trusts it with no flags.
TEST_F(AgentKeysBrowser, ImportedCAIsTrustedByBrowsers) {
  UseReadySet();
  OVSA_SETTINGS_COMMON common = Common();
  FakeDialogs dialogs;
  ASSERT_TRUE(m_pKeys->ImportSSLCertificate(FALSE, &common, &dialogs));
  EXPECT_EQ(Common().bCertImportedSystem, 1);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0], std::string("progress ") + kAgentKeysImportProgress);
  EXPECT_EQ(dialogs.shown[1], "hide");
  const std::string listed = Listed(UserDatabase());
  EXPECT_NE(listed.find("OV Sign Agent CA "), std::string::npos) << listed;
  EXPECT_NE(listed.find(" C,,"), std::string::npos) << listed;
  BOOL bImported = FALSE;
  EXPECT_TRUE(m_pKeys->ImportSSLCertificateSystem(FALSE, common.szCACertPath, &bImported, &dialogs));
  EXPECT_TRUE(bImported);
  EXPECT_EQ(dialogs.shown.size(), 2u);

  // The agent, as the manager starts it, on the files just made.
  HMODULE hAgent = LoadLibrary(OV_MANAGER_TEST_DIR "/libovagent.so");
  ASSERT_NE(hAgent, nullptr);
  auto pfnAgent = reinterpret_cast<OVSignAgentGetInterfaceProc>(GetProcAddress(hAgent, "OVSignAgentGetInterface"));
  ASSERT_NE(pfnAgent, nullptr);
  const int nHTTPS = agenttest::FreePort(), nPage = agenttest::FreePort();
  common = Common();
  snprintf(common.szHTTPPort, sizeof common.szHTTPPort, "%d", agenttest::FreePort());
  snprintf(common.szHTTPSPort, sizeof common.szHTTPSPort, "%d", nHTTPS);
  ASSERT_TRUE(m_pSettings->SetCommon(&common));
  OVSATrustedSitesList* pSites = nullptr;
  ASSERT_TRUE(OVSATrustedSitesListInitialize(nullptr, nullptr, &pSites));
  ASSERT_TRUE(pSites->AddSite(("http://localhost:" + std::to_string(nPage)).c_str()));
  delete pSites;
  IOVSignAgent* pAgent = nullptr;
  ASSERT_TRUE(pfnAgent(&pAgent));
  ASSERT_EQ(pAgent->Start(), 0u);
  const std::string url = "https://localhost:" + std::to_string(nHTTPS);
  const ShellResult curl = RunShell("curl -s -o /dev/null -w '%{http_code}' --max-time 10 --cacert " + Quoted(CA()) +
                                    " -H 'Origin: http://localhost:" + std::to_string(nPage) +
                                    "' -H 'Content-Type: application/json-rpc' --data-binary "
                                    "'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"GetVersion\",\"params\":[]}' " +
                                    url + "/");
  EXPECT_EQ(curl.output, "200");
  const char kChromium[] = "/usr/bin/chromium";
  if (access(kChromium, X_OK) == 0) {
    const TempFolder profiles("ovkeys_browser_");
    const ShellResult page = RunShell("python3 '" OV_TEST_DATA_DIR "/agent/browser_fetch.py' " +
                                      std::string(kChromium) + " " + Quoted(profiles.Dir()) + " " + url + " " +
                                      std::to_string(nPage));
    EXPECT_EQ(page.output, std::to_string(nPage) + " version 1.3.100\n");
  }
  pAgent->Stop();
  EXPECT_EQ(pAgent->Release(), 0u);
  FreeLibrary(hAgent);
}

// The init-only launch imports into the system's anchors, here folders of
// the test; where they cannot be written it fails and stores nothing.
TEST_F(AgentKeysStores, SilentImportSetsTheSystemAnchors) {
  UseReadySet();
  OVSA_SETTINGS_COMMON common = Common();
  ASSERT_TRUE(m_pKeys->ImportSSLCertificate(TRUE, &common, nullptr));
  EXPECT_EQ(Common().bCertImportedSystem, 1);
  const ShellResult r = RunShell("cd " + Quoted(m_stores.Dir()) +
                                 " && ls local etc | grep -c 'OV-Sign-Agent-CA' && openssl verify -CAfile "
                                 "etc/ca-certificates.crt " + Quoted(Server()) + " | sed 's/.*: //'");
  EXPECT_EQ(r.output, "2\nOK\n");
  // The anchors gone for good: no write, no flag.
  ASSERT_TRUE(m_pKeys->DeleteSSLCertificateSystem(CA().c_str(), SSL_STORE_TYPE_SYSTEM));
  EXPECT_EQ(RunShell("ls " + Quoted(m_stores.Path("local"))).output, "");
  ASSERT_TRUE(m_pManager->SetSystemStoreFolders(m_stores.Path("gone").c_str(), m_stores.Path("etc").c_str(),
                                                m_stores.Path("certs.conf").c_str(), m_stores.Path("hooks").c_str()));
  EXPECT_FALSE(m_pKeys->ImportSSLCertificate(TRUE, &common, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Common().bCertImportedSystem, 0);
}

// The question after a failed interactive import: Yes goes on without the
// import, No ends the start; the flag stays 0 either way.
TEST_F(AgentKeysTest, FailedImportAsksWhetherToGoOn) {
  UseReadySet();
  // No NSS database can be made where a file stands.
  ASSERT_TRUE(m_home.Run("echo x > .pki"));
  for (bool bAnswer : {false, true}) {
    SCOPED_TRACE(bAnswer ? "Yes" : "No");
    FakeDialogs dialogs;
    dialogs.bAnswer = bAnswer;
    OVSA_SETTINGS_COMMON common = Common();
    EXPECT_EQ(m_pKeys->ImportSSLCertificate(FALSE, &common, &dialogs), bAnswer ? TRUE : FALSE);
    EXPECT_EQ(Common().bCertImportedSystem, 0);
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[2], std::string("prompt ") + kAgentKeysImportFailedPrompt);
  }
}

// A launch whose files cannot be written where the settings put them
// fails: "CACertPath" empty fails on the first write, a key file in a
// folder others may write to is refused. Nothing is there to import.
TEST_F(AgentKeysTest, UnwritableFilesFailTheLaunch) {
  const TempFolder shared("ovkeys_shared_");
  ASSERT_EQ(chmod(shared.Dir().c_str(), 0777), 0);
  const struct {
    const char* what;
    std::string ca, key;
    bool bCAWritten;
  } rows[] = {{"CACertPath empty", "", KeyFile(), false},
              {"key file in a shared folder", CA(), shared.Path("OVSignAgent.pem"), true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    unlink(CA().c_str());
    OVSA_SETTINGS_COMMON common = Common();
    snprintf(common.szCACertPath, sizeof common.szCACertPath, "%s", row.ca.c_str());
    snprintf(common.szPrivKeyPath, sizeof common.szPrivKeyPath, "%s", row.key.c_str());
    ASSERT_TRUE(m_pSettings->SetCommon(&common));
    EXPECT_FALSE(m_pKeys->CheckAndGenerateKeys());
    EXPECT_EQ(access(CA().c_str(), F_OK) == 0, row.bCAWritten);
    EXPECT_NE(access(row.key.c_str(), F_OK), 0);
    EXPECT_NE(access(Server().c_str(), F_OK), 0);
    EXPECT_EQ(RunShell("ls -A " + Quoted(shared.Dir())).output, "");
    common = Common();
    EXPECT_EQ(common.bCertImportedSystem, 0);
    if (row.ca.empty()) {
      EXPECT_FALSE(m_pKeys->ImportSSLCertificate(TRUE, &common, nullptr));
    }
  }
  EXPECT_EQ(RunShell("ls " + Quoted(m_stores.Path("local"))).output, "");
  EXPECT_NE(access((m_home.Dir() + "/.pki").c_str(), F_OK), 0);
}

// Renewal: a set too close to its end, or a server certificate valid too
// long, is replaced whole; the old CA leaves the NSS database, the system
// anchors and every profile of the second NSS browser. Four renewals of
// two 2048-bit RSA key pairs each, and the stores' tools, are most of its
// few seconds.
TEST_F(AgentKeysStores, RenewalReplacesTheSetAndForgetsTheOldCA) {
  // The set written over the files | the stores the old CA is put into
  // first (0 none, 1 the NSS database, 3 every one) | renewed.
  const struct {
    int nServerDays, nCADays;
    bool bKeyFile;
    int nStores;
    bool bRenewed;
  } rows[] = {{29, 3650, true, 3, true},  {731, 3650, true, 0, true},  {730, 29, true, 0, true},
              {730, 3650, false, 1, true}, {730, 3650, true, 0, false}};
  TempFolder work("ovkeys_old_");
  ASSERT_TRUE(work.Run("mkdir -p " + Quoted(m_home.Dir() + "/.mozilla/firefox/p1") +
                       " && printf '[General]\\nStartWithLastProfile=1\\n\\n[Profile0]\\nName=a\\nIsRelative=1\\n"
                       "Path=p1\\n' > " + Quoted(m_home.Dir() + "/.mozilla/firefox/profiles.ini") +
                       " && certutil -N -d " + Quoted("sql:" + m_home.Dir() + "/.mozilla/firefox/p1") +
                       " --empty-password"));
  const std::string profile = "sql:" + m_home.Dir() + "/.mozilla/firefox/p1";
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.nServerDays) + " " + std::to_string(row.nCADays) +
                 (row.bKeyFile ? "" : " without the key file"));
    // A test CA and a server certificate under it, written over the files.
    ASSERT_TRUE(work.Run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out " + Quoted(CA()) +
        " -days " + std::to_string(row.nCADays) + " -subj /CN=OldCA -addext basicConstraints=critical,CA:TRUE && "
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout s.key -out s.csr -subj "
        "/CN=localhost && openssl x509 -req -in s.csr -CA " + Quoted(CA()) + " -CAkey ca.key -days " +
        std::to_string(row.nServerDays) + " -out " + Quoted(Server()) + " && cat s.key " + Quoted(Server()) +
        " > " + Quoted(KeyFile()) + (row.bKeyFile ? "" : " && rm " + Quoted(KeyFile()))));
    const std::vector<uint8_t> oldCA = ReadFile(CA()), oldServer = ReadFile(Server()), oldKey = ReadFile(KeyFile());
    if (row.nStores != 0) {
      ASSERT_TRUE(m_pKeys->ImportSSLCertificateSystem(CA().c_str(), SSL_STORE_TYPE_USER));
      ASSERT_NE(Listed(UserDatabase()), "");
    }
    if (row.nStores == 3) {
      ASSERT_TRUE(m_pKeys->ImportSSLCertificateSystem(CA().c_str(), SSL_STORE_TYPE_SYSTEM));
      ASSERT_TRUE(work.Run("certutil -A -d " + Quoted(profile) + " -n 'old agent' -t C,, -a -i " + Quoted(CA())));
      ASSERT_NE(Listed(profile), "");
    }
    OVSA_SETTINGS_COMMON common = Common();
    common.bCertImportedSystem = 1;
    ASSERT_TRUE(m_pSettings->SetCommon(&common));
    ASSERT_TRUE(m_pKeys->CheckAndGenerateKeys());
    EXPECT_EQ(ReadFile(CA()) != oldCA, row.bRenewed);
    EXPECT_EQ(ReadFile(Server()) != oldServer, row.bRenewed);
    EXPECT_EQ(ReadFile(KeyFile()) != oldKey, row.bRenewed);
    EXPECT_EQ(Common().bCertImportedSystem, row.bRenewed ? 0 : 1);
    if (row.nStores != 0) {
      EXPECT_EQ(Listed(UserDatabase()), "");
    }
    if (row.nStores == 3) {
      EXPECT_EQ(Listed(profile), "");
      EXPECT_EQ(RunShell("ls " + Quoted(m_stores.Path("local"))).output, "");
    }
  }
}

}  // namespace
