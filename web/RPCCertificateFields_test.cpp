// The certificate class over a certificate openssl made, described by the
// core library the service binds: subject, issuer, serial and validity as
// openssl prints them.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "OVBinding.h"
#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCTestObjects.h"
#include "TempFolder.h"

namespace {

using ov::RefHolder;

// Takes the first place where the key is followed by "=", so "serial=1A2B3C4D" with key "serial"
// gives "1A2B3C4D". A missing key gives an empty text. On a last line without a newline the count
// passed to substr is huge, and substr cuts it at the end of the text.
std::string Line(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + "=");
  if (at == std::string::npos)
    return "";
  const size_t begin = at + key.size() + 1;
  return text.substr(begin, text.find('\n', begin) - begin);
}

// "Mar  5 09:07:01 2024 GMT" as the class writes a date.
std::string ClassDate(const std::string& openssl) {
  struct tm t = {};
  // A text of another form comes back with a "BAD DATE" prefix, so the failed comparison shows
  // what openssl printed. The example above becomes "05.03.2024 09:07:01".
  if (strptime(openssl.c_str(), "%b %d %H:%M:%S %Y GMT", &t) == nullptr)
    return "BAD DATE " + openssl;
  char sz[32];
  strftime(sz, sizeof sz, "%d.%m.%Y %H:%M:%S", &t);
  return sz;
}

// The string GetString hands out belongs to the caller, so it is copied before delete[]. "ABSENT"
// tells a missing member from an empty one in a failure message.
std::string Member(IRPCObject* pFields, const char* pszName) {
  char* psz = nullptr;
  if (!pFields->GetString(pszName, 0, &psz, 1251))
    return "ABSENT";
  std::string s = psz;
  delete[] psz;
  return s;
}

TEST(RPCCertificateFields, SubjectIssuerSerialAndDatesAreOpenSSLs) {
  ovtest::TempFolder dir("ovrpccert_");
  ASSERT_EQ(ovtest::RunQuiet("cd '" + dir.Path("") + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem "
                             "-out c.pem -days 30 -set_serial 0x1A2B3C4D -subj '/C=UA/O=Rec Org/CN=Rec Test' "
                             "-addext keyUsage=critical,digitalSignature,nonRepudiation -addext basicConstraints=CA:FALSE && "
                             "openssl x509 -in c.pem -outform DER -out c.der"),
            0);
  const std::string printed = ovtest::Shell("openssl x509 -in '" + dir.Path("c.pem") +
                                            "' -noout -subject -issuer -serial -dates -nameopt esc_2253,sep_comma_plus_space,sname");
  const std::vector<uint8_t> der = ovtest::ReadFile(dir.Path("c.der"));
  ASSERT_FALSE(der.empty());

  IOVSignRPC* pService = nullptr;
  ASSERT_TRUE(OVSignRPCGetInterface(&pService));
  ASSERT_TRUE(pService->Initialize());
  const OV_INTERFACE* pLibrary = OVGetInterface();
  ASSERT_NE(pLibrary, nullptr);
  int32_t one = 1, zero = 0;
  // openssl prints validity in GMT, so the library has to give UTC before it parses, or the dates
  // would differ by the local offset. The setting goes back to 0 once the record is written.
  ASSERT_EQ(pLibrary->OVSetRuntimeParameter("UseUTCTime", &one, sizeof one), 0u);
  OrvelCertificateInfoEx* pInfo = nullptr;
  ASSERT_EQ(pLibrary->OVParseCertificateEx(der.data(), der.size(), &pInfo), 0u);
  JSONRPCMessage message(1, 1);
  RefHolder<IRPCItem> item;
  ASSERT_TRUE(message.CreateItem(item.out()));
  // EXPECT instead of ASSERT lets the test go on after a failure, so the record is still freed and
  // the service finalized.
  EXPECT_TRUE(WriteCertificateInfoEx(&message, pInfo, 1251, item.get()));
  pLibrary->OVFreeCertificateInfoEx(pInfo);
  pLibrary->OVSetRuntimeParameter("UseUTCTime", &zero, sizeof zero);
  pService->Finalize();
  pService->Release();

  // The item is turned to text and parsed again, so the checks read the written JSON and no longer
  // need the library's record.
  RefHolder<IRPCObject> object = rpctest::ParseObject(rpctest::ItemText(item.get()));
  ASSERT_TRUE(object);
  RefHolder<IRPCObject> fields;
  ASSERT_TRUE(object->GetObject("classFields", fields.out()));
  EXPECT_EQ(Member(fields.get(), "subject"), Line(printed, "subject")) << printed;
  EXPECT_EQ(Member(fields.get(), "issuer"), Line(printed, "issuer")) << printed;
  EXPECT_EQ(Member(fields.get(), "serial"), Line(printed, "serial")) << printed;
  EXPECT_EQ(Member(fields.get(), "certBeginTime"), ClassDate(Line(printed, "notBefore"))) << printed;
  EXPECT_EQ(Member(fields.get(), "certEndTime"), ClassDate(Line(printed, "notAfter"))) << printed;
  EXPECT_EQ(Member(fields.get(), "subjCN"), "Rec Test");
}

}  // namespace
