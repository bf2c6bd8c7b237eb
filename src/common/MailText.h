#pragma once
// The pure text work of an e-mail, without any connection: header values
// and display names (RFC 2047 encoded words where they are not plain ASCII),
// address items, body lines with quoted-printable, Base64 and the Date
// header.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace halvex::mail {

struct TMailbox {
  std::string Name;
  std::string Address;
};

// Whether any byte is a control character (below 32, or 127).
bool HasControl(std::string_view s);
// Control characters written visibly ("\r", "\n", "\x01"), so that a refused
// text can go into a status and a log line without breaking it.
std::string Printable(std::string_view s);
// Each run of control characters becomes one blank: a header value never
// carries a line break from the data.
std::string OneLine(std::string_view s);
// "us-ascii", "utf-8" when the bytes are valid UTF-8, else "windows-1252".
std::string CharsetOf(std::string_view s);

std::string Base64(std::string_view in);
// Encoded words of at most 45 bytes each, never splitting a UTF-8 sequence,
// folded onto lines of their own.
std::string EncodedWords(std::string_view text);
// A header value on one line: as it stands when plain ASCII (up to 900
// bytes), else as encoded words.
std::string HeaderText(std::string_view value);
// A display name as an atom run, a quoted string or encoded words.
std::string DisplayName(std::string_view name);

// "Name <a@x>", "\"Smith, Ann\" <a@x>", "<a@x>" or a bare address.
TMailbox ParseMailbox(std::string_view item);
// No control character in the item and no angle bracket in the address.
bool UsableAddress(std::string_view item, const TMailbox& mb);
std::string FormatMailbox(const TMailbox& mb);
// "a@x, b@y", folded before an address that would make the line longer
// than 76; `used` is what the line already holds ("To: " is 4).
std::string AddressListText(const std::vector<TMailbox>& list, std::size_t used);

// Every CR LF, lone CR or lone LF ends a line.
void AppendLines(std::string_view text, std::vector<std::string>& lines);
std::string JoinLines(const std::vector<std::string>& lines);  // each with CR LF
// Lines over 998 bytes, 8-bit bytes or NUL need quoted-printable.
bool NeedsEncoding(const std::vector<std::string>& lines);
// Soft line breaks keep every line at 76 characters at most.
std::string QuotedPrintable(const std::vector<std::string>& lines);

// "Thu, 17 Dec 2026 09:05:03 +0100": the local time and its offset to UTC.
std::string DateHeaderText(TDateTime now);

}  // namespace halvex::mail
