// The LDAP certificate search of the certificate services through the real
// dirclient against a slapd on 127.0.0.1: a certificate loaded with ldapadd
// is found by its issuer and serial number and kept in the store; nothing
// found and a server that is down give their codes.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "LocalDirectory.h"
#include "RefHolder.h"
#include "TempFolder.h"
#include "certificates/LDAPSearch.h"
#include "certificates/stores/FSCertificates.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "winport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::LocalDirectory;

// What CopySettings hands to the search. The environment's functions are plain pointers that
// capture nothing, so each case passes its port to the search by rewriting this global.
LDAPDirectorySettings g_settings;
DWORD LoadSettingsNone(BOOL) { return 0; }
BOOL CopySettings(LDAPDirectorySettings* p) {
  *p = g_settings;
  return TRUE;
}
BOOL Offline() { return FALSE; }
BOOL Save() { return TRUE; }
DWORD Passes(IPKICertificate*) { return 0; }

TEST(DirectorySearch, CertificateLoadedIntoSlapdIsFoundByIssuerAndSerial) {
  spkisigning::SigningEnvironment env;
  std::string why;
  if (!env.Start(&why))
    GTEST_SKIP() << why;
  ovtest::TempFolder certs("ovldapfind_");
  // The serial number is given as 00C0DE42 and the entry below holds C0DE42. DER integers are
  // signed, so a first byte of C0 needs the zero byte before it, while the directory text and the
  // stored file name leave it out.
  ASSERT_TRUE(certs.Run(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -subj '/CN=Test CA/O=Test'"
      " -days 30 -out ca.pem && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout u.key"
      " -subj '/CN=User' -out u.csr && openssl x509 -req -in u.csr -CA ca.pem -CAkey ca.key -set_serial 0x00C0DE42"
      " -days 10 -outform DER -out u.der"));
  LocalDirectory directory;
  ASSERT_NE(directory.Port(), 0) << "slapd did not start";
  // The organization comes first because a parent entry must exist before its child. The ":<" form
  // makes ldapadd read the attribute's value from the file, so the DER bytes go in unchanged.
  ASSERT_TRUE(directory.Add(std::string("dn: ") + LocalDirectory::kSuffix +
                            "\nobjectClass: organization\no: Test CA\n\ndn: cn=User," + LocalDirectory::kSuffix +
                            "\nobjectClass: inetOrgPerson\nobjectClass: extensibleObject\ncn: User\nsn: User\n"
                            "serialNumber: C0DE42\nuserCertificate;binary:< file://" + certs.Path("u.der") + "\n"));

  HMODULE hLibrary = LoadLibrary("dirclient.dylib");
  ASSERT_NE(hLibrary, nullptr);
  typedef DWORD (*GetInterfaceProc)(void**);
  auto getInterface = reinterpret_cast<GetInterfaceProc>(GetProcAddress(hLibrary, "LDAPClientGetInterface"));
  void* pClient = nullptr;
  ASSERT_TRUE(getInterface != nullptr && getInterface(&pClient) == 1);

  ovtest::TempFolder storeFolder("ovldapstore_");
  FSCertificates store(env.Formats());
  ASSERT_EQ(store.Open(storeFolder.Dir().c_str(), FALSE, FALSE), 0u);
  LDAPSearchEnvironment saved = TheLDAPSearchEnvironment();
  // This environment is global, so the copy taken above has to be put back once the searches are
  // done.
  TheLDAPSearchEnvironment() = LDAPSearchEnvironment{LoadSettingsNone, CopySettings, Offline, Save, Passes};
  const LDAPSearchServices services{TRUE, static_cast<IDirectoryClient*>(pClient), env.Formats(), &store, 3, 0};

  const Bytes der = certs.Read("u.der");
  char issuer[2048] = {};
  BYTE serial[20] = {};
  {
    ov::RefHolder<IPKICertificate> c(env.Certificate(der));
    ASSERT_TRUE(c);
    ASSERT_TRUE(env.Formats()->GetCertificateIssuerAndSerial(c.get(), issuer, serial, nullptr));
  }
  // One non-zero byte cannot equal C0DE42, which has three, so this serial number matches nothing
  // loaded.
  BYTE otherSerial[20] = {};
  otherSerial[19] = 0x43;

  // The last case asks again for the serial number that the first one found and changes only the
  // port, so its code comes from the connection and not from the search.
  struct Case {
    const char* what;
    int port;
    const BYTE* serial;
    DWORD result;
  } const cases[] = {
      {"found", directory.Port(), serial, 0},
      {"unknown serial", directory.Port(), otherSerial, 51},
      {"server down", LocalDirectory::FreePort(), serial, 97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_settings = LDAPDirectorySettings{};
    g_settings.bUse = 1;
    g_settings.bAnonymous = 1;
    strcpy(g_settings.szAddress, "127.0.0.1");
    snprintf(g_settings.szPort, sizeof(g_settings.szPort), "%d", c.port);
    IPKICertificate* pFound = nullptr;
    char info[1025] = {};
    EXPECT_EQ(FindCertificateInLDAP(services, issuer, c.serial, &pFound, info, sizeof(info)), c.result) << info;
    // A certificate is handed out only with result 0, and the caller then owns a reference to
    // release.
    EXPECT_EQ(pFound != nullptr, c.result == 0);
    if (pFound != nullptr)
      pFound->Release();
  }
  // The found certificate was kept, under its serial number.
  store.Open(nullptr, FALSE, FALSE);
  DWORD count = 0;
  store.GetCount(&count, FALSE, 0, 0);
  // One certificate after three searches: the two that failed added nothing to the store.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(storeFolder.Read("CA-C0DE42.cer"), der);

  TheLDAPSearchEnvironment() = saved;
  // The client's code lives in the library, so it is finalized before the library is unloaded.
  static_cast<IDirectoryClient*>(pClient)->Finalize();
  FreeLibrary(hLibrary);
}

}  // namespace
