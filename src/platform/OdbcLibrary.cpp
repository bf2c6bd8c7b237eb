/*
 * Opens the ODBC driver manager at run time and fills an OdbcLibrary with the addresses of its
 * functions. Load opens the module, hands its hold to a new object and then runs Resolve for one
 * entry point after another. The caller gets either a complete table or null, so no single pointer
 * has to be tested before use.
 */
#include "platform/OdbcLibrary.h"

#include <dlfcn.h>

namespace halvex {

namespace {

// F is deduced from the member passed in, so the untyped address is cast to exactly the signature
// declared in the header. The cast checks nothing: a wrong declaration there would compile and
// fail only in the call. On a missing name the target keeps its null.
template <class F>
bool Resolve(void* module, const char* name, F& target) {
  void* p = dlsym(module, name);
  if (p == nullptr) return false;
  target = reinterpret_cast<F>(p);
  return true;
}

}  // namespace

std::shared_ptr<const OdbcLibrary> OdbcLibrary::Load(const std::string& fileName) {
  // The driver manager stays mapped once loaded: drivers and their TLS or
  // crypto libraries do not all survive being unloaded and loaded again.
  void* module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) return nullptr;
  // The constructor is private, which rules out make_shared; a member function may call new
  // itself.
  std::shared_ptr<OdbcLibrary> lib(new OdbcLibrary());
  lib->FModule = module;  // from here on the destructor gives the hold back
  // Filled through a non-const reference here; callers receive the object as const and cannot
  // change the pointers.
  OdbcLibrary& l = *lib;
  const bool all =
      Resolve(module, "SQLAllocHandle", l.SQLAllocHandle) &&
      Resolve(module, "SQLGetEnvAttr", l.SQLGetEnvAttr) &&
      Resolve(module, "SQLSetEnvAttr", l.SQLSetEnvAttr) &&
      Resolve(module, "SQLDrivers", l.SQLDrivers) &&
      Resolve(module, "SQLDataSources", l.SQLDataSources) &&
      Resolve(module, "SQLGetConnectAttr", l.SQLGetConnectAttr) &&
      Resolve(module, "SQLSetConnectAttr", l.SQLSetConnectAttr) &&
      Resolve(module, "SQLConnect", l.SQLConnect) &&
      Resolve(module, "SQLDriverConnect", l.SQLDriverConnect) &&
      Resolve(module, "SQLBrowseConnect", l.SQLBrowseConnect) &&
      Resolve(module, "SQLGetInfo", l.SQLGetInfo) &&
      Resolve(module, "SQLGetStmtAttr", l.SQLGetStmtAttr) &&
      Resolve(module, "SQLSetStmtAttr", l.SQLSetStmtAttr) &&
      Resolve(module, "SQLTables", l.SQLTables) &&
      Resolve(module, "SQLStatistics", l.SQLStatistics) &&
      Resolve(module, "SQLPrimaryKeys", l.SQLPrimaryKeys) &&
      Resolve(module, "SQLForeignKeys", l.SQLForeignKeys) &&
      Resolve(module, "SQLExecDirect", l.SQLExecDirect) &&
      Resolve(module, "SQLPrepare", l.SQLPrepare) &&
      Resolve(module, "SQLExecute", l.SQLExecute) &&
      Resolve(module, "SQLEndTran", l.SQLEndTran) &&
      Resolve(module, "SQLNumResultCols", l.SQLNumResultCols) &&
      Resolve(module, "SQLRowCount", l.SQLRowCount) &&
      Resolve(module, "SQLFetch", l.SQLFetch) &&
      Resolve(module, "SQLFetchScroll", l.SQLFetchScroll) &&
      Resolve(module, "SQLGetData", l.SQLGetData) &&
      Resolve(module, "SQLDescribeCol", l.SQLDescribeCol) &&
      Resolve(module, "SQLColAttribute", l.SQLColAttribute) &&
      Resolve(module, "SQLColumns", l.SQLColumns) &&
      Resolve(module, "SQLSpecialColumns", l.SQLSpecialColumns) &&
      Resolve(module, "SQLBindCol", l.SQLBindCol) &&
      Resolve(module, "SQLBindParameter", l.SQLBindParameter) &&
      Resolve(module, "SQLSetPos", l.SQLSetPos) &&
      Resolve(module, "SQLPutData", l.SQLPutData) &&
      Resolve(module, "SQLCloseCursor", l.SQLCloseCursor) &&
      Resolve(module, "SQLDisconnect", l.SQLDisconnect) &&
      Resolve(module, "SQLFreeHandle", l.SQLFreeHandle) &&
      Resolve(module, "SQLFreeStmt", l.SQLFreeStmt) &&
      Resolve(module, "SQLGetDiagField", l.SQLGetDiagField) &&
      Resolve(module, "SQLGetDiagRec", l.SQLGetDiagRec) &&
      Resolve(module, "SQLCancel", l.SQLCancel);
  // The && chain stops at the first missing name, and dropping `lib` on return runs the
  // destructor.
  if (!all) return nullptr;  // the destructor unloads the module
  return lib;
}

// Gives back the one hold taken by Load. Because of RTLD_NODELETE the code stays mapped even after
// the last dlclose.
OdbcLibrary::~OdbcLibrary() {
  if (FModule != nullptr) dlclose(FModule);
}

}  // namespace halvex
