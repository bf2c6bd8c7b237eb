/*
 * Supplies the words for a decision: a fixed text per result code and display messages filled from
 * the card's row. ExpandMessage provides the meaning of each selector, and ExpandTemplate does the
 * scanning without knowing about cards.
 */
#include "access/ResultText.h"

#include "common/Convert.h"
#include "common/DateTime.h"
#include "db/ODBC.h"
#include "db/ODBCStatement.h"

namespace halvex {

std::string AccessResultText(TAccessResult code) {
  switch (WithoutSoftFlag(code)) {
    case arAccepted: return "Accepted";
    case arNotOnFile: return "Not On File";
    case arNoValidAccess: return "No Valid Access Found";
    case arExpired: return "Expired, or not valid yet";
    case arPassback: return "Passback Error";
    case arGroupMax: return "Group Max. Exceeded";
    case arNotInPath: return "Not in Path";
    default: return "Unknown error!";
  }
}

std::string ExpandTemplate(std::string_view templ, const std::function<std::string(char selector)>& value) {
  std::string out;
  out.reserve(templ.size());
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != '%') {
      out += templ[i];
      continue;
    }
    // The step past the percent sign also consumes the selector, so "%%" asks for the selector
    // "%", which ExpandMessage answers with nothing.
    if (++i >= templ.size()) break;  // a final "%" stands for nothing
    out += value(templ[i]);
  }
  return TrimRight(out);
}

// With now at 15:00 on 8 March, an expiry at midnight starting 10 March gives 2. An expiry twelve
// hours before today's midnight gives 0, not -1.
long long DaysToExpiry(TDateTime expiry, TDateTime now) {
  // Integer division truncates toward zero, as the display expects.
  return (DateTimeToMs(expiry) - DateTimeToMs(DateOf(now))) / MSecsPerDay;
}

std::string ExpandMessage(TODBCStatement& card, std::string_view templ, TODBCStatement& cardType,
                          std::string_view overrideText, Clock& clock) {
  return ExpandTemplate(templ, [&](char selector) -> std::string {
    switch (selector) {
      case '1': return card.GetString("misc_1");
      case '2': return card.GetString("misc_2");
      case '3': return card.GetString("misc_3");
      case '4': return card.GetString("misc_4");
      case 'c': return overrideText.empty() ? card.GetString("number") : std::string(overrideText);
      case 'd':
        // A debit card shows its remaining uses in place of the days to expiry.
        if (cardType.GetBoolean("debit_flg")) return card.GetString("debit_left");
        return IntToStr(DaysToExpiry(card.GetDateTime("exp_iry"), clock.Now()));
      case 'f': return card.GetString("first_name");
      case 'l': return card.GetString("last_name");
      case 's': return card.GetString("str_eet");
      default: return "";
    }
  });
}

}  // namespace halvex
