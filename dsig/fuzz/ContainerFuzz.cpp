// One ASiC container as the library opens it: the ZIP layer and the
// container model over the bytes, then the XAdES engine's type test and
// signer count over its signature files, and a save and reload.

#include <cstddef>
#include <cstdint>

#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "FakeXMLFactory.h"
#include "XML.h"
#include "XSECASiCXAdES.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_started = [] {
    xc::XMLPlatformUtils::Initialize();
    XSECPlatformUtils::Initialise();
    return true;
  }();
  (void)s_started;
  static dsigtest::FakeXMLFactory s_factory;
  XSECASiCURIResolverImpl model;
  if (model.Load(data, size) != 0) return 0;
  XMLOperation([&] {
    XSECASiCXAdES engine(&s_factory, &model, ASiCContainerNone);
    uint64_t count = 0;
    engine.GetSignsCount(&count);
    IXMLSignatureStore* pStore = nullptr;
    engine.GetSignatureStore(0, &pStore);
    if (pStore != nullptr) pStore->Release();
    return engine.RemoveSign(0);
  });
  ZipBytes pb;
  uint64_t cb = 0;
  if (model.Save(&pb, &cb) == 0) {
    XSECASiCURIResolverImpl again(pb.get(), cb);
  }
  return 0;
}
