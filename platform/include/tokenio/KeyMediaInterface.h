#ifndef TOKENIO_KEYMEDIAINTERFACE_H
#define TOKENIO_KEYMEDIAINTERFACE_H

// The key-media library tokenio as ovsign loads it by file name
// ("tokenio.dylib"): three exports looked up by name, the device-type object
// they hand out (IKMDeviceType.def, by position), its info record and its
// extensions (KMExtensions.def). Extra key-media types ovsign registers
// itself implement the same IKMDeviceType.
//
// Texts are zero-terminated 8-bit texts; type and device names have at most
// 256 characters (257-byte buffers). Passwords are never kept by a
// device-type object beyond the call that takes them, except where a device
// needs them to stay open (wiped when it closes).

#include "winport.h"

class IKeyDevice;
class IKeyDeviceI;
class IRandomSource;

// ---- Result codes of every DWORD operation ------------------------------

enum : DWORD {
  KM_OK = 0,
  KM_E_FAILED = 1,            // the device or its library failed
  KM_E_BAD_PARAMETER = 2,     // a missing or malformed argument
  KM_E_NO_DEVICE = 3,         // no such device, or the medium is absent
  KM_E_NOT_OPEN = 4,          // the operation needs the device open
  KM_E_NO_DATA = 5,           // nothing stored under the data kind
  KM_E_WRONG_PASSWORD = 6,    // a wrong password (a locked PIN included)
  KM_E_BUFFER_TOO_SMALL = 7,  // the size needed is handed back
  KM_E_NOT_SUPPORTED = 8,
  KM_E_IO = 9,                // the medium could not be read or written
  KM_E_NO_MEMORY = 10,
  KM_E_NO_MORE = 11,          // past the last entry of an enumeration
  KM_E_CORRUPT = 12,          // stored data that does not check
};

// ---- Data kinds (ReadData, WriteData, DeleteData) -------------------------

// The key kinds 1 to 15 are key containers (6 the user's); 17 the
// private-key information record stored beside the key. Any kind from 1 to
// KM_KIND_MAX is stored.
enum : DWORD {
  KM_KIND_USER_KEY = 6,
  KM_KIND_KEY_INFO = 17,
  KM_KIND_MAX = 255,
};

// ---- Open flags -----------------------------------------------------------

enum : DWORD {
  KM_OPEN_CLEAN = 0x100000,  // clean the medium while opening (KM_INFO_CLEAN_WHILE_OPEN)
};

// ---- The info record (GetInfo with a null extension name) ----------------

enum : DWORD {
  KM_INFO_CAN_DELETE = 0x1,              // DeleteData works
  KM_INFO_NO_PASSWORD = 0x2,             // opened with an empty password; containers carry the user's
  KM_INFO_DELETE_CLEANS = 0x4,           // deleting a key cleans the whole medium
  KM_INFO_CLEAN_WHILE_OPEN = 0x8,        // KM_OPEN_CLEAN is honoured
  KM_INFO_WRONG_PASSWORD_RESULT = 0x80,  // Open fails with KM_E_WRONG_PASSWORD for a wrong password
  KM_INFO_PROTECTED = 0x100,             // keys stay inside; pKeyDevice and pRandomSource work them
  KM_INFO_RANDOM_SOURCE = 0x400,         // pRandomSource is given without KM_INFO_PROTECTED
  KM_INFO_EXTENSIONS = 0x1000,           // GetInfo hands out extensions
  KM_INFO_REWRITE_CONTAINERS = 0x4000,   // containers of kinds 3 and 4 may be rewritten as kind 3
};

enum : DWORD {
  KM_INFO_VERSION = 1,
};

// KMDeviceInfo: the flags word first. The interfaces belong to the
// device-type object, stay valid until it is released and work while it
// has a device open; null where the flags do not give them. The caller
// zeroes the record; fields added later take reserved words.
struct KMDeviceInfo {
  DWORD dwFlags;
  DWORD dwVersion;
  IKeyDevice* pKeyDevice;
  IRandomSource* pRandomSource;
  DWORD dwReserved[12];
};

static_assert(sizeof(KMDeviceInfo) == 128, "KMDeviceInfo keeps its size");

// ---- Extensions ---------------------------------------------------------

// InterfaceExtension GetInterface kinds.
enum : DWORD {
  KM_INTERFACE_INTERNATIONAL = 1,  // IKeyDeviceI
};

// Named-key names and labels: at most 64 characters (65-byte buffers).
enum : DWORD {
  KM_NAMED_KEY_NAME_SIZE = 65,
};

// IDCardExtension: the end of an enumeration, the size of a text output
// (256 characters and the zero byte), of a hash buffer, of the last
// security-object error text, and the length of an active-authentication
// challenge.
enum : DWORD {
  KM_IDCARD_END = 1,
  KM_IDCARD_TEXT_SIZE = 257,
  KM_IDCARD_HASH_SIZE = 64,
  KM_IDCARD_ERROR_SIZE = 1024,
  KM_IDCARD_CHALLENGE_SIZE = 8,
};

#define KMX_IFACE_BEGIN(Name, Text) \
  inline constexpr char kKM##Name[] = Text; \
  class I##Name {                           \
   public:
#define KMX_OP(Name, position, Ret, Method, Params) virtual Ret Method Params = 0;
#define KMX_RESERVED(Name, position) \
  virtual DWORD Reserved##position() { return 0; }
#define KMX_IFACE_END(Name) \
 protected:                 \
  ~I##Name() = default;     \
  }                         \
  ;
#include "tokenio/KMExtensions.def"
#undef KMX_IFACE_BEGIN
#undef KMX_OP
#undef KMX_RESERVED
#undef KMX_IFACE_END

// ---- The device-type object -----------------------------------------------

// IKMDeviceType: one object per KMGetInterface call, released through its
// Release (position 0). One object has one device open at a time (Open
// closes the one before); an object is used by one thread at a time.
class IKMDeviceType {
 public:
#define KM_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#define KM_RESERVED(position) \
  virtual DWORD Reserved##position() { return KM_E_NOT_SUPPORTED; }
#include "tokenio/IKMDeviceType.def"
#undef KM_OP
#undef KM_RESERVED

 protected:
  ~IKMDeviceType() = default;
};

// ---- The exports ------------------------------------------------------------

// KMEnumDeviceTypes copies the name of the type at `dwIndex` (0, 1, ...)
// into 257 bytes and returns 0; nonzero past the last type.
typedef DWORD (*PFN_KMEnumDeviceTypes)(DWORD dwIndex, char* pszName);
// KMGetInterface returns a new object of the named type, or null for an
// unknown type. The caller releases it.
typedef IKMDeviceType* (*PFN_KMGetInterface)(const char* pszTypeName);
// KMFinalize (optional) runs once just before the library is unloaded;
// objects still alive must not be used after it.
typedef void (*PFN_KMFinalize)();

#define KM_EXPORT_ENUM_DEVICE_TYPES "KMEnumDeviceTypes"
#define KM_EXPORT_GET_INTERFACE "KMGetInterface"
#define KM_EXPORT_FINALIZE "KMFinalize"
#define KM_LIBRARY_NAME "tokenio.dylib"

// The types of this library, in KMEnumDeviceTypes order.
#define KM_TYPE_FILE_MEDIA "File key medium"
#define KM_TYPE_PKCS11 "PKCS #11 token"
#define KM_TYPE_PROTECTED "Protected key medium"
#define KM_TYPE_PERSONALIZABLE "Personalizable device"
#define KM_TYPE_ID_CARD "Identity card"

// ---- Settings -------------------------------------------------------------

// The library's settings, under HKEY_CURRENT_USER in winport's registry
// (platform/tokenio/README.md tells the values). A device type without its
// settings has no devices.
#define KM_SETTINGS_PATH "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\KeyMedia"
#define KM_SETTINGS_FILE_MEDIA KM_SETTINGS_PATH "\\FileMedia"
#define KM_SETTINGS_PKCS11 KM_SETTINGS_PATH "\\PKCS11"
#define KM_SETTINGS_PROTECTED KM_SETTINGS_PATH "\\ProtectedMedia"
#define KM_SETTINGS_PERSONALIZABLE KM_SETTINGS_PATH "\\PersonalizableDevices"
#define KM_SETTINGS_ID_CARD KM_SETTINGS_PATH "\\IDCard"

#endif
