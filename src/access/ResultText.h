#pragma once
// Words for an access result: the fixed text stored in trans.error_desc, and
// the expansion of a display-message template with the card's fields.
#include <functional>
#include <string>
#include <string_view>

#include "access/uCardCheck.h"
#include "platform/Clock.h"

namespace halvex {

class TODBCStatement;

// The English text of the code with arSoft cleared; "Unknown error!" for
// any code outside 0 to 6 after that.
std::string AccessResultText(TAccessResult code);

// Expands "%" + selector; `value` gives the text of a selector ('' for an
// unknown one). Values go in literally and are never expanded again; a
// final lone "%" vanishes; trailing blanks and control characters go.
std::string ExpandTemplate(std::string_view templ, const std::function<std::string(char selector)>& value);

// Whole days from today's midnight to the expiry, truncated toward zero.
long long DaysToExpiry(TDateTime expiry, TDateTime now);

// The display text of a template for the card (statement on its row, or on
// none when the card is not on file) and its card type. `overrideText`
// stands for %c when not empty. "Today" comes from `clock`.
std::string ExpandMessage(TODBCStatement& card, std::string_view templ, TODBCStatement& cardType,
                          std::string_view overrideText, Clock& clock);

}  // namespace halvex
