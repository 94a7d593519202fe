// The DVCS objects and the status change request decode the fuzz seeds and
// encode them back unchanged, and refuse values of the wrong kind.

#include "CaMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace asn;
using der::Bytes;

namespace {

Bytes Seed(const std::string& name) {
  std::ifstream f(std::string(OV_TEST_DATA_DIR) + "/asnforms/corpus/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

template <class T>
void RoundTrip(const std::string& seed) {
  Bytes in = Seed(seed);
  ASSERT_FALSE(in.empty()) << seed;
  Ref<T> object(new T);
  PKIBlob b = {in.size(), in.data()};
  ASSERT_EQ(object->Decode(&b), 0u) << seed;
  PKIBlob out = {0, nullptr};
  ASSERT_EQ(object->Encode(&out), 0u) << seed;
  EXPECT_EQ(Bytes(out.data, out.data + out.length), in) << seed;
  FreeLibraryBlob(&out);
  // Cut by one byte, nothing decodes.
  b.length = in.size() - 1;
  EXPECT_NE(object->Decode(&b), 0u) << seed;
}

TEST(CaMessages, SeedsDecodeAndEncodeBack) {
  RoundTrip<DVCSRequest>("dvcs_request.der");
  RoundTrip<DVCSResponse>("dvcs_response.der");
  RoundTrip<DVCSResponse>("dvcs_error.der");
  RoundTrip<CertStatusRequest>("cert_status_request.der");
}

TEST(CaMessages, ResponseFormsAndItems) {
  Ref<DVCSResponse> r(new DVCSResponse);
  Bytes in = Seed("dvcs_response.der");
  PKIBlob b = {in.size(), in.data()};
  ASSERT_EQ(r->Decode(&b), 0u);
  BOOL error = TRUE;
  ASSERT_EQ(r->IsErrorNotice(&error), 0u);
  EXPECT_FALSE(error);
  PKIBlob target = {0, nullptr}, chain = {0, nullptr};
  ASSERT_EQ(r->GetItem(1, &target, &chain), 0u);
  EXPECT_NE(chain.length, 0u);
  FreeLibraryBlob(&target);
  FreeLibraryBlob(&chain);
  EXPECT_EQ(r->GetItem(2, &target, &chain), (DWORD)PKI_E_INDEX);
  // An error notice replaces the certificate information.
  Bytes status = der::EncodeSequence({der::EncodeInteger(2)});
  PKIBlob s = {status.size(), status.data()};
  ASSERT_EQ(r->SetErrorNotice(&s, nullptr), 0u);
  ASSERT_EQ(r->IsErrorNotice(&error), 0u);
  EXPECT_TRUE(error);
  EXPECT_EQ(r->GetItem(0, &target, &chain), (DWORD)PKI_E_ABSENT);
  // A serial number must be an INTEGER element.
  Bytes octets = der::EncodeOctetString(Bytes{1});
  PKIBlob o = {octets.size(), octets.data()};
  EXPECT_EQ(r->SetSerialNumber(&o), (DWORD)PKI_E_BAD_ENCODING);
}

}  // namespace
