// Found by fuzzing the exit check: a barcode read with a blank before or
// after it has a valid issue time, but the inventory row it makes is stored
// trimmed. Looking the row up by the untrimmed text found nothing, so the
// exit answered "System ERROR!" and added a row at every read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/AccessSite.h"
#include "common/Convert.h"
#include "common/DateTime.h"
#include "loops/uLoopTickets.h"

namespace halvex::test {
namespace {

const TDateTime Now = EncodeDate(2026, 12, 17) + EncodeTime(11, 0, 0, 0);

// A short barcode issued ten minutes ago, lane 01.
std::string Barcode() {
  const std::int64_t seconds =
      (DateTimeToMs(Now - EncodeTime(0, 10, 0, 0)) - DateTimeToMs(EncodeDate(2026, 1, 1))) / 1000;
  return std::to_string(20'000'000 + seconds) + "01";
}

class ExitBarcodeBlanks : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why;
    Site = std::make_unique<AccessSite>();
    if (!Site->Open(GetParam(), &why)) HALVEX_NEED(why);
    Site->Clock().SetNow(Now);
  }
  std::unique_ptr<AccessSite> Site;
};

TEST_P(ExitBarcodeBlanks, ReadWithBlanksIsTheStoredPass) {
  const std::string bar = Barcode();
  struct Case {
    const char* name;
    std::string read;
    std::string plain;  // the same pass read without the blank; '' none
  };
  for (const Case& c : {Case{"blank before", " " + bar, bar}, Case{"blank after", bar.substr(0, 9) + " ", ""}}) {
    SCOPED_TRACE(c.name);
    Site->Exec("DELETE FROM tickinv");
    const std::string stored = Trim(c.read);
    ASSERT_GT(ExitPassTime(c.read, false, Now), 0);
    EXPECT_EQ(CheckExitPass(Site->Odbc(), Site->Log(), TExitSettings{}, 1, 2, c.read, Now).State, esAccepted);
    // Read again, with or without the blank: the pass is used.
    EXPECT_EQ(CheckExitPass(Site->Odbc(), Site->Log(), TExitSettings{}, 1, 2, c.read, Now).State, esUsed);
    if (!c.plain.empty()) {
      EXPECT_EQ(CheckExitPass(Site->Odbc(), Site->Log(), TExitSettings{}, 1, 2, c.plain, Now).State, esUsed);
    }
    EXPECT_EQ(Site->Db().Scalar("SELECT COUNT(*) FROM tickinv"), "1");
    EXPECT_EQ(Site->Db().Scalar("SELECT barcode FROM tickinv"), stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, ExitBarcodeBlanks, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) { return BackendName(p.param); });

}  // namespace
}  // namespace halvex::test
