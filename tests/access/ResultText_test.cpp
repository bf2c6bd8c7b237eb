// Display templates expanded with the fields of real card rows.
#include <gtest/gtest.h>

#include "DecisionFixture.h"
#include "access/ResultText.h"
#include "db/ODBCStatement.h"

namespace halvex::test {
namespace {

class ExpandMessageTest : public DecisionTest {
 protected:
  void SeedCards() {
    FSite->Seed({
        "INSERT INTO card_type (id, debit_flg, debit_reset_flag) VALUES (2, 1, 0), (3, 0, 1)",
        "UPDATE card SET misc_1 = '%f %l', misc_2 = 'B', misc_3 = 'C', misc_4 = 'D', str_eet = 'Main St', "
        "exp_iry = '2026-12-27 15:00:00'",
        "INSERT INTO card (number, type_id, first_name, last_name, debit_left, exp_iry) VALUES "
        "(4712, 2, 'Ann', '', 3, '2026-12-27 15:00:00'), (4713, 3, 'Bo', ' ', 3, '2026-12-15 15:00:00')",
    });
  }
  // The card and card type statements positioned as after the access check.
  std::string Expand(double number, const std::string& templ, const std::string& overrideText) {
    TODBCStatement card(FSite->Odbc());
    TODBCStatement cardType(FSite->Odbc());
    if (FindCard(card, TCardNumber(number))) FindCardType(card, cardType);
    return ExpandMessage(card, templ, cardType, overrideText, FSite->Clock());
  }
};

TEST_P(ExpandMessageTest, Templates) {
  SeedCards();
  struct Case {
    double number;
    const char* templ;
    const char* overrideText;
    const char* expected;
  } cases[] = {
      {4712, "Welcome %f %l", "", "Welcome Ann"},
      {4711, "%f %l", "", "Ann O'Neil\\x"},
      {4711, "%1|%2|%3|%4|%s", "", "%f %l|B|C|D|Main St"},  // a value holding "%f" stays as it is
      {4711, "100%% %x%C!", "", "100 !"},
      {4711, "Hi %f%", "", "Hi Ann"},  // a final "%" vanishes
      {4711, "%", "", ""},
      {4711, "No %c", "", "No 4711"},
      {99, "No %c", "99", "No 99"},  // not on file: the presented number
      {99, "%f%l%1.", "99", "."},
      {4711, "%c", "12.5", "12.5"},
      {4712, "Uses %d", "", "Uses 3"},      // debit type: uses left
      {4713, "Days %d", "", "Days -1"},     // only the monthly refill: days to expiry
      {4711, "Days %d", "", "Days 10"},
      {4711, "   ", "", ""},
      {4711, "  %s \t\r\n", "", "  Main St"},  // leading blanks stay, trailing go
  };
  for (const auto& c : cases)
    EXPECT_EQ(Expand(c.number, c.templ, c.overrideText), c.expected) << c.templ << " for " << c.number;
}

INSTANTIATE_TEST_SUITE_P(Sites, ExpandMessageTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendTestName);

}  // namespace
}  // namespace halvex::test
