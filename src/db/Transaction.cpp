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
  if (!ok) Finish(false);
  FOpen = false;
  FODBC.SetAutoCommit(true);
  return ok && !FODBC.Dead();
}

void TTransaction::Rollback() {
  if (FOpen) Finish(false);
}

void TTransaction::Finish(bool commit) {
  // A unit the driver cannot end is one whose state it no longer knows (a
  // full SQLite file ends the unit under the driver): later statements could
  // be committed one by one, so the link is to be opened anew.
  if (!FODBC.EndTran(commit)) FODBC.MarkDead();
  FOpen = false;
  FODBC.SetAutoCommit(true);
}

}  // namespace halvex
