// The demo's sample site (scripts/demo-site.sql) loads into the full site
// layout on both back-ends, so the demo and the tests built on it keep up
// with the layout.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/SiteDb.h"

namespace halvex::test {
namespace {

class DemoSite : public ::testing::TestWithParam<Backend> {};

TEST_P(DemoSite, LoadsWithItsLoopDevicesRulesAndCards) {
  std::string why;
  auto db = SiteDb::Create(GetParam(), SiteLayout::Full, &why);
  if (!db) HALVEX_NEED(why);
  std::ifstream in(std::string(HALVEX_SOURCE_DIR) + "/scripts/demo-site.sql");
  ASSERT_TRUE(in);
  std::stringstream seed;
  seed << in.rdbuf();
  ASSERT_TRUE(db->Seed(seed.str()));
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM loop WHERE name = 'demo' AND enabled = 1 AND port = 1"), "1");
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM device WHERE loop_id = 1"), "4");
  EXPECT_EQ(db->Scalar("SELECT addr_ess FROM device WHERE device_type = 1"), "3");
  EXPECT_EQ(db->Scalar("SELECT addr_ess FROM device WHERE device_type = 2"), "4");
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM counter_item"), "6");
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM card"), "2");
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM settings"), "1");
}

INSTANTIATE_TEST_SUITE_P(Backends, DemoSite, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& row) { return BackendName(row.param); });

}  // namespace
}  // namespace halvex::test
