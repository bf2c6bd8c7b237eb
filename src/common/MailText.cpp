/*
 * Builds the text parts of an e-mail from raw bytes; the functions share no state and hand results
 * on as values. Header texts go through OneLine first, then stay plain or pass through
 * EncodedWords, which uses CharsetOf and Base64. Addresses are split by ParseMailbox, tested by
 * UsableAddress and written by FormatMailbox and AddressListText. A body is cut up by AppendLines;
 * NeedsEncoding tells whether its lines need QuotedPrintable or can go through JoinLines as they
 * are.
 */
#include "common/MailText.h"

#include <cmath>
#include <cstdio>

#include "common/DateTime.h"

namespace halvex::mail {

namespace {

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

bool IsPlainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 32 || c > 126) return false;
  return true;
}

// Only blanks are trimmed. A tab or line break at the edge stays in the text.
std::string TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

// The lead byte sets how many continuation bytes (10xxxxxx) must follow: E2 82 AC passes as one
// sequence of three. C0 and C1 are refused because they could only start overlong forms. A
// sequence cut off by the end of the text fails too.
bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) {
      n = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// The blank is in the set so that a name of several words, such as "Ann Smith", needs no quotes; a
// dot or a comma does.
bool IsAtext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~ ").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (IsControl(c)) return true;
  return false;
}

// Control characters written visibly, so that a refused text can go into a
// status (and from there into a log line) without breaking it.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (IsControl(c)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A header value never carries a line break (or any other control
// character) from the data: each run of them becomes one blank.
std::string OneLine(std::string_view s) {
  std::string out;
  bool inRun = false;
  // The run "\r\n\t" becomes one blank. A real blank is not a control character, so "a\r\n b"
  // keeps it and ends up with two.
  for (unsigned char c : s) {
    if (IsControl(c)) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out += static_cast<char>(c);
      inRun = false;
    }
  }
  return out;
}

// Texts are bytes; what is not ASCII is most likely UTF-8 from the database,
// else the single-byte code page of the site's Windows programs.
std::string CharsetOf(std::string_view s) {
  // ASCII is tested first because such a text would also pass as UTF-8.
  bool ascii = true;
  for (unsigned char c : s)
    if (c > 127) ascii = false;
  if (ascii) return "us-ascii";
  return IsUtf8(s) ? "utf-8" : "windows-1252";
}

std::string Base64(std::string_view in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes form 24 bits, read as four groups of six: "Man" gives "TWFu". Writing the test as
  // i + 2 avoids an unsigned underflow for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  // One or two bytes are left over and "=" fills the group to four characters: "M" gives "TQ==",
  // "Ma" gives "TWE=".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Encoded words of at most 45 bytes each (75 characters with the frame),
// never splitting a UTF-8 sequence, folded onto lines of their own.
std::string EncodedWords(std::string_view text) {
  const std::string charset = CharsetOf(text);
  const bool utf8 = charset == "utf-8";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = std::min<std::size_t>(45, text.size() - i);
    // text[i + n] would start the next word; while it is a continuation byte, the cut moves back.
    // With 44 ASCII letters and a two-byte character, the first word takes 44 bytes and the second
    // takes the whole character. Stopping at n = 1 keeps the loop moving on malformed input.
    if (utf8)
      while (n > 1 && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) --n;
    // Mail readers drop the white space between neighbouring encoded words, so the fold adds no
    // blank to the decoded text.
    if (!out.empty()) out += "\r\n ";
    out += "=?" + charset + "?B?" + Base64(text.substr(i, n)) + "?=";
    i += n;
  }
  return out;
}

std::string HeaderText(std::string_view value) {
  std::string v = OneLine(value);
  // A long plain value is encoded as well, because encoded words can be folded while this return
  // gives a single line.
  if (IsPlainAscii(v) && v.size() <= 900) return v;
  return EncodedWords(v);
}

std::string DisplayName(std::string_view name) {
  std::string n = OneLine(name);
  if (!IsPlainAscii(n) || n.size() > 900) return EncodedWords(n);
  bool atoms = true;
  for (unsigned char c : n)
    if (!IsAtext(c)) atoms = false;
  if (atoms) return n;
  // Quotes and backslashes inside a quoted string need a backslash before them, or the string
  // would end early.
  std::string q = "\"";
  for (char c : n) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}


// "Name <a@x>", "\"Smith, Ann\" <a@x>", "<a@x>" or a bare address.
TMailbox ParseMailbox(std::string_view item) {
  TMailbox mb;
  std::string t = TrimBlanks(item);
  if (!t.empty() && t.back() == '>') {
    // The last "<" starts the address, so an earlier one stays part of the name. In "Ann <a@x>" it
    // is at 4 of 9 bytes, and 9 - 4 - 2 = 3 bytes give "a@x". The length cannot underflow, since
    // ">" is the last byte.
    std::size_t lt = t.rfind('<');
    if (lt != std::string::npos) {
      mb.Address = TrimBlanks(std::string_view(t).substr(lt + 1, t.size() - lt - 2));
      mb.Name = TrimBlanks(std::string_view(t).substr(0, lt));
      // The outer quotes go because DisplayName adds them again where the name needs them.
      if (mb.Name.size() >= 2 && mb.Name.front() == '"' && mb.Name.back() == '"')
        mb.Name = mb.Name.substr(1, mb.Name.size() - 2);
      return mb;
    }
  }
  mb.Address = t;
  return mb;
}

// FormatMailbox cleans the name but writes the address as it stands, so this test has to come
// before an address goes into a header. It looks at characters only, not at the form of the
// address.
bool UsableAddress(std::string_view item, const TMailbox& mb) {
  return !HasControl(item) && mb.Address.find_first_of("<>") == std::string::npos;
}

std::string FormatMailbox(const TMailbox& mb) {
  if (mb.Name.empty()) return mb.Address;
  return DisplayName(mb.Name) + " <" + mb.Address + ">";
}

// "a@x, b@y", folded before an address that would make the line too long.
std::string AddressListText(const std::vector<TMailbox>& list, std::size_t used) {
  std::string out;
  std::size_t lineLen = used;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string one = FormatMailbox(list[i]);
    if (i > 0) {
      out += ',';
      // The 2 stands for the comma and blank. With 44 bytes on the line, an address of 30 still
      // fits (76) and one of 31 is folded. After a fold the line already holds its leading blank,
      // hence 1. The first address is never folded.
      if (lineLen + one.size() + 2 > 76) {
        out += "\r\n ";
        lineLen = 1;
      } else {
        out += ' ';
        lineLen += 2;
      }
    }
    out += one;
    lineLen += one.size();
  }
  return out;
}


// Every CR LF, lone CR or lone LF ends a line: the body goes out with CR LF
// line ends only (the client dot-stuffs each line that begins with ".").
void AppendLines(std::string_view text, std::vector<std::string>& lines) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  lines.push_back(line);
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

bool NeedsEncoding(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    // 998 bytes is the mail standard's limit for a line without its CR LF.
    if (l.size() > 998) return true;
    for (unsigned char c : l)
      if (c > 127 || c == 0) return true;
  }
  return false;
}

std::string QuotedPrintable(const std::vector<std::string>& lines) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string& line : lines) {
    std::size_t len = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      bool last = i + 1 == line.size();
      std::string token;
      // "=" starts an escape and must itself be escaped. A blank or tab at the end of a line is
      // escaped because mail transport may strip it.
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
        token = static_cast<char>(c);
      } else {
        token = {'=', hex[c >> 4], hex[c & 15]};
      }
      // The limit of 75 leaves room for the "=" of the soft break. Testing the whole token keeps
      // an escape together: at 73 bytes, "=E9" goes to the next line.
      if (len + token.size() > 75) {
        out += "=\r\n";
        len = 0;
      }
      out += token;
      len += token.size();
    }
    out += "\r\n";
  }
  return out;
}


std::string DateHeaderText(TDateTime now) {
  // Mail dates use English names, so they are fixed here and do not depend on the locale.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  DateTimeParts p = DecodeDateTime(now);
  // Day 25569 of a TDateTime is 1 January 1970. The local clock reading is counted as if it were
  // UTC, so its distance from the real Unix time is the offset: 3600 seconds give 60 minutes and
  // "+0100".
  const std::int64_t localSeconds = DateTimeToMs(now) / 1000 - std::int64_t{25569} * 86400;
  const std::int64_t offsetMin = static_cast<std::int64_t>(
      std::llround(static_cast<double>(localSeconds - DateTimeToUnix(now)) / 60.0));
  // The sign is written apart from the digits, since -30 / 60 is 0 and would lose it. An offset of
  // -330 gives "-0530".
  const std::int64_t absMin = offsetMin < 0 ? -offsetMin : offsetMin;
  char buf[64];
  // DayOfWeek counts from 1 for Sunday, and the arrays from 0.
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", days[DayOfWeek(now) - 1],
                p.Day, months[p.Month - 1], p.Year, p.Hour, p.Minute, p.Second, offsetMin < 0 ? '-' : '+',
                static_cast<int>(absMin / 60), static_cast<int>(absMin % 60));
  return buf;
}

}  // namespace halvex::mail
