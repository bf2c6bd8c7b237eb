// Binding the driver manager: every entry point or none.
#include "platform/OdbcLibrary.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(OdbcLibrary, BindsOnlyALibraryWithEveryEntryPoint) {
  struct Case {
    const char* file;
    bool bound;
  };
  const Case cases[] = {
      {OdbcLibrary::DefaultName, true},
      {"libhalvex-no-such-odbc.so.2", false},
      // The installer library lacks the entry points of the manager.
      {"libodbcinst.so.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto lib = OdbcLibrary::Load(c.file);
    EXPECT_EQ(lib != nullptr, c.bound);
    if (lib) {
      EXPECT_NE(lib->SQLAllocHandle, nullptr);
      EXPECT_NE(lib->SQLExecDirect, nullptr);
      EXPECT_NE(lib->SQLCancel, nullptr);
    }
  }
}

TEST(OdbcLibrary, EachHoldIsItsOwn) {
  auto first = OdbcLibrary::Load();
  auto second = OdbcLibrary::Load();
  ASSERT_TRUE(first && second);
  first.reset();
  // The second hold keeps the manager loaded.
  SQLHANDLE env = SQL_NULL_HANDLE;
  ASSERT_EQ(second->SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  EXPECT_EQ(second->SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
}  // namespace halvex
