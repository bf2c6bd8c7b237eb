#pragma once
// TTransaction: the writes on one connection that stay together or not at
// all. Auto-commit is off while it lives; only Commit() keeps the writes,
// anything else (a failed write, an exception, a cut link) leaves none of
// them: the destructor rolls back, and a server rolls back a session that
// ends inside a unit.
#include "db/ODBC.h"

namespace halvex {

class TTransaction {
 public:
  explicit TTransaction(TODBC& odbc);
  // Rolls back unless committed; auto-commit is on again afterwards.
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  // Auto-commit could be turned off: the writes are one unit.
  bool Began() const { return FBegan; }
  // True when the writes stay; false when the commit failed (they were
  // then rolled back) or the unit never began.
  bool Commit();
  void Rollback();

 private:
  void Finish(bool commit);

  TODBC& FODBC;  // not owned
  bool FBegan = false;
  bool FOpen = false;
};

}  // namespace halvex
