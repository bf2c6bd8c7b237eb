// The connection text: the driver family and the text that picks it.
#include "db/ConnectionText.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempFolder.h"

namespace halvex {
namespace {

// The fallback dkExcel comes back when no word matches. Case is ignored, and the order of the
// table counts, not that of the text: "mysql bridge to oracle" gives Oracle although mysql stands
// first.
TEST(DriverKind, FirstWordOfTheTableDecides) {
  struct Case {
    const char* text;
    TDriverKind kind;
  };
  const Case cases[] = {
      {"Oracle in OraClient11g_home1", TDriverKind::dkOracle},
      {"Firebird/InterBase(r) driver", TDriverKind::dkFirebird},
      {"MySQL ODBC 3.51 Driver", TDriverKind::dkMySQL},
      {"MariaDB ODBC 3.1 Driver", TDriverKind::dkMySQL},
      {"SQL Server", TDriverKind::dkSQLServer},
      {"SQL Native Client", TDriverKind::dkSQLServer},
      {"CodeBase ODBC", TDriverKind::dkCodeBase},
      {"Microsoft Visual FoxPro Driver", TDriverKind::dkFoxPro},
      {"Microsoft dBase Driver (*.dbf)", TDriverKind::dkFoxPro},
      {"Microsoft Access Driver (*.mdb)", TDriverKind::dkAccess},
      {"Microsoft Excel Driver (*.xls)", TDriverKind::dkExcel},
      {"mysql bridge to oracle", TDriverKind::dkOracle},
      {"MARIADB", TDriverKind::dkMySQL},
      {"PostgreSQL ANSI", TDriverKind::dkExcel},  // nothing found: unchanged
      {"", TDriverKind::dkExcel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DriverKindOf(c.text, TDriverKind::dkExcel), c.kind);
  }
}

// Removed keys go together with their whole value, whatever the case of the key. A braced value
// may hold semicolons, so PWD={my;sql} ends at its brace, and }} inside braces stands for one
// brace: {a}}b;oracle} is a single value.
TEST(ConnectionString, CredentialsAndPathsNeverPickTheFamily) {
  struct Case {
    std::string connInfo;
    std::string expected;
  };
  // Both names used here contain family words, so a path left in the text could pick Oracle or
  // Excel for a SQLite driver.
  test::TempFolder folder("halvex-oracle");
  // The file has to exist, because the DSN cases below depend on naming a real file, plain and in
  // braces.
  folder.Write("excel.dsn", "[Other]\nA=1\n");
  const std::string fileDsn = folder.File("excel.dsn");
  const Case cases[] = {
      {"DRIVER={PostgreSQL ANSI};UID=mysql;PWD=oracle;SERVER=h", "DRIVER={PostgreSQL ANSI};SERVER=h"},
      {"PWD={my;sql};DSN=x", "DSN=x"},
      {"pwd={a}}b;oracle};uid=excel", ""},
      {"DSN=x;Password=oracle;User=mysql;Port=1", "DSN=x;Port=1"},
      {"SQLite3", "SQLite3"},
      // Database and file keys: a folder or file name is no driver.
      {"DRIVER=SQLite3;Database=/srv/access/site.db;LoadExt=x", "DRIVER=SQLite3;LoadExt=x"},
      {"Driver={SQLite3};DATABASE={/tmp/a;dbf/s.db}", "Driver={SQLite3}"},
      {"DBQ=/data/foxpro/site;SourceDB=/mysql/x;Port=1", "Port=1"},
      {"FILEDSN=/etc/oracle.dsn;SAVEFILE=/tmp/excel.dsn;A=1", "A=1"},
      {"DSN=" + fileDsn + ";DRIVER={SQLite3}", "DRIVER={SQLite3}"},
      {"DSN={" + fileDsn + "};DRIVER={SQLite3}", "DRIVER={SQLite3}"},
      // A data source name that is no file still counts.
      {"DSN=mysql_site;DRIVER={X}", "DSN=mysql_site;DRIVER={X}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connInfo);
    EXPECT_EQ(FamilyDetectionText(c.connInfo), c.expected);
  }
}

}  // namespace
}  // namespace halvex
