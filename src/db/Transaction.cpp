#include "db/Transaction.h"

namespace halvex {

TTransaction::TTransaction(TODBC& odbc) : FODBC(odbc) {
  FBegan = FODBC.SetAutoCommit(false);
  FOpen = FBegan;
}

TTransaction::~TTransaction() {
  try {
    if (FOpen) Finish(false);
  } catch (...) {
    // A destructor must not throw; a link that fails here is dead and the
    // server drops the unit with it.
  }
}

bool TTransaction::Commit() {
  if (!FOpen) return false;
  const bool ok = FODBC.EndTran(true);
  if (!ok) FODBC.EndTran(false);
  FOpen = false;
  FODBC.SetAutoCommit(true);
  return ok && !FODBC.Dead();
}

void TTransaction::Rollback() {
  if (FOpen) Finish(false);
}

void TTransaction::Finish(bool commit) {
  FODBC.EndTran(commit);
  FOpen = false;
  FODBC.SetAutoCommit(true);
}

}  // namespace halvex
