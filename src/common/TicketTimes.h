#pragma once
// Issue times held in paper-ticket barcodes and the small field conversions
// of device data. Every function that depends on the present takes "today"
// (a date-time of the present) or a clock.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/DateTime.h"
#include "platform/Clock.h"

namespace halvex {

// A short ticket's count: 20,000,000 plus the seconds since 1 January of
// the even year that began its two-year cycle. A count whose time lies
// outside the calendar (years 1 to 9999) gives 0, no valid time; the same
// for the long tickets' count.
TDateTime TicketTimeToDateTime(std::int64_t v, TDateTime today);
TDateTime TicketTimeToDateTime(std::int64_t v, Clock& clock);
// The same computation, for the ticket spitter's record.
TDateTime DecodeTicketTime(std::int64_t v, TDateTime today);
TDateTime DecodeTicketTime(std::int64_t v, Clock& clock);
// A long ticket's count: seconds since 31 December 1999 00:00.
TDateTime SecondsToDateTime(std::int64_t v);

// The issue time of a 10- to 12-character barcode; 0 when it holds no valid
// time (also when its count is not a whole number), -1 for a short barcode
// beginning with "1". `useLayout`: read by the layout "TTTTMMDDHHNN".
TDateTime BarcodeToDateTime(std::string_view s, bool useLayout, TDateTime today);
TDateTime BarcodeToDateTime(std::string_view s, bool useLayout, Clock& clock);

// Terminal, month, day, hour and minute of "TTTTMMDDHHNN"; the year is this
// year, or last year for a month that lies ahead. False (dt 0) when the
// fields form no valid date and time; `terminal` is set in any case.
bool DecodeTicketLayout(std::string_view s, std::string& terminal, TDateTime& dt, TDateTime today);
bool DecodeTicketLayout(std::string_view s, std::string& terminal, TDateTime& dt,
                        Clock& clock);

// Count > 0: the field of `count` characters from 1-based `start`, trimmed,
// as a whole number; count <= 0: all of `s` untrimmed. `def` otherwise.
int SubStrToInt(std::string_view s, int start, int count, int def);
// "000120" -> "120", "0000" -> "0".
std::string StripLeadingZeros(std::string_view s);
// hhmm -> minutes (fields not checked): 1430 -> 870.
int HhmmToMinutes(int n);

}  // namespace halvex
