// The position of every operation in its interface is the number the
// operation list gives it (the Itanium C++ ABI stores a virtual member
// pointer as 1 + its byte offset in the virtual table).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "VirtualSlot.h"
#include "asnforms/PKIFormats.h"

namespace {

using ovtest::VirtualSlot;

struct SlotRow {
  const char* name;
  long slot;
  long number;
};

// One row per operation and reserved slot; a table keeps this file quick to
// compile, where one assertion per line took minutes.
const SlotRow* SlotRows(size_t* count) {
  static const SlotRow rows[] = {
#define PKI_IFACE_BEGIN(Name, Base, first, iid)
#define PKI_OP(Name, op, Ret, Method, Params) {#Name "::" #Method, VirtualSlot(&Name::Method), op},
#define PKI_RESERVED(Name, op) {#Name " free slot " #op, VirtualSlot(&Name::FreeSlot##op), op},
#define PKI_IFACE_END(Name)
#include "asnforms/PKIInterfaces.def"
#undef PKI_IFACE_BEGIN
#undef PKI_OP
#undef PKI_RESERVED
#undef PKI_IFACE_END
  };
  *count = sizeof(rows) / sizeof(rows[0]);
  return rows;
}

TEST(OperationTable, EveryNumberIsItsSlot) {
  size_t count = 0;
  const SlotRow* rows = SlotRows(&count);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(rows[i].slot, rows[i].number) << rows[i].name;
  EXPECT_GT(count, 150u);
}

TEST(OperationTable, NumbersTheCallersUse) {
  // A few positions the callers hard-wire, as a second look at the list.
  EXPECT_EQ(VirtualSlot(&IPKIFormatsLibrary::AllocBlob), 6);
  EXPECT_EQ(VirtualSlot(&IPKIFormatsLibrary::WideToMultiByte), 9);
  EXPECT_EQ(VirtualSlot(&IPKIFormatsLibrary::CreateInstance), 10);
  EXPECT_EQ(VirtualSlot(&IPKIFormatsLibrary::ECDSAKeyIdentifier), 28);
  EXPECT_EQ(VirtualSlot(&IPKICertificate::Encode), 3);
  EXPECT_EQ(VirtualSlot(&IPKICertificate::GetPublicKeyKind), 23);
  EXPECT_EQ(VirtualSlot(&IPKICertificate::GetKeyUsage), 83);
  EXPECT_EQ(VirtualSlot(&IPKICertificate::GetSubjectKeyIdentifier), 95);
  EXPECT_EQ(VirtualSlot(&IPKICertificate2::GetECDSAPublicKey), 106);
  EXPECT_EQ(VirtualSlot(&IPKICertificate2::GetECDSACertificate), 112);
  EXPECT_EQ(VirtualSlot(&IPKIBasicConstraints::GetPathLength), 5);
  EXPECT_EQ(VirtualSlot(&IPKIQCStatements::GetLimit), 8);
  EXPECT_EQ(VirtualSlot(&IPKICertificate::VerifyNational), 6);
  EXPECT_EQ(VirtualSlot(&IPKICertificate::VerifyRSA), 46);
  EXPECT_EQ(VirtualSlot(&IPKICertificate3::GetHashAlgorithm), 114);
  EXPECT_EQ(VirtualSlot(&IPKIFormatsLibrary::HashNameGOST), 15);
  EXPECT_EQ(VirtualSlot(&IPKIFormatsLibrary::MakeKeyData), 18);
  EXPECT_EQ(VirtualSlot(&IPKIFormatsLibrary::MakeName), 35);
  EXPECT_EQ(VirtualSlot(&IPKIFormatsLibrary::HashNameObjectDSTU7564), 40);
}

// The private key's own operations and those of its second interface do not
// share numbers: the second interface continues after the first.
TEST(OperationTable, PrivateKeyNumbers) {
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::GetParameters), 6);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::GetNationalKey), 7);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::AddParameters), 8);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::GetRSAKey), 9);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::SetRSAKey), 10);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::SetKeyData), 12);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::AddKeyAgreementParameters), 26);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::SetKeyAgreementParameters), 29);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::SetKeyAgreementKeyData), 32);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey::SetPublicKeyInfoData), 40);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey2::GetKeyFlags), 41);
  EXPECT_EQ(VirtualSlot(&IPKIPrivateKey2::GetECDSAKey), 53);
  EXPECT_EQ(VirtualSlot(&IPKIKeyParameters::SetParameters), 7);
  EXPECT_EQ(VirtualSlot(&IPKIKeyParameters::SetKeyAgreementParameters), 4);
  EXPECT_EQ(VirtualSlot(&IPKIKeyIdentifier::Decode), 4);
  EXPECT_EQ(VirtualSlot(&IPKIKeyIdentifier::SetValue20), 6);
}

}  // namespace
