#ifndef OV_WEB_RPCMETHODRUN_H
#define OV_WEB_RPCMETHODRUN_H

// What one method tells the common handler sequence (OVSignRPC::RunMethod):
// its parameters, which of them are paths, and the steps that map them to
// one export and its output to the result. Everything else (the forbidden
// test, the count, unpacking, the file-access questions, the action and
// private-key questions, the implicit streams' owners, the lock, freeing the parameters,
// the codes 2, 6 and 12, the end of an enumeration) is the sequence's, so a
// handler holds nothing but its mapping.

#include <functional>

#include "OVBinding.h"
#include "OVRPCSession.h"
#include "RPCKeyQuestion.h"
#include "RPCParams.h"
#include "winport.h"

// How a method answers the core library's 7 (past the last element).
enum RPCEndOfEnumeration : DWORD {
  RPC_ENUM_PASS_ON = 0,      // as any other code
  RPC_ENUM_NULL_RESULT = 1,  // success, the result stays null
  RPC_ENUM_EMPTY_TEXT = 2,   // success, the result is ""
};

// The core library's implicit streams, one of each for every page.
enum RPCStream : DWORD {
  RPC_STREAM_NONE = 0,
  RPC_STREAM_SIGNING = 1,
  RPC_STREAM_VERIFICATION = 2,
  RPC_STREAM_HASHING = 3,
};
constexpr DWORD kRPCStreams = 4;

enum RPCStreamStep : DWORD {
  RPC_STREAM_BEGIN = 0,
  RPC_STREAM_CONTINUE = 1,
  RPC_STREAM_END = 2,
};

struct RPCMethodSteps {
  // The settings group (kSignWeb*) the method changes, 0 for none.
  DWORD dwForbiddenGroup = 0;
  // The descriptors, zero-filled and set up by the handler; none: the
  // method takes no parameters.
  RPCParam** ppParams = nullptr;
  DWORD dwParamCount = 0;
  // Bit i: parameter i is a path, asked for with the session's file-access
  // check when it is present: as a file, or as a folder where its bit of
  // qwFolderPaths is set.
  ULONGLONG qwPaths = 0;
  ULONGLONG qwFolderPaths = 0;
  // One buffer per parameter (dwParamCount of them) where the check leaves
  // each path it allowed as it resolved it, for a method that opens the
  // path itself: what was allowed is what gets opened. Null: not kept.
  char (*paszResolved)[kRPCMaxPath + 1] = nullptr;
  // Admit judges the unpacked parameters before any question is asked and
  // before the lock; 0 answers 2 with no library call.
  std::function<BOOL()> Admit;
  // The action question (AskOriginAction): the UTF-8 phrase naming what the
  // method does, asked after the paths, before the private-key question
  // and outside the lock; a refusal answers 12 with no library call. Action,
  // when set, replaces pszAction for a method whose parameters decide:
  // after Admit, the phrase, or null to ask nothing.
  const char* pszAction = nullptr;
  std::function<const char*()> Action;
  // The private-key question: when the method asks and for which operation
  // (kRPCKeyUse*). It is asked after the paths and outside the lock; a
  // refusal answers 12 with no library call, and so does a key that
  // changed between the answer and the call.
  RPCKeyAsk dwKeyAsk = RPC_KEY_ASK_NEVER;
  DWORD dwKeyOperation = kRPCKeyUseSigning;
  // KeyOperations, when set, replaces dwKeyOperation for a method whose
  // parameters decide what the key does: after Admit, the operations as
  // bits (1 << kRPCKeyUse*), each asked in turn; none asks nothing.
  std::function<DWORD()> KeyOperations;
  // KeyNumber, when set, numbers the key of a method that works on a
  // private-key context rather than the library's own key: after Admit,
  // the number the allowance is kept under; 0 answers 2 with no question.
  std::function<ULONGLONG()> KeyNumber;
  // The implicit stream the method drives and its step. A stream belongs to
  // the session whose request began or first continued it, until its end;
  // another session's request for it answers 2 with no library call.
  RPCStream dwStream = RPC_STREAM_NONE;
  RPCStreamStep dwStreamStep = RPC_STREAM_CONTINUE;
  // The path parameters in the order they are asked for, when that is not
  // their order in the list.
  const DWORD* pdwPathOrder = nullptr;
  DWORD dwPathOrderCount = 0;
  // Folder: a folder the method names inside a record parameter (Admit
  // has read it), asked for as a folder after the path parameters; null or
  // unset asks nothing, and a refusal answers 2 with no library call.
  std::function<const char*()> Folder;
  // Run: the work of a method that calls no export, after the questions,
  // outside the lock, with the parameters still unpacked; its code.
  std::function<DWORD()> Run;
  // Read: the record parameters (class readers, handles); 0 answers 2.
  // Runs under the service lock, so that a handle it resolved is still
  // alive when Call uses it.
  std::function<BOOL()> Read;
  // Call: the export with the mapped arguments, under the service lock; its
  // code.
  std::function<DWORD(const OV_INTERFACE* pLibrary)> Call;
  // Release frees what Read filled, whatever came of the call.
  std::function<void()> Release;
  RPCEndOfEnumeration dwEndOfEnumeration = RPC_ENUM_PASS_ON;
  // Write sets the result from the export's output; 0 answers 6.
  std::function<BOOL()> Write;
  // Free gives the export's output back to the core library, after Write
  // whether or not it succeeded.
  std::function<void(const OV_INTERFACE* pLibrary)> Free;
  // Set for a method whose result holds a handle: Write then runs under the
  // lock with the call, so that no other request can free the handle
  // between the call and the token being issued for it.
  BOOL bWriteUnderLock = FALSE;
};

#endif
