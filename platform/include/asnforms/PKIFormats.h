#pragma once
// asnforms: the suite's ASN.1 library of PKI structures. The library is
// loaded by file name; PKIGetInterface gives its main interface
// IPKIFormatsLibrary, which creates every other object by class id and
// interface id. Objects are reference counted; an operation's number is its
// position in the interface (PKIInterfaces.def holds the list).

#include <stdint.h>

#include "winport.h"

class CSP;
class CSPI;

// Blob: a length and bytes. Blobs the library returns come from its own
// allocator (IPKIFormatsLibrary::AllocBlob) and go back through FreeBlob.
struct PKIBlob {
  DWORD length;
  BYTE* data;
};

// Results: 0 success; the callers test 11, 260 and 261.
enum : DWORD {
  PKI_OK = 0,
  PKI_E_FAIL = 1,
  PKI_E_INVALID_ARG = 2,
  PKI_E_NO_MEMORY = 3,
  PKI_E_BAD_ENCODING = 4,
  PKI_E_NOT_SUPPORTED = 5,
  PKI_E_INDEX = 6,
  PKI_E_NO_PROVIDER = 7,
  PKI_E_BUFFER_TOO_SMALL = 8,
  PKI_E_NO_INTERFACE = 9,
  PKI_E_EMPTY = 10,  // the object holds nothing yet
  PKI_E_ABSENT = 11,
  PKI_E_PROVIDER = 12,  // a provider facade refused or failed the computation
  PKI_E_LONG_FORM = 260,
  PKI_E_MORE_INPUT = 261,
};

// The version this library reports: every gate up to it is open.
enum : ULONGLONG { PKI_LIBRARY_VERSION = 276 };

// Class ids and interface ids.
enum : DWORD {
  PKI_CLASS_ENCODER = 33,
  PKI_IID_ENCODER = 32,
  PKI_CLASS_CERTIFICATE = 4870,
  PKI_IID_CERTIFICATE = 4102,
  PKI_IID_CERTIFICATE2 = 4226,
  PKI_IID_CERTIFICATE3 = 4238,
  PKI_CLASS_NAME = 4887,
  PKI_IID_NAME = 4121,
  PKI_IID_LIBRARY = 1,
  PKI_IID_UNKNOWN = 2,
  PKI_IID_GENERAL_NAMES = 4097,
  PKI_IID_BASIC_CONSTRAINTS = 4099,
  PKI_IID_OID_LIST = 4119,
  PKI_IID_KEY_USAGE = 4122,
  PKI_IID_PERIOD = 4123,
  PKI_IID_KEY_IDENTIFIER = 4131,
  PKI_IID_KEY_PARAMETERS = 4114,
  PKI_IID_KEY_AGREEMENT_PARAMETERS = 4115,
  PKI_CLASS_KEY_PARAMETERS = 4880,
  PKI_CLASS_KEY_AGREEMENT_PARAMETERS = 4881,
  PKI_CLASS_KEY_DATA = 4896,
  PKI_IID_ACCESS_LIST = 5001,
  PKI_IID_QC_STATEMENTS = 5002,
  PKI_IID_DIRECTORY_ATTRIBUTES = 5003,
  PKI_IID_SUBJECT_TYPE = 5004,
  PKI_CLASS_CERTIFICATE_REQUEST = 4873,
  PKI_IID_CERTIFICATE_REQUEST = 4106,
  // A request built here (interfaces/KeyRequests.def).
  PKI_IID_CERTIFICATE_REQUEST_BUILDER = 4244,
  // CMS signed data.
  PKI_CLASS_ATTRIBUTE = 4866,
  PKI_IID_ATTRIBUTE = 4153,
  PKI_CLASS_ATTRIBUTES = 4919,
  PKI_IID_ATTRIBUTES = 4192,
  PKI_IID_ATTRIBUTES_EX = 4253,
  PKI_CLASS_CONTENT_INFO = 4879,
  PKI_IID_CONTENT_INFO = 4113,
  PKI_CLASS_SIGNED_DATA = 4900,
  PKI_IID_SIGNED_DATA = 4136,
  PKI_CLASS_DATA_CONTENT = 4901,
  PKI_IID_DATA_CONTENT = 4138,
  PKI_CLASS_SIGNER_INFO = 4918,
  PKI_IID_SIGNER_INFO = 4193,
  PKI_IID_SIGNER_INFO_ECDSA = 4229,
  PKI_IID_SIGNER_INFO_KEY = 4247,
  PKI_IID_SIGNER_INFO_HASH = 4249,
  PKI_IID_SIGNER_INFO_EX = 4254,
  // Result of a CMS verification whose signature or digest does not match.
  PKI_E_SIGNATURE = 35,
  PKI_CLASS_PRIVATE_KEY = 4893,
  PKI_IID_PRIVATE_KEY = 4128,
  PKI_IID_PRIVATE_KEY2 = 4224,
  // The key-list view of a private-key object (interfaces/Keys.def).
  PKI_IID_KEY_LIST = 4209,
  // The numbered attributes of a private-key object (interfaces/Keys.def).
  PKI_IID_KEY_ATTRIBUTES = 4233,
  // Signer property of the message digest attribute.
  PKI_PROPERTY_MESSAGE_DIGEST = 4383,
  // The header of one element (interfaces/Structures.def).
  PKI_CLASS_DATA_CHECKER = 4939,
  PKI_IID_DATA_CHECKER = 4217,
};

// Attributes by OID of key-list entries (interfaces/Keys.def).
enum : DWORD { PKI_IID_KEY_ENTRY_ATTRIBUTES = 4266 };
// PFX key containers (interfaces/KeyContainers.def).
enum : DWORD { PKI_CLASS_PFX = 4931, PKI_IID_PFX = 4208, PKI_CLASS_KEY_CONTAINER = 4882, PKI_IID_KEY_CONTAINER = 4116 };
// An encoded SubjectPublicKeyInfo and its key identifiers (interfaces/PublicKeyInfo.def).
enum : DWORD { PKI_CLASS_PUBLIC_KEY_INFO = 5030, PKI_IID_PUBLIC_KEY_INFO = 5031 };
// A recognised CMS message of a certification authority (interfaces/Messages.def).
enum : DWORD { PKI_CLASS_CA_MESSAGE = 4874, PKI_IID_CA_MESSAGE = 4107 };
// Interfaces of qualified statements and of the policies' texts.
enum : DWORD { PKI_IID_PSD2_STATEMENT = 4271, PKI_IID_CERTIFICATE_POLICIES = 4103 };
// Integers kept on a certificate by key, the attached issuer among them
// (interfaces/Properties.def).
enum : DWORD { PKI_IID_CERTIFICATE_PROPERTIES = 4268, PKI_PROPERTY_ISSUER = 4 };
// Revocation: CRLs and their entries, OCSP requests and responses.
enum : DWORD {
  PKI_CLASS_CRL = 4875,
  PKI_IID_CRL = 4110,
  PKI_IID_CRL_ECDSA = 4227,
  PKI_IID_CRL_DSTU = 4239,
  PKI_CLASS_CRL_POINTS = 4876,
  PKI_IID_CRL_POINTS = 4109,
  PKI_CLASS_CRL_NUMBER = 4877,
  PKI_IID_CRL_NUMBER = 4111,
  PKI_CLASS_CRL_REASON = 4878,
  PKI_IID_CRL_REASON = 4112,
  PKI_CLASS_INVALIDITY_DATE = 4886,
  PKI_IID_INVALIDITY_DATE = 4120,
  PKI_CLASS_CRL_ENTRY = 4898,
  PKI_IID_CRL_ENTRY = 4134,
  PKI_CLASS_OCSP_REQUEST = 4890,
  PKI_IID_OCSP_REQUEST = 4148,
  PKI_CLASS_OCSP_SINGLE_REQUEST = 4914,
  PKI_IID_OCSP_SINGLE_REQUEST = 4180,
  PKI_IID_OCSP_SINGLE_REQUEST_DSTU = 4257,
  PKI_CLASS_OCSP_NONCE = 4916,
  PKI_IID_OCSP_NONCE = 4182,
  PKI_CLASS_OCSP_RESPONSE = 4891,
  PKI_IID_OCSP_RESPONSE = 4149,
  PKI_IID_OCSP_RESPONSE_NAME = 4235,
  PKI_IID_OCSP_RESPONSE_DSTU = 4258,
  PKI_IID_OCSP_RESPONSE_SIGNING = 5010,
  PKI_CLASS_OCSP_SINGLE_RESPONSE = 4915,
  PKI_IID_OCSP_SINGLE_RESPONSE = 5011,
};

// Time-stamp protocol objects.
enum : DWORD {
  PKI_CLASS_TST_INFO = 4904,
  PKI_IID_TST_INFO = 4141,
  PKI_IID_TST_INFO_EX = 4260,
  PKI_CLASS_TIME_STAMP_REQUEST = 4905,
  PKI_IID_TIME_STAMP_REQUEST = 4146,
  PKI_CLASS_TIME_STAMP_RESPONSE = 4906,
  PKI_IID_TIME_STAMP_RESPONSE = 4143,
};

// CAdES validation data objects.
enum : DWORD {
  PKI_CLASS_OCSP_RESPONSE_REF = 4921,
  PKI_IID_OCSP_RESPONSE_REF = 4256,
  PKI_CLASS_REVOCATION_REFS = 4935,
  PKI_IID_REVOCATION_REFS = 4197,
  PKI_CLASS_REVOCATION_VALUES = 4936,
  PKI_IID_REVOCATION_VALUES = 4196,
  PKI_CLASS_CERTIFICATE_REFS = 4937,
  PKI_IID_CERTIFICATE_REFS = 4195,
  PKI_IID_CERTIFICATE_REFS_EX = 4255,
  PKI_CLASS_CERTIFICATE_VALUES = 4938,
  PKI_IID_CERTIFICATE_VALUES = 4181,
  // CMS enveloped data.
  PKI_CLASS_ENVELOPED_DATA = 4883,
  PKI_IID_ENVELOPED_DATA = 4117,
  PKI_IID_KEY_AGREE_RECIPIENT_INFO = 4290,
  PKI_IID_KEY_TRANS_RECIPIENT_INFO = 4291,
  PKI_IID_ENVELOPED_DATA_CIPHERS = 4264,
  PKI_IID_ENVELOPED_DATA_VALUE = 4267,
  PKI_CLASS_RECIPIENT_INFO = 4940,
  PKI_IID_RECIPIENT_INFO = 4292,
};

// Messages with the certification authority.
enum : DWORD {
  PKI_CLASS_DVCS_REQUEST = 4910,
  PKI_IID_DVCS_REQUEST = 4150,
  PKI_CLASS_DVCS_RESPONSE = 4911,
  PKI_IID_DVCS_RESPONSE = 4151,
  PKI_CLASS_CERT_STATUS_REQUEST = 4869,
  PKI_IID_CERT_STATUS_REQUEST = 4100,
};

// The validation-data entry a signer hands out (no class of its own).
enum : DWORD {
  PKI_IID_VALIDATION_ENTRY = 4199,
};

// Content-encryption kinds of IPKIEnvelopedData.
enum : DWORD {
  PKI_CIPHER_GOST28147 = 3,
  PKI_CIPHER_DES_EDE3 = 4,
  PKI_CIPHER_AES128 = 5,
  PKI_CIPHER_AES192 = 6,
  PKI_CIPHER_AES256 = 7,
  // DSTU 7624 in counter mode, 128-bit block and 256-bit key; its content
  // keys reach key-agreement recipients through the DSTU 7564 KDF and the
  // DSTU 7624 key wrap.
  PKI_CIPHER_DSTU7624 = 9,
};

// The provider parameter set a DSTU 4145 parameters object keeps for a key
// that lives on a key device (interfaces/ParameterSets.def): three
// pointer-sized members, as the providers define it.
struct AlgorithmParameterSet;
enum : DWORD { PKI_IID_KEY_PARAMETER_SET = 4215 };

// Key and signature kinds.
enum : DWORD { PKI_KEY_NATIONAL = 1, PKI_KEY_RSA = 2, PKI_KEY_ECDSA = 4 };

// General-name kinds of IPKIGeneralNames.
enum : DWORD {
  PKI_NAME_EMAIL = 1,
  PKI_NAME_DNS = 2,
  PKI_NAME_URI = 3,
  PKI_NAME_PHONE = 4,      // otherName of type telephoneNumber (2.5.4.20)
  PKI_NAME_DIRECTORY = 5,  // directoryName, as name text
  PKI_NAME_UPN = 6,        // otherName of type 1.3.6.1.4.1.311.20.2.3
  PKI_NAME_IP = 7,
  PKI_NAME_REGISTERED_ID = 8,
  PKI_NAME_OTHER = 9,
};

// Subject directory attribute codes.
enum : DWORD {
  PKI_DIR_EDRPOU = 1,
  PKI_DIR_DRFO = 2,
  PKI_DIR_NBU = 3,
  PKI_DIR_SPFM = 4,
  PKI_DIR_O_CODE = 5,
  PKI_DIR_OU_CODE = 6,
  PKI_DIR_USER_CODE = 7,
  PKI_DIR_UNZR = 8,
};

// A national key of the 571-bit curves takes 72 bytes.
enum : DWORD { PKI_NATIONAL_KEY_MAX = 72, PKI_RSA_KEY_MAX = 1200, PKI_ECDSA_KEY_MAX = 133 };
// The room of an ECDSA private value d: P-521's takes 66 bytes.
enum : DWORD { PKI_ECDSA_PRIVATE_KEY_MAX = 66 };

// The ten parts of a distinguished name, zero-terminated wide texts; the
// field sizes are the longest values plus the terminator.
struct PKINameParts {
  WCHAR serialNumber[65];
  WCHAR country[3];
  WCHAR state[129];
  WCHAR locality[129];
  WCHAR organization[65];
  WCHAR organizationalUnit[65];
  WCHAR commonName[65];
  WCHAR surname[41];
  WCHAR givenName[33];
  WCHAR title[65];
};

// A DSTU 4145 curve over GF(2^m) in polynomial basis. Field elements and
// numbers are big-endian in 72-byte fields, right-aligned.
struct PKIDSTU4145Curve {
  DWORD m;
  DWORD k[3];  // f(x) = x^m + x^k[0] (+ x^k[1] + x^k[2]) + 1; k[1] = k[2] = 0 for a trinomial
  DWORD a;
  BYTE b[72];
  BYTE n[72];
  BYTE basePoint[72];  // compressed
  BOOL normalBasis;    // b and the base point in the optimal normal basis
  BOOL littleEndian;   // the encoding's byte order of b and the base point
  CHAR oid[64];        // named curve, or "" for explicit parameters
};

// The key-data record of library ops 18 and 37: the encoded key data that a
// key data object (class PKI_CLASS_KEY_DATA) decodes, and the 32-byte key
// identifier. Both blobs come from the library's allocator.
struct PKIKeyDataRecord {
  PKIBlob encoded;
  PKIBlob identifier;
};

// Issuing: the certificate's setters and the extension values (interfaces/Issuing.def).
enum : DWORD {
  PKI_IID_CERTIFICATE_BUILDER = 5040,
  PKI_CLASS_EXTENSION_VALUES = 5041,
  PKI_IID_EXTENSION_VALUES = 5042,
  // Requests signed with a DSTU 7564 hash (interfaces/SignedRequests.def).
  PKI_IID_CERTIFICATE_REQUEST3 = 4237,
};

// Dense national keys, their public-value objects and requests
// (interfaces/DenseKeys.def).
enum : DWORD {
  PKI_IID_PUBLIC_VALUE = 4274,
  PKI_IID_PRIVATE_KEY_DENSE = 4275,
  PKI_IID_CERTIFICATE_REQUEST_DENSE = 4276,
  PKI_IID_KEY_EXTRA_VALUE = 4277,
  // Completing a request made elsewhere (interfaces/RequestEditing.def).
  PKI_IID_CERTIFICATE_REQUEST_EDITOR = 4278,
  PKI_IID_CERTIFICATE_DENSE = 4320,
};
struct IPKIPublicValue;
// Key attribute words of the own container and of a PFX
// (interfaces/KeyAttributeWords.def).
enum : DWORD { PKI_IID_KEY_CONTAINER_WORD = 4250, PKI_IID_PFX_KEY_ATTRIBUTES = 4252 };
// Name setters and formatting, the canonical re-encoding object and the
// pair of integers a certificate keeps (interfaces/Formats.def).
enum : DWORD {
  PKI_IID_NAME2 = 5061,
  PKI_CLASS_CANONICAL_OBJECT = 4942,
  PKI_IID_CANONICAL_OBJECT = 5062,
  PKI_IID_PAIR_VALUE = 4262,
  // A key's generator seed (interfaces/Formats.def; key ops 33 and 34).
  PKI_CLASS_GENERATOR_SEED = 4894,
  PKI_IID_GENERATOR_SEED = 4129,
};
// A raw signature over data (interfaces/SignatureValues.def).
enum : DWORD { PKI_CLASS_SIGNATURE_VALUE = 4907, PKI_IID_SIGNATURE_VALUE = 4145 };

// The qualified-certificate statements to write, in this order: QcCompliance
// (0.4.0.1862.1.1), QcLimitValue (.2, exponent 0), QcSSCD (.4), QcPDS (.5,
// language "en"), QcType (.6, one of .6.1-.6.3), the semantics identifier
// (0.4.0.194121.1.1 natural or .1.2 legal person), QcCClegislation (.7),
// the PSD2 statement (0.4.0.19495.2) and the national statement
// (1.2.804.2.1.1.1.2.1). Null texts and zero flags leave a statement out.
struct PKIQCStatementsChoice {
  DWORD compliance;
  DWORD limitPresent;
  LPCSTR limitCurrency;
  ULONGLONG limitAmount;
  DWORD secureDevice;
  LPCSTR disclosureUrl;
  LPCSTR qcType;
  DWORD semantics;  // 0 none, 1 natural person, 2 legal person
  LPCSTR legislationCountry;
  // PSD2, when all four are non-empty: the role lists are multi-strings
  // (texts one after another, each with its zero, an empty one last),
  // walked in step. Texts are Windows-1251.
  LPCSTR authorityName;
  LPCSTR authorityId;
  LPCSTR roleOids;
  LPCSTR roleNames;
  DWORD national;
};

struct PKIRoot {};

struct IPKIUnknown;
struct IPKIObject;
struct IPKIFormatsLibrary;
struct IPKICertificate;
struct IPKICertificate2;
struct IPKICertificate3;
struct IPKICertificateRequest;
struct IPKICertificateRequest2;
struct IPKISubjectType;
struct IPKIKeyAgreementParameters;
struct IPKIName;
struct IPKIKeyUsage;
struct IPKIBasicConstraints;
struct IPKIOidList;
struct IPKIGeneralNames;
struct IPKIAccessList;
struct IPKIKeyIdentifier;
struct IPKIPeriod;
struct IPKIQCStatements;
struct IPKIPSD2Statement;
struct IPKICertificatePolicies;
struct IPKIDirectoryAttributes;
struct IPKIKeyParameters;
struct IPKIAttribute;
struct IPKIAttributes;
struct IPKIAttributesEx;
struct IPKIContentInfo;
struct IPKIDataContent;
struct IPKISignedData;
struct IPKISignerInfo;
struct IPKIPrivateKey;
struct IPKIPrivateKey2;
struct IPKIPrivateKey3;
struct IPKIKeyEntryAttributes;
struct IPKIKeyContainerV2;
struct IPKIKeyContainer;
struct IPKICRL;
struct IPKICRLECDSA;
struct IPKICRLPoints;
struct IPKICRLEntry;
struct IPKICRLNumber;
struct IPKICRLReason;
struct IPKIInvalidityDate;
struct IPKIOCSPSingleRequest;
struct IPKIOCSPSingleRequestDSTU;
struct IPKIOCSPNonce;
struct IPKIOCSPRequest;
struct IPKIOCSPSingleResponse;
struct IPKIOCSPResponse;
struct IPKIOCSPResponseName;
struct IPKIOCSPResponseSigning;
struct IPKITSTInfo;
struct IPKITSTInfoEx;
struct IPKITimeStampRequest;
struct IPKITimeStampResponse;
struct IPKIOCSPResponseRef;
struct IPKIRevocationRefs;
struct IPKIRevocationValues;
struct IPKICertificateRefs;
struct IPKICertificateRefsEx;
struct IPKICertificateValues;
struct IPKIKeyAgreeRecipientInfo;
struct IPKIKeyTransRecipientInfo;
struct IPKIEnvelopedData;
struct IPKIRecipientInfo;
struct IPKICertificateBuilder;
struct IPKIExtensionValues;
struct IPKIValidationEntry;
struct IPKIName2;
struct IPKICanonicalObject;
struct IPKIPairValue;
struct IPKIGeneratorSeed;
struct IPKISignatureValue;

#define PKI_IFACE_BEGIN(Name, Base, first, iid) \
  struct Name : Base {                          \
    static constexpr int kFirstOp = first;      \
    static constexpr DWORD kIID = iid;           \
    using BaseInterface = Base;
#define PKI_OP(Name, op, Ret, Method, Params) virtual Ret Method Params = 0;
#define PKI_RESERVED(Name, op) \
  virtual DWORD FreeSlot##op() { return PKI_E_NOT_SUPPORTED; }
#define PKI_IFACE_END(Name) \
  }                         \
  ;
#include "asnforms/PKIInterfaces.def"
#undef PKI_IFACE_BEGIN
#undef PKI_OP
#undef PKI_RESERVED
#undef PKI_IFACE_END

// Entry points of the library, looked up by name.
extern "C" {
// PKIInitialize prepares the library; each call is counted. Returns 0.
typedef DWORD (*PKIInitializeProc)(void);
// PKIGetInterface writes the library interface (one new reference, released
// with its op 1) and returns 0; nonzero when the library is not initialised.
typedef DWORD (*PKIGetInterfaceProc)(IPKIFormatsLibrary** library);
// PKIFinalize undoes one PKIInitialize. Returns 0.
typedef DWORD (*PKIFinalizeProc)(void);
}
