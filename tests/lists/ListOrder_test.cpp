// ov: own unit (file-local names shared with other files)
// Every fixed-order list against its expected order, kept apart from the
// lists in expected/ so that an edit of a list alone cannot move a position.
// The lists are expanded with macros that keep only positions and names:
// their parameter types never reach the compiler.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FixedList.h"

namespace {

using lists::Entries;

// Each line kind of the list becomes one {position, name} entry, in the order of the lines, so
// moving a line shows up as a position out of sequence. A line kind added to the list needs a
// macro here as well, and the macros are undefined afterwards so they do not leak into the next
// expansion.
Entries CSPList() {
#define CSP_OP(position, ret, name, params) {position, #name},
#define CSP_PLAIN(position, name, twin, params, args) {position, #name},
#define CSP_ALIAS(position, name, target, params, args) {position, #name},
  return {
#include "facades/CSP.def"
  };
#undef CSP_OP
#undef CSP_PLAIN
#undef CSP_ALIAS
}

Entries CSPIList() {
#define CSPI_OP(position, ret, name, params) {position, #name},
#define CSPI_PLAIN(position, name, twin, params, args) {position, #name},
// A line of this kind still holds its position and its name is compared like the others, so it
// cannot be dropped or renamed unnoticed.
#define CSPI_NOOP(position, name) {position, #name},
  return {
#include "facades/CSPI.def"
  };
#undef CSPI_OP
#undef CSPI_PLAIN
#undef CSPI_NOOP
}

Entries CSPParametersList() {
// The lines of this list carry no return type, hence one macro parameter fewer than in CSP_OP.
#define CSPP_OP(position, name, params) {position, #name},
  return {
#include "providers/CSPParameters.def"
  };
#undef CSPP_OP
}

Entries CSPIParametersList() {
#define CSPIP_OP(position, name, params) {position, #name},
  return {
#include "providers/CSPIParameters.def"
  };
#undef CSPIP_OP
}

Entries ICASettingsList() {
#define CA_SETTINGS_OP(position, ret, name, params) {position, #name},
  return {
#include "settings/ICASettings.def"
  };
#undef CA_SETTINGS_OP
}

Entries ISPKIFormatsList() {
// Only the first two useful columns survive: the return type, parameters and source are macro
// arguments that are never expanded, so the types they mention need not be declared in this test.
#define SPKI_OP(position, ret, name, params, source) {position, #name},
#define SPKI_PENDING(position, name) {position, #name},
// The empty name makes CompareWithExpected count the position without looking for an expected
// entry. A pending line differs: it has a name, and that name must match.
#define SPKI_RESERVED(position) {position, ""},
  return {
#include "formats/ISPKIFormats.def"
  };
#undef SPKI_OP
#undef SPKI_PENDING
#undef SPKI_RESERVED
}

Entries AuthUIList() {
#define AUTHUI_OP(position, ret, name, params) {position, #name},
// Pending methods are compared by name just like finished ones, so changing a line from pending to
// a full entry leaves the result of this test unchanged.
#define AUTHUI_PENDING(position, name) {position, #name},
#define AUTHUI_RESERVED(position) {position, ""},
  return {
#include "authui/AuthUIInterface.def"
  };
#undef AUTHUI_OP
#undef AUTHUI_PENDING
#undef AUTHUI_RESERVED
}

// The file stores' interfaces.
Entries IFSCertificatesList() {
#define FSC_OP(position, ret, name, params) {position, #name},
  return {
#include "certificates/stores/IFSCertificates.def"
  };
#undef FSC_OP
}

// The file stores' interfaces.
Entries IFSCRLsList() {
#define FSCRLS_OP(position, ret, name, params) {position, #name},
  return {
#include "certificates/stores/IFSCRLs.def"
  };
#undef FSCRLS_OP
}

Entries IFSTSLsList() {
#define FSTSLS_OP(position, ret, name, params) {position, #name},
  return {
#include "certificates/stores/IFSTSLs.def"
  };
#undef FSTSLS_OP
}

Entries CAConnectorsList() {
#define CONNECTORS_OP(position, ret, name, params) {position, #name},
  return {
#include "authlink/CAConnectors.def"
  };
#undef CONNECTORS_OP
}

Entries DirectoryClientList() {
#define DIRECTORY_OP(position, ret, name, params) {position, #name},
  return {
#include "dirclient/DirectoryClient.def"
  };
#undef DIRECTORY_OP
}

// The key-media device type and its extensions.
Entries IKMDeviceTypeList() {
#define KM_OP(position, ret, name, params) {position, #name},
// Dropping reserved lines instead of keeping them with an empty name would leave a gap, and the
// comparison would report the next position as out of sequence.
#define KM_RESERVED(position) {position, ""},
  return {
#include "tokenio/IKMDeviceType.def"
  };
#undef KM_OP
#undef KM_RESERVED
}

// A line of a list that holds several interfaces, each line naming its owner.
struct OwnedLine {
  const char* owner;
  long position;
  const char* name;
};

// The array length is deduced from the reference, so callers pass no count. Matching lines keep
// their order in the table, and since the comparison expects each result to start at 0, positions
// are numbered per owner. An owner that matches no line gives an empty vector, which then fails
// the length check in the test.
template <size_t N>
Entries OwnedEntries(const OwnedLine (&lines)[N], const std::string& owner) {
  Entries entries;
  // The owner parameter is a std::string, so the comparison is on the characters; two plain char
  // pointers would compare addresses.
  for (const OwnedLine& line : lines)
    if (owner == line.owner) entries.push_back({line.position, line.name});
  return entries;
}

// One extension of KMExtensions.def, picked by its owner.
Entries KMExtensionList(const std::string& owner) {
  // The begin and end markers expand to nothing, leaving only method and reserved lines as array
  // elements. The table is static because each extension below filters the same lines again.
  static const OwnedLine lines[] = {
#define KMX_IFACE_BEGIN(owner, text)
#define KMX_IFACE_END(owner)
#define KMX_OP(owner, position, ret, name, params) {#owner, position, #name},
#define KMX_RESERVED(owner, position) {#owner, position, ""},
#include "tokenio/KMExtensions.def"
#undef KMX_IFACE_BEGIN
#undef KMX_IFACE_END
#undef KMX_OP
#undef KMX_RESERVED
  };
  return OwnedEntries(lines, owner);
}

// A ListCase holds a plain function pointer without parameters, so each owner gets a small
// function that fixes the name. The text has to equal the owner token in the list file exactly.
Entries NamedKeyExtensionList() { return KMExtensionList("NamedKeyExtension"); }
Entries InterfaceExtensionList() { return KMExtensionList("InterfaceExtension"); }
Entries DeviceInfoExtensionList() { return KMExtensionList("DeviceInfoExtension"); }
Entries SOExtensionList() { return KMExtensionList("SOExtension"); }
Entries AliasExtensionList() { return KMExtensionList("AliasExtension"); }
Entries ClientsExtensionList() { return KMExtensionList("ClientsExtension"); }
Entries PFUDeviceExtensionList() { return KMExtensionList("PFUDeviceExtension"); }
Entries PFUExtensionList() { return KMExtensionList("PFUExtension"); }
Entries KeysExtensionList() { return KMExtensionList("KeysExtension"); }
Entries IDCardExtensionList() { return KMExtensionList("IDCardExtension"); }

// The private-key manager the dialog library and the context API call.
Entries ICAPrivateKeyManagerList() {
#define KEYMGR_OP(position, ret, name, params) {position, #name},
  return {
#include "keys/ICAPrivateKeyManager.def"
  };
#undef KEYMGR_OP
}

// docseal's PDF interface and the crypto provider it calls back.
Entries PDFInterfaceList() {
#define PDF_OP(position, ret, name, params) {position, #name},
// A slot without a name is treated like a reserved one: its position counts toward the sequence,
// but no name is compared for it.
#define PDF_UNNAMED(position, ret, params) {position, ""},
#define PDF_RESERVED(position) {position, ""},
  return {
#include "docseal/PDFInterface.def"
  };
#undef PDF_OP
#undef PDF_UNNAMED
#undef PDF_RESERVED
}

Entries PDFCryptoProviderList() {
#define PDFCP_OP(position, ret, name, params) {position, #name},
  return {
#include "docseal/PDFCryptoProvider.def"
  };
#undef PDFCP_OP
}

// The provider interfaces ovsign implements for ovdsig, one interface of
// the list each.
Entries XMLProviderList(const std::string& owner) {
  // Interface, base and derived markers expand to nothing. Destructor and inherited lines become
  // named entries under the owner they give, so they occupy positions and are compared in the same
  // way as the interface's other methods.
  static const OwnedLine lines[] = {
#define XMLP_IFACE_BEGIN(owner, version)
#define XMLP_IFACE_END(owner)
#define XMLP_OP(owner, position, ret, name, params) {#owner, position, #name},
#define XMLP_DESTRUCTOR(owner, position, name) {#owner, position, #name},
#define XMLP_BASE_BEGIN(owner, version)
#define XMLP_BASE_END(owner)
#define XMLP_DERIVED_BEGIN(owner, base, version)
#define XMLP_INHERITED(owner, position, name) {#owner, position, #name},
#include "ovdsig/XMLProviders.def"
#undef XMLP_IFACE_BEGIN
#undef XMLP_IFACE_END
#undef XMLP_OP
#undef XMLP_DESTRUCTOR
#undef XMLP_BASE_BEGIN
#undef XMLP_BASE_END
#undef XMLP_DERIVED_BEGIN
#undef XMLP_INHERITED
  };
  return OwnedEntries(lines, owner);
}

Entries IXMLCryptoProviderFactoryList() { return XMLProviderList("IXMLCryptoProviderFactory"); }
Entries IXMLHashList() { return XMLProviderList("IXMLHash"); }
Entries IXMLPublicKeyList() { return XMLProviderList("IXMLPublicKey"); }
Entries IXMLCertificateList() { return XMLProviderList("IXMLCertificate"); }
Entries IXMLPrivateKeyList() { return XMLProviderList("IXMLPrivateKey"); }
Entries IXMLPRNGeneratorList() { return XMLProviderList("IXMLPRNGenerator"); }
Entries IXMLBASE64CoderList() { return XMLProviderList("IXMLBASE64Coder"); }
Entries IXMLCAServicesList() { return XMLProviderList("IXMLCAServices"); }
Entries IXMLSignatureStoreList() { return XMLProviderList("IXMLSignatureStore"); }
Entries IXMLCAdESSignatureStoreList() { return XMLProviderList("IXMLCAdESSignatureStore"); }

// The object ovdsig hands out, which ovsign calls by position.
Entries IXMLList() {
#define IXML_OP(position, ret, name, params) {position, #name},
  return {
#include "ovdsig/IXML.def"
  };
#undef IXML_OP
}
Entries IXMLTSLList() { return XMLProviderList("IXMLTSL"); }
Entries IXMLOtherTSLPointerList() { return XMLProviderList("IXMLOtherTSLPointer"); }
Entries IXMLTrustServiceProviderList() { return XMLProviderList("IXMLTrustServiceProvider"); }
Entries IXMLTSPServiceList() { return XMLProviderList("IXMLTSPService"); }
Entries IXMLServiceInformationExtensionList() { return XMLProviderList("IXMLServiceInformationExtension"); }
Entries IXMLQualificationsList() { return XMLProviderList("IXMLQualifications"); }
// The lookup is letter for letter, so this spelling must stay the same as the owner token in
// XMLProviders.def.
Entries IXMLAdditiomalServiceInformationList() { return XMLProviderList("IXMLAdditiomalServiceInformation"); }
Entries IXMLQualificationElementList() { return XMLProviderList("IXMLQualificationElement"); }

// The export table: built and pending exports alike hold their slots.
Entries ExportList() {
#define EXPORT_OP(slot, name, source) {slot, #name},
#define EXPORT_PENDING(slot, name) {slot, #name},
// Exports without a slot expand to nothing here, since they have no position to check.
// ExportSymbols_test.cpp does keep them when it reads the same list for names and sources.
#define EXPORT_UNSLOTTED(name, source)
  return {
#include "Exports.def"
  };
#undef EXPORT_OP
#undef EXPORT_PENDING
#undef EXPORT_UNSLOTTED
}

// The web service's typed accessors, one interface of the list each.
Entries RPCAccessorList(const std::string& owner) {
  // Lines marked as base are kept as named entries beside the owner's own methods, so the
  // positions they take are part of the sequence that is checked.
  static const OwnedLine lines[] = {
#define RPC_IFACE_BEGIN(owner, id)
#define RPC_IFACE_END(owner)
#define RPC_BASE(owner, position, name) {#owner, position, #name},
#define RPC_OP(owner, position, ret, name, params) {#owner, position, #name},
#include "IRPCAccessors.def"
#undef RPC_IFACE_BEGIN
#undef RPC_IFACE_END
#undef RPC_BASE
#undef RPC_OP
  };
  return OwnedEntries(lines, owner);
}

Entries IRPCItemList() { return RPCAccessorList("IRPCItem"); }
Entries IRPCObjectList() { return RPCAccessorList("IRPCObject"); }
Entries IRPCArrayList() { return RPCAccessorList("IRPCArray"); }

// The web service's methods; their positions start at 1.
Entries RPCMethodList() {
// The leading entry with position 0 and no name is added by hand, because CompareWithExpected
// accepts only 0 as the first position. It counts toward the length, so the 350 given for
// RPCMethods stands for this entry and 349 methods.
#define RPC_METHOD(position, name, handler) {position, #name},
  return {
      {0, ""},
#include "RPCMethods.def"
  };
#undef RPC_METHOD
}

struct ListCase {
  // The name has three uses: it selects the expected order to read, labels failures and becomes
  // the suffix of the test name. It must therefore be unique among the cases and hold only
  // characters GoogleTest accepts in a name.
  const char* name;
  Entries (*list)();
  // The comparison skips entries without a name, so reserved positions added or removed at the end
  // of a list would pass it. Checking the length catches them.
  size_t positions;  // the list's length, reserved positions included
};

// GoogleTest finds this overload through the namespace of the type and uses it to print a
// parameter; otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class FixedOrder : public ::testing::TestWithParam<ListCase> {};

TEST_P(FixedOrder, ListMatchesItsExpectedOrder) {
  const ListCase& c = GetParam();
  const Entries expected = ovtest::ReadExpectedOrder(ovtest::ExpectedOrderPath(c.name));
  // Stops the test when no expected entries were read, so that an empty expectation is reported as
  // such and not as a difference in the list.
  ASSERT_FALSE(expected.empty()) << c.name;
  const Entries list = c.list();
  // This check does not stop the test, so a wrong length is reported together with the first entry
  // that differs.
  EXPECT_EQ(list.size(), c.positions);
  EXPECT_EQ(lists::CompareWithExpected(list, expected), "") << c.name;
}

// Adding a line to a list means changing its expected order and, when the length changes, the
// number here. As positions start at 0 without gaps, a length of 193 means the last position is
// 192. The function at the end names each test after its list, so a single list can be run by
// name.
INSTANTIATE_TEST_SUITE_P(Lists, FixedOrder,
                         ::testing::Values(ListCase{"CSP", CSPList, 193}, ListCase{"CSPI", CSPIList, 135},
                                           ListCase{"CSPParameters", CSPParametersList, 28},
                                           ListCase{"CSPIParameters", CSPIParametersList, 19},
                                           ListCase{"ICASettings", ICASettingsList, 47},
                                           ListCase{"ISPKIFormats", ISPKIFormatsList, 909},
                                           ListCase{"Exports", ExportList, 620},
                                           ListCase{"AuthUI", AuthUIList, 46},
                                           ListCase{"IFSCertificates", IFSCertificatesList, 47},
                                           ListCase{"IFSCRLs", IFSCRLsList, 25},
                                           ListCase{"IFSTSLs", IFSTSLsList, 19},
                                           ListCase{"CAConnectors", CAConnectorsList, 13},
                                           ListCase{"DirectoryClient", DirectoryClientList, 9},
                                           ListCase{"IKMDeviceType", IKMDeviceTypeList, 11},
                                           ListCase{"NamedKeyExtension", NamedKeyExtensionList, 7},
                                           ListCase{"InterfaceExtension", InterfaceExtensionList, 2},
                                           ListCase{"DeviceInfoExtension", DeviceInfoExtensionList, 5},
                                           ListCase{"SOExtension", SOExtensionList, 2},
                                           ListCase{"AliasExtension", AliasExtensionList, 2},
                                           ListCase{"ClientsExtension", ClientsExtensionList, 9},
                                           ListCase{"PFUDeviceExtension", PFUDeviceExtensionList, 5},
                                           ListCase{"PFUExtension", PFUExtensionList, 1},
                                           ListCase{"KeysExtension", KeysExtensionList, 3},
                                           ListCase{"IDCardExtension", IDCardExtensionList, 30},
                                           ListCase{"ICAPrivateKeyManager", ICAPrivateKeyManagerList, 34},
                                           ListCase{"PDFInterface", PDFInterfaceList, 15},
                                           ListCase{"PDFCryptoProvider", PDFCryptoProviderList, 31},
                                           ListCase{"IXMLCryptoProviderFactory", IXMLCryptoProviderFactoryList, 18},
                                           ListCase{"IXMLHash", IXMLHashList, 8},
                                           ListCase{"IXMLPublicKey", IXMLPublicKeyList, 9},
                                           ListCase{"IXMLCertificate", IXMLCertificateList, 15},
                                           ListCase{"IXMLPrivateKey", IXMLPrivateKeyList, 10},
                                           ListCase{"IXMLPRNGenerator", IXMLPRNGeneratorList, 5},
                                           ListCase{"IXMLBASE64Coder", IXMLBASE64CoderList, 6},
                                           ListCase{"IXMLCAServices", IXMLCAServicesList, 6},
                                           ListCase{"IXMLSignatureStore", IXMLSignatureStoreList, 28},
                                           ListCase{"IXMLCAdESSignatureStore", IXMLCAdESSignatureStoreList, 35},
                                           ListCase{"IXML", IXMLList, 35},
                                           ListCase{"IXMLTSL", IXMLTSLList, 32},
                                           ListCase{"IXMLOtherTSLPointer", IXMLOtherTSLPointerList, 16},
                                           ListCase{"IXMLTrustServiceProvider", IXMLTrustServiceProviderList, 8},
                                           ListCase{"IXMLTSPService", IXMLTSPServiceList, 21},
                                           ListCase{"IXMLServiceInformationExtension",
                                                    IXMLServiceInformationExtensionList, 10},
                                           ListCase{"IXMLQualifications", IXMLQualificationsList, 13},
                                           ListCase{"IXMLAdditiomalServiceInformation",
                                                    IXMLAdditiomalServiceInformationList, 12},
                                           ListCase{"IXMLQualificationElement", IXMLQualificationElementList, 17},
                                           ListCase{"IRPCItem", IRPCItemList, 23},
                                           ListCase{"IRPCObject", IRPCObjectList, 25},
                                           ListCase{"IRPCArray", IRPCArrayList, 22},
                                           ListCase{"RPCMethods", RPCMethodList, 350}),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// The comparison itself: a list that is off in any way is reported.
struct CompareCase {
  const char* what;
  Entries list;
  bool matches;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.what; }

// The fixture has the same name as the function it tests, so the function must be called with its
// lists:: qualifier inside the test.
class CompareWithExpected : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareWithExpected, FindsEveryDeparture) {
  // Position 1 is left out of the expected entries on purpose of the cases below: a matching list
  // must fill it with a reserved entry.
  const Entries expected = {{0, "A"}, {2, "C"}, {3, "D"}};
  EXPECT_EQ(lists::CompareWithExpected(GetParam().list, expected).empty(), GetParam().matches) << GetParam().what;
}

// The failing cases reach different checks. "gap without a reserved line" stops because 2 follows
// 0; "shifted" has C at 1 where C at 2 is expected; "reserved slot named" meets B while C is next.
// "missing last" ends the loop with two of three expected entries used, and "one more" reaches E
// after all three are used up.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareWithExpected,
    ::testing::Values(CompareCase{"same", {{0, "A"}, {1, ""}, {2, "C"}, {3, "D"}}, true},
                      CompareCase{"swapped", {{0, "A"}, {1, ""}, {2, "D"}, {3, "C"}}, false},
                      CompareCase{"renamed", {{0, "A"}, {1, ""}, {2, "C"}, {3, "E"}}, false},
                      CompareCase{"shifted", {{0, "A"}, {1, "C"}, {2, "D"}}, false},
                      CompareCase{"gap without a reserved line", {{0, "A"}, {2, "C"}, {3, "D"}}, false},
                      CompareCase{"reserved slot named", {{0, "A"}, {1, "B"}, {2, "C"}, {3, "D"}}, false},
                      CompareCase{"missing last", {{0, "A"}, {1, ""}, {2, "C"}}, false},
                      CompareCase{"one more", {{0, "A"}, {1, ""}, {2, "C"}, {3, "D"}, {4, "E"}}, false}));

}  // namespace
