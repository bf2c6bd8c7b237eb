/*
 * Turns the files stored by the SMTP sink into messages that a test can inspect. MessagesWith
 * picks the .eml files that hold a marker and hands each text to Parse, which takes the envelope
 * lines from the top in a fixed order and keeps the rest as Data. HeaderBlock, Body and Headers
 * work out their answer from Data at each call. FromEnvironment fills in Dir, which MessagesWith
 * reads from.
 */
#include "support/SmtpSink.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace halvex {
namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since tolower is undefined for a negative char.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "PREFIX<value>\r\n" at `pos`: the value, and pos moved past the line.
bool TakeLine(const std::string& text, std::size_t& pos, std::string_view prefix, std::string& value) {
  // A mismatch leaves pos and value untouched, so the caller can try another prefix at the same
  // place. That is how the RCPT loop in Parse ends and DATA is tried next.
  std::size_t eol = text.find("\r\n", pos);
  if (eol == std::string::npos || text.compare(pos, prefix.size(), prefix) != 0) return false;
  // The prefixes hold no CR LF, so a matching one ends at or before eol and the length cannot go
  // below zero.
  value = text.substr(pos + prefix.size(), eol - pos - prefix.size());
  pos = eol + 2;
  return true;
}

// The empty sender "<>" becomes ''. The size test keeps a lone "<" as it is.
std::string Unbracket(const std::string& s) {
  if (s.size() >= 2 && s.front() == '<' && s.back() == '>') return s.substr(1, s.size() - 2);
  return s;
}

// Gives nullopt when HELO, MAIL FROM or DATA is not where it is expected; a message without
// recipients is accepted.
std::optional<TSinkMessage> Parse(const std::string& text) {
  TSinkMessage m;
  std::size_t pos = 0;
  std::string value;
  if (!TakeLine(text, pos, "HELO ", m.HeloName) || !TakeLine(text, pos, "MAIL FROM:", value)) return std::nullopt;
  m.MailFrom = Unbracket(value);
  while (TakeLine(text, pos, "RCPT TO:", value)) m.Recipients.push_back(Unbracket(value));
  if (!TakeLine(text, pos, "DATA", value)) return std::nullopt;
  m.Data = text.substr(pos);
  return m;
}

}  // namespace

std::string TSinkMessage::HeaderBlock() const {
  std::size_t end = Data.find("\r\n\r\n");
  // Keeps the CR LF of the last header and drops the empty line: for "A: 1\r\n\r\nhi" this gives
  // "A: 1\r\n", and Body gives "hi". Without an empty line all of Data counts as headers and the
  // body is empty.
  return end == std::string::npos ? Data : Data.substr(0, end + 2);
}

std::string TSinkMessage::Body() const {
  std::size_t end = Data.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : Data.substr(end + 4);
}

std::vector<std::string> TSinkMessage::Headers(std::string_view name) const {
  std::vector<std::string> values;
  std::string block = HeaderBlock();
  // Unfold: a line that begins with a blank continues the one before.
  std::vector<std::string> fields;
  for (std::size_t pos = 0; pos < block.size();) {
    std::size_t eol = block.find("\r\n", pos);
    if (eol == std::string::npos) eol = block.size();
    std::string line = block.substr(pos, eol - pos);
    // Only the line break is taken out, the leading blank stays: "Subject: a" and " b" join to
    // "Subject: a b". A blank at the very first line has nothing to continue, so that line stands
    // as its own field.
    if (!fields.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
      fields.back() += line;
    else
      fields.push_back(line);
    pos = eol + 2;
  }
  for (const std::string& f : fields) {
    std::size_t colon = f.find(':');
    if (colon == std::string::npos || !SameName(std::string_view(f).substr(0, colon), name)) continue;
    std::size_t start = f.find_first_not_of(' ', colon + 1);
    // A header with an empty value still adds an entry, so the size of the result is the number of
    // such headers.
    values.push_back(start == std::string::npos ? std::string() : f.substr(start));
  }
  return values;
}

std::optional<TSmtpSink> TSmtpSink::FromEnvironment() {
  const char* host = std::getenv("HALVEX_TEST_SMTP_HOST");
  const char* port = std::getenv("HALVEX_TEST_SMTP_PORT");
  const char* dir = std::getenv("HALVEX_TEST_SMTP_DIR");
  // A variable that is set but empty counts as unset.
  if (!host || !port || !dir || !*host || !*port || !*dir) return std::nullopt;
  TSmtpSink sink;
  sink.Host = host;
  sink.Port = std::atoi(port);
  sink.Dir = dir;
  return sink;
}

std::vector<TSinkMessage> TSmtpSink::MessagesWith(std::string_view marker) const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty range instead of an exception, and so
  // no messages.
  for (const auto& entry : std::filesystem::directory_iterator(Dir, ec))
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  // Names begin with the time of storing.
  std::sort(files.begin(), files.end());
  std::vector<TSinkMessage> found;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search covers the whole file, so a marker in an envelope address is found as well.
    if (text.find(marker) == std::string::npos) continue;
    if (auto m = Parse(text)) found.push_back(std::move(*m));
  }
  return found;
}

}  // namespace halvex
