// XAdES-B signing with the engine over the core library's provider objects:
// a 1 MiB detached item and a 100 KiB enveloped document, each beside the
// SHA-256 of the same bytes through the provider's hash (what the signing
// cannot do without). The key is an RSA-2048 key of the openssl command
// line, opened from a PKCS #12 file made in a temporary folder at the start.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "RefHolder.h"
#include "TempFolder.h"
#include "XSECCryptoProviderImpl.h"
#include "XSECXAdES.h"
#include "XSECXAdESURIResolverImpl.h"
#include "cms/testing/SigningTestSupport.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "keys/PrivateKeyOpening.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Setup shared by all rows. The constructor returns at the first failing step and leaves ok false,
// so the rows report an error instead of using a null key. Since home is declared first, it is
// destroyed last and the temporary folder outlives everything made from its files.
struct World {
  ovtest::TempFolder home{"ovbenchxades_"};
  std::unique_ptr<CAXMLCryptoProviderFactory> factory;
  IXMLPrivateKey* key = nullptr;
  bool ok = false;

  World() {
    // Comes before the store, the settings and OVInitialize, so that the library starts with the
    // registry path already in the temporary folder.
    RegSetRegFilePath(home.Path("registry.ini").c_str());
    if (!filestoretest::UseRealFileStore() || !filestoretest::WriteSettings(home.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}) ||
        OVInitialize() != 0)
      return;
    // The && chain makes a failure of any openssl step fail the whole setup. Two results are used
    // below: k.p12 for the key and c.der for the certificate.
    if (!home.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2 -subj /CN=Bench "
                  ">/dev/null 2>&1 && openssl x509 -in c.pem -outform DER -out c.der && openssl pkcs12 -export "
                  "-in c.pem -inkey k.pem -passout pass:bench -out k.p12"))
      return;
    xc::XMLPlatformUtils::Initialize();
    factory.reset(new CAXMLCryptoProviderFactory(LibraryXMLCryptoServices()));
    if (XSECInstallCryptoBridge(factory.get()) != 0) return;
    // The path goes in as a list of one entry: the first NUL ends the name, the second ends the
    // list.
    std::string list = home.Path("k.p12");
    list.push_back('\0');
    list.push_back('\0');
    IPKIPrivateKey* pkiKey = nullptr;
    if (OpenPrivateKeyFromFiles(list.data(), "bench", &pkiKey) != 0) return;
    ov::RefHolder<IPKICertificate> cert(cmstest::DecodedCertificate(home.Read("c.der")));
    XMLPrivateKeyInfo info = {2, PKI_KEY_RSA, pkiKey, cert.get(), 2, 32};
    ok = factory->CreatePrivateKey(&info, &key) == 0;
    // Dropped whether or not CreatePrivateKey succeeded; from here on only key is used.
    ReleasePrivateKey(pkiKey);
  }
  // Goes against the order of setup: the key, then the factory that made it, then the library
  // under both. key is still null if setup stopped early.
  ~World() {
    if (key != nullptr) key->Release();
    factory.reset();
    filestoretest::StopLibrary();
  }
};

World& TheWorld() {
  static World w;
  return w;
}

Bytes Data(size_t cb) {
  // Repeats 'a' to 'w' every 23 bytes, so each run handles the same data.
  Bytes b(cb);
  for (size_t i = 0; i < cb; ++i) b[i] = (uint8_t)('a' + i % 23);
  return b;
}

// An XML document of about cb bytes.
std::string Document(size_t cb) {
  // Stops at the first item that reaches cb, so the result is slightly longer. For cb = 100: 23
  // bytes of opening tag and three items of 35 give 128, and the closing tag makes 134.
  std::string xml = "<Doc xmlns=\"urn:bench\">";
  for (int i = 0; xml.size() < cb; ++i) xml += "<Item n=\"" + std::to_string(i) + "\">some signed text</Item>";
  return xml + "</Doc>";
}

void Sign(benchmark::State& state, XAdESSignType type, const Bytes& item, const std::string& document) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no library or key");
    return;
  }
  for (auto _ : state) {
    // Made anew in each iteration, so their construction is part of the time. The resolver is
    // declared before the engine that points to it and so outlives it.
    XSECXAdESURIResolverImpl resolver;
    if (type == XAdESSignTypeDetached) resolver.AddItem(u"item.bin", nullptr, item.data(), item.size(), XSECDataItemRefer);
    XSECXAdES engine(&resolver, w.factory.get());
    BYTE* pb = nullptr;
    uint64_t cb = 0;
    if (engine.Create(type, reinterpret_cast<const BYTE*>(document.data()), document.size(), nullptr, false) != 0 ||
        engine.Sign(w.key, type == XAdESSignTypeDetached ? &resolver.GetItems() : nullptr, XAdESSignLevelBasic) != 0 ||
        engine.Save(&pb, &cb) != 0) {
      state.SkipWithError("signing failed");
      return;
    }
    // The buffer from Save is returned to the Xerces memory manager, not to free or delete.
    xc::XMLPlatformUtils::fgMemoryManager->deallocate(pb);
  }
  // The sum fits both types, as the input a type does not use is empty.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(item.size() + document.size()));
}

void Hash(benchmark::State& state, const Bytes& data) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("no library or key");
    return;
  }
  for (auto _ : state) {
    BYTE digest[32];
    if (XMLHashData(LibraryXMLCryptoServices(), XML_HASH_SHA256, nullptr, data.data(), (DWORD)data.size(), digest,
                    32) != 0) {
      state.SkipWithError("hash failed");
      return;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void BM_XAdESSignDetached1MiB(benchmark::State& state) { Sign(state, XAdESSignTypeDetached, Data(1 << 20), ""); }
void BM_SHA256_1MiB(benchmark::State& state) { Hash(state, Data(1 << 20)); }
void BM_XAdESSignEnveloped100KiB(benchmark::State& state) {
  Sign(state, XAdESSignTypeEnveloped, {}, Document(100 << 10));
}
void BM_SHA256_100KiB(benchmark::State& state) {
  const std::string d = Document(100 << 10);
  // Document gives the same text for the same size, so this row hashes exactly what the enveloped
  // row signs.
  Hash(state, Bytes(d.begin(), d.end()));
}

BENCHMARK(BM_XAdESSignDetached1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA256_1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XAdESSignEnveloped100KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA256_100KiB)->Unit(benchmark::kMillisecond);

}  // namespace
