#ifndef DIRCLIENT_DIRECTORYCLIENT_H
#define DIRCLIENT_DIRECTORYCLIENT_H

// The directory client interface of dirclient as ovsign calls it, by
// position (DirectoryClient.def); the library's object derives from it.
// LDAPClientGetInterface(void** ppClient) hands out the one object (1 on
// success), LDAPClientGetInterfaceVersion() its generation.
//
// What the client does, where its callers leave it open:
// - Connect opens an LDAP v3 connection to ldap://host:port/ (port 0 or
//   below: 389). A user name that is null or empty means anonymous access:
//   no bind is made and no credentials leave the process. Otherwise a simple
//   bind with the user name (a DN) and the password. The connection belongs
//   to the calling thread; Close ends it. Connecting again closes the old
//   one first.
// - Both searches run under every naming context the server's root entry
//   names (namingContexts), subtree scope. Every exchange with the server
//   (connecting, the bind, each search) is bounded by the connections
//   time-out: SetConnectionsTimeout's seconds, 30 until one is set or after
//   0. CancelSearches(TRUE) ends the exchanges in flight of every thread at
//   once (they fail) and refuses new ones until CancelSearches(FALSE); both
//   hold for the whole library.
// - SearchBySerialAndIssuer reads the attribute "userCertificate;binary" of
//   the entries matching
//     (&(userCertificate;binary=*)(serialNumber=<serial hex>))
//   and answers the first value whose certificate serial number equals the
//   hexadecimal text (upper-case, leading zero bytes left out). The issuer
//   text is not sent: the caller proves the issuer on the answer. The serial
//   text must be 1 to 40 hexadecimal digits.
// - SearchByEDRPOUCode reads "userCertificate;binary" of the entries
//   matching
//     (&(userCertificate;binary=*)(uid=<code>))
//   dwScope 0 searches the whole subtree of each naming context, 1 only the
//   entries right below it; dwMaxCertificates bounds the number of
//   certificates taken (0: no bound). The answer is one DER-encoded PKCS #7
//   SignedData bundle without signers holding every certificate found.
// - Values from callers are escaped in filters as RFC 4515 asks ('*', '(',
//   ')' and '\\' as \2a, \28, \29 and \5c).
// - Answers are allocated here and freed only with FreeMemory.

#include <stdint.h>

#include "winport.h"

// An answer: its length, then its bytes.
struct DirectoryBlob {
  uint64_t cbData;
  BYTE* pbData;
};

// The client's result codes.
#define DIRECTORY_OK 0
#define DIRECTORY_BAD_ARGUMENT 1
#define DIRECTORY_NOT_FOUND 4
#define DIRECTORY_FAILED 10

// The interface generation this dirclient reports.
#define DIRECTORY_VERSION 3

class IDirectoryClient {
 public:
#define DIRECTORY_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#include "dirclient/DirectoryClient.def"
#undef DIRECTORY_OP

 protected:
  ~IDirectoryClient() = default;
};

#endif
