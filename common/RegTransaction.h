#ifndef OV_COMMON_REGTRANSACTION_H
#define OV_COMMON_REGTRANSACTION_H

// RegTransaction makes the registry changes of its scope one rewrite of the
// settings file, so that a settings group is stored whole or not at all,
// even when the process is killed in the middle. Inside another transaction
// it folds into the outer one.

#include "winport.h"

class RegTransaction {
 public:
  RegTransaction() : m_bActive(RegBeginTransaction() == ERROR_SUCCESS) {}
  // Leaving the scope without Commit drops the changes.
  ~RegTransaction() {
    if (m_bActive)
      RegRollbackTransaction();
  }
  RegTransaction(const RegTransaction&) = delete;
  RegTransaction& operator=(const RegTransaction&) = delete;

  // Commit ends the transaction once: with ok nonzero it writes the changes
  // and returns nonzero when they were written; with ok 0 it drops them all
  // and returns 0.
  int Commit(int ok) {
    if (!m_bActive)
      return ok;
    m_bActive = false;
    if (!ok) {
      RegRollbackTransaction();
      return 0;
    }
    return RegCommitTransaction() == ERROR_SUCCESS ? 1 : 0;
  }

 private:
  bool m_bActive;
};

#endif
