#include "common/mail.h"

#include <curl/curl.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "common/CommaText.h"
#include "common/MailText.h"
#include "common/DateTime.h"
#include "platform/Clock.h"

namespace halvex {

using namespace mail;

namespace {

constexpr char SenderName[] = "Automated Systems";
constexpr char NoOneToSendTo[] = "No one to send to!";
constexpr char SentText[] = "Sent";

// ---------------------------------------------------------------------------
// The message

struct TMail {
  std::string From;                   // envelope sender
  std::vector<TMailbox> To;
  // Blind copies go here and not into To, from which the header is written, so the other
  // recipients do not see them.
  std::vector<std::string> Envelope;  // RCPT addresses: To, then Bcc
  std::vector<std::string> Headers;   // "Name: value", without the MIME ones
  std::vector<std::string> Lines;     // body lines
  std::string AttachFile;
};

// Reads From and To of the mail, so both must be filled before the call. A mail with blind copies
// alone gets no To header.
std::vector<std::string> CommonHeaders(const TMail& m, const std::string& subject, Clock& clock) {
  std::vector<std::string> h;
  h.push_back("Date: " + DateHeaderText(clock.Now()));
  h.push_back(std::string("From: ") + SenderName + " <" + m.From + ">");
  if (!m.From.empty()) h.push_back("Reply-To: " + m.From);
  if (!m.To.empty()) h.push_back("To: " + AddressListText(m.To, 4));
  h.push_back("Subject: " + HeaderText(subject));
  return h;
}

// The name without its directory, fit for a quoted header value: a"b.txt becomes a\"b.txt.
std::string QuotedFileName(const std::string& path) {
  std::string name = OneLine(std::filesystem::path(path).filename().string());
  std::string q;
  for (char c : name) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q;
}

std::string DispositionHeader(const std::string& path) {
  return "Content-Disposition: inline; filename=\"" + QuotedFileName(path) + "\"";
}

// A message of one part: the body lines as plain text, or the attachment
// alone when there is no body line. False when the attachment is unreadable.
bool SinglePartText(const TMail& m, std::string& text) {
  text.clear();
  for (const std::string& h : m.Headers) text += h + "\r\n";
  text += "MIME-Version: 1.0\r\n";
  // Run comes here with an attachment just when there is no body line; with both, this branch
  // would drop the body.
  if (!m.AttachFile.empty()) {
    std::ifstream in(m.AttachFile, std::ios::binary);
    if (!in) return false;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    text += "Content-Type: application/octet-stream\r\n";
    text += "Content-Transfer-Encoding: base64\r\n";
    text += DispositionHeader(m.AttachFile) + "\r\n\r\n";
    const std::string encoded = Base64(content);
    // MIME allows at most 76 characters in an encoded line: a file of 100 bytes gives 136
    // characters, sent as lines of 76 and 60.
    for (std::size_t i = 0; i < encoded.size(); i += 76) text += encoded.substr(i, 76) + "\r\n";
    return true;
  }
  const std::string body = JoinLines(m.Lines);
  // One flag picks both the transfer encoding named in the header and the form of the body, so the
  // two agree.
  const bool encode = NeedsEncoding(m.Lines);
  text += "Content-Type: text/plain; charset=" + CharsetOf(body) + "\r\n";
  text += std::string("Content-Transfer-Encoding: ") + (encode ? "quoted-printable" : "7bit") + "\r\n";
  text += "\r\n";
  text += encode ? QuotedPrintable(m.Lines) : body;
  return true;
}

// ---------------------------------------------------------------------------
// The exchange over libcurl

struct CurlDeleter {
  // One overload for each handle type, so a single deleter serves all four pointers; unique_ptr
  // does not call it for null.
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, CurlDeleter>;
using MimePtr = std::unique_ptr<curl_mime, CurlDeleter>;
using UrlPtr = std::unique_ptr<CURLU, CurlDeleter>;

// libcurl's global set-up, done once it succeeded; a failure is reported
// with the mail and tried again with the next one.
std::mutex TransportLock;
bool TransportReady = false;
// Null stands for curl_global_init. Like TransportReady, read and written under TransportLock.
TransportSetUp TransportSetUpCall = nullptr;

// Returns "" when the transport is ready, else the error text. The lock is held during the set-up
// itself, so a second thread waits and then finds it done. Run calls this before curl_easy_init,
// which would otherwise do the global set-up on its own.
std::string SetUpTransport() {
  std::lock_guard<std::mutex> hold(TransportLock);
  if (TransportReady) return "";
  const int code = TransportSetUpCall ? TransportSetUpCall() : curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code == CURLE_OK) {
    TransportReady = true;
    return "";
  }
  return std::string("Mail transport could not be set up: ") + curl_easy_strerror(static_cast<CURLcode>(code));
}

bool Append(SlistPtr& list, const std::string& s) {
  curl_slist* l = curl_slist_append(list.get(), s.c_str());
  if (!l) return false;
  // The returned pointer heads the same list with the new node at its end, so the old pointer is
  // given up first; a plain reset would free the list still in use. When appending fails, the list
  // stays as it was.
  list.release();
  list.reset(l);
  return true;
}

// What the server said last, kept to report a refusal in its own words.
class TReplyRecorder {
 public:
  // libcurl hands each reply line to its debug hook as incoming header data.
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    // A C callback has no object of its own; this is the pointer set with CURLOPT_DEBUGDATA.
    auto* r = static_cast<TReplyRecorder*>(self);
    // The reply to QUIT says nothing about the mail.
    if (type == CURLINFO_HEADER_OUT && size >= 4) {
      const std::string_view verb(data, 4);
      // A QUIT that follows a refused EHLO or HELO must not count as an open session, so it is
      // told apart first.
      if (verb == "QUIT") r->FQuitSent = true;
      // Any other command after EHLO or HELO: the server took us on.
      else if (verb != "EHLO" && verb != "HELO") r->FSessionOpen = true;
    }
    if (type == CURLINFO_HEADER_IN && !r->FQuitSent) r->Add(std::string_view(data, size));
    return 0;
  }
  // The last complete reply when it was a refusal (4xx or 5xx), else "".
  std::string Refusal() const {
    // Looks at the last complete reply alone: after "550 No such user" that text is returned
    // whole, after a 250 or 354 nothing.
    if (FLast.size() < 3 || (FLast[0] != '4' && FLast[0] != '5')) return "";
    return FLast;
  }
  // Greeting and EHLO/HELO were accepted, so the message went on to be built.
  bool SessionOpen() const { return FSessionOpen; }

 private:
  // Joins a reply of several lines into one text. "550-First" is kept as "550 First" because the
  // hyphen announces more; "550 Second" then adds its text without the code, and "550 First
  // Second" moves to FLast. A reply cut off halfway stays in FPending and is not reported.
  void Add(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string text = OneLine(line);
    const bool more = text.size() > 3 && text[3] == '-';
    if (FPending.empty()) {
      FPending = text;
    } else {
      FPending += ' ' + (text.size() > 4 ? text.substr(4) : std::string());
    }
    if (more) {
      if (FPending.size() > 3) FPending[3] = ' ';
    } else {
      FLast = FPending;
      FPending.clear();
    }
  }
  std::string FPending;
  std::string FLast;
  bool FQuitSent = false;
  bool FSessionOpen = false;
};

// Holds the whole message and deals it out to libcurl piece by piece, with FPos marking how far it
// has come.
class TUpload {
 public:
  explicit TUpload(std::string data) : FData(std::move(data)) {}
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self) {
    auto* u = static_cast<TUpload*>(self);
    // Bounded by the room in the buffer and by what is left: 100,000 bytes into room for 65,536
    // give 65,536, then 34,464, then 0, which tells libcurl that the message is complete.
    size_t n = std::min(size * count, u->FData.size() - u->FPos);
    u->FData.copy(buffer, n, u->FPos);
    u->FPos += n;
    return n;
  }

 private:
  std::string FData;
  std::size_t FPos = 0;
};

// Errors of the transport itself; any other failure right after a refusal
// is reported by the server's own reply.
bool IsTransportError(CURLcode code) {
  // For these codes an earlier refusal may be out of date: the server refuses EHLO, libcurl tries
  // HELO, and no answer comes. The last complete reply is then the one to EHLO, but the time-out
  // is what ended the mail.
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_READ_ERROR:
    case CURLE_OUT_OF_MEMORY:
      return true;
    default:
      return false;
  }
}

// Lets through names, IPv4 and IPv6 addresses, the latter with brackets or a zone after "%".
// Characters with a meaning of their own in a URL, such as "/" and "@", are refused, as are
// blanks.
bool ValidHost(const std::string& host) {
  if (host.empty() || host.front() == '-') return false;
  for (unsigned char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c == '%';
    if (!ok) return false;
  }
  return true;
}

// One exchange with the server. The easy handle refers to every other
// member until it is cleaned up, so it is declared last and goes first.
class TExchange {
 public:
  TExchange() = default;
  // libcurl holds the addresses of FErrorText and FReplies, so the object must stay where it is;
  // deleting the copies rules out moves as well.
  TExchange(const TExchange&) = delete;
  TExchange& operator=(const TExchange&) = delete;

  // "" when the server took the mail, else the text of what ended it.
  // `sessionOpen` tells whether the server greeted and accepted EHLO/HELO.
  // `trouble` tells whether the server was not reached or did not answer.
  std::string Run(bool& sessionOpen, TMailTrouble& trouble, const TMailRequest& request, const TMail& mail) {
    sessionOpen = false;
    trouble = TMailTrouble::None;
    std::string error = SetUpTransport();
    if (!error.empty()) return error;
    error = Target(request.Host, request.Port);
    if (error.empty()) error = Envelope(request.User, request.Password, mail);
    if (error.empty()) error = mail.AttachFile.empty() || mail.Lines.empty() ? SinglePart(mail) : Multipart(mail);
    if (!error.empty()) return error;
    const CURLcode code = curl_easy_perform(FCurl.get());
    sessionOpen = FReplies.SessionOpen();
    if (code == CURLE_OK) return "";
    trouble = TroubleOf(code);
    const std::string refusal = FReplies.Refusal();
    if (!refusal.empty() && !IsTransportError(code)) return refusal;
    if (FErrorText[0] != '\0') return FErrorText;
    return curl_easy_strerror(code);
  }

 private:
  TMailTrouble TroubleOf(CURLcode code) {
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) return TMailTrouble::NoConnection;
    if (code != CURLE_OPERATION_TIMEDOUT) return TMailTrouble::None;
    // A time-out before the TCP connection was made leaves its time at 0.
    curl_off_t connectTime = 0;
    const bool connected =
        curl_easy_getinfo(FCurl.get(), CURLINFO_CONNECT_TIME_T, &connectTime) != CURLE_OK || connectTime != 0;
    return connected ? TMailTrouble::NoAnswer : TMailTrouble::NoConnection;
  }

  std::string Target(const std::string& host, std::int32_t port) {
    // Also the answer when libcurl's URL functions reject a name that passed ValidHost.
    const std::string badHost = "Invalid mail server name: \"" + Printable(host) + "\"";
    if (!ValidHost(host)) return badHost;
    if (port < 1 || port > 65535) return "Invalid mail server port: " + std::to_string(port);
    FUrl.reset(curl_url());
    FCurl.reset(curl_easy_init());
    if (!FUrl || !FCurl) return "Out of memory";
    std::string urlHost = host;
    // A URL needs brackets around an IPv6 address, because a colon would otherwise begin the port:
    // "::1" becomes "[::1]".
    if (host.find(':') != std::string::npos && host.front() != '[') urlHost = "[" + host + "]";
    if (curl_url_set(FUrl.get(), CURLUPART_SCHEME, "smtp", 0) != CURLUE_OK ||
        curl_url_set(FUrl.get(), CURLUPART_HOST, urlHost.c_str(), 0) != CURLUE_OK ||
        curl_url_set(FUrl.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK)
      return badHost;
    CURL* c = FCurl.get();
    // The handle refers to FUrl and does not copy it, so FUrl must outlive the exchange.
    curl_easy_setopt(c, CURLOPT_CURLU, FUrl.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its time-outs, which would disturb a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, FErrorText);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, MailConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, MailExchangeTimeoutMs);
    // This option counts in seconds, unlike the two above: 15,000 / 1000 = 15.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, MailExchangeTimeoutMs / 1000);
    // One connection per mail, closed (QUIT) before the call returns.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    // The hook is called just while CURLOPT_VERBOSE is on. Without these three options no reply
    // would be recorded, and a session would never count as open, so attachments would stay
    // behind.
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &TReplyRecorder::OnDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &FReplies);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    return "";
  }

  std::string Envelope(const std::string& user, const std::string& password, const TMail& mail) {
    CURL* c = FCurl.get();
    // Without a user no login is tried. libcurl copies these strings, so the arguments need not
    // outlive the call.
    if (!user.empty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
      curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    for (const std::string& a : mail.Envelope)
      if (!Append(FRcpt, a)) return "Out of memory";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail.From.c_str());
    // Unlike a string, the list is not copied: it must be complete here and live in a member until
    // the exchange is over. By libcurl's default one refused recipient ends the mail for all of
    // them.
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, FRcpt.get());
    return "";
  }

  std::string SinglePart(const TMail& mail) {
    std::string text;
    if (!SinglePartText(mail, text)) return "Cannot read the attachment \"" + Printable(mail.AttachFile) + "\"";
    // Kept in a member because libcurl reads from it during curl_easy_perform, after this method
    // has returned. The text already holds its headers, so no header list is set.
    FUpload = std::make_unique<TUpload>(std::move(text));
    curl_easy_setopt(FCurl.get(), CURLOPT_READFUNCTION, &TUpload::OnRead);
    curl_easy_setopt(FCurl.get(), CURLOPT_READDATA, FUpload.get());
    // Makes libcurl send a message; without it, it would merely query the recipient.
    curl_easy_setopt(FCurl.get(), CURLOPT_UPLOAD, 1L);
    return "";
  }

  // The body line(s) and the attachment, inline, as multipart/mixed.
  std::string Multipart(const TMail& mail) {
    // These are the headers without the MIME ones, which libcurl writes itself for a multipart
    // message.
    for (const std::string& h : mail.Headers)
      if (!Append(FHeaders, h)) return "Out of memory";
    FMime.reset(curl_mime_init(FCurl.get()));
    curl_mimepart* text = FMime ? curl_mime_addpart(FMime.get()) : nullptr;
    curl_mimepart* file = FMime ? curl_mime_addpart(FMime.get()) : nullptr;
    if (!text || !file) return "Out of memory";
    const std::string body = JoinLines(mail.Lines);
    // The data is copied, so the local text may go when this method returns.
    curl_mime_data(text, body.data(), body.size());
    curl_mime_type(text, ("text/plain; charset=" + CharsetOf(body)).c_str());
    curl_mime_encoder(text, NeedsEncoding(mail.Lines) ? "quoted-printable" : "7bit");
    // Checks here that the file can be read, but its content is read during the exchange, so the
    // file must stay in place until Run returns.
    if (curl_mime_filedata(file, mail.AttachFile.c_str()) != CURLE_OK)
      return "Cannot read the attachment \"" + Printable(mail.AttachFile) + "\"";
    curl_mime_type(file, "application/octet-stream");
    curl_mime_encoder(file, "base64");
    SlistPtr partHeaders;
    if (!Append(partHeaders, DispositionHeader(mail.AttachFile)) ||
        curl_mime_headers(file, partHeaders.get(), 1) != CURLE_OK)
      return "Out of memory";
    // Given up after success alone: if the call above fails, the part has not taken the list and
    // partHeaders frees it.
    partHeaders.release();  // the part owns it now
    curl_easy_setopt(FCurl.get(), CURLOPT_HTTPHEADER, FHeaders.get());
    curl_easy_setopt(FCurl.get(), CURLOPT_MIMEPOST, FMime.get());
    return "";
  }

  // Starts empty, so that Run can tell whether libcurl wrote a message into it.
  char FErrorText[CURL_ERROR_SIZE] = {};
  TReplyRecorder FReplies;
  UrlPtr FUrl;
  SlistPtr FRcpt;
  SlistPtr FHeaders;
  MimePtr FMime;
  std::unique_ptr<TUpload> FUpload;
  CurlPtr FCurl;  // last: cleaned up first
};

}  // namespace

void SetMailTransportSetUpForTests(TransportSetUp setUp) {
  std::lock_guard<std::mutex> hold(TransportLock);
  TransportSetUpCall = setUp;
  TransportReady = false;
}

void MailMessage(const std::string& User, const std::string& Host, std::int32_t Port,
                 const std::string& From, const std::string& ToList, const std::string& BccList,
                 const std::string& Subject, const std::string& Body,
                 const std::string& AttachFile, TMailContext& context) {
  context.Trouble = TMailTrouble::None;
  TMailRequest request{.Host = Host, .Port = Port, .User = User, .From = From, .To = SplitCommaText(ToList)};
  if (request.To.empty()) {
    context.Status = NoOneToSendTo;
    return;
  }
  request.Bcc = SplitCommaText(BccList);
  request.Subject = Subject;
  request.Body = Body;
  request.AttachFile = AttachFile;
  SendMailMessage(request, context);
}

void MailMessage(const std::string& User, const std::string& Host, std::int32_t Port,
                 const std::string& From, const std::string& ToList, const std::string& BccList,
                 const std::string& Subject, const std::string& Body,
                 const std::string& AttachFile, std::string& Status, Clock& clock) {
  TMailContext context{.clock = clock};
  MailMessage(User, Host, Port, From, ToList, BccList, Subject, Body, AttachFile, context);
  Status = context.Status;
}

void MailMessageLists(const std::string& User, const std::string& Host, std::int32_t Port,
                      const std::string& From, const std::vector<std::string>& ToList,
                      const std::vector<std::string>& BccList, const std::string& Subject,
                      const std::string& Body, const std::vector<std::string>* BodyLines,
                      const std::string& AttachFile, std::string& Status, Clock& clock) {
  const TMailRequest request{.Host = Host,
                             .Port = Port,
                             .User = User,
                             .From = From,
                             .To = ToList,
                             .Bcc = BccList,
                             .Subject = Subject,
                             .Body = Body,
                             .BodyLines = BodyLines ? *BodyLines : std::vector<std::string>(),
                             .AttachFile = AttachFile};
  TMailContext context{.clock = clock};
  SendMailMessage(request, context);
  Status = context.Status;
}

void SendMailMessage(const TMailRequest& request, TMailContext& context) {
  context.Trouble = TMailTrouble::None;
  std::string& Status = context.Status;
  try {
    TMail mail;
    const TMailbox sender = ParseMailbox(request.From);
    if (!UsableAddress(request.From, sender)) {
      Status = "Invalid sender address: \"" + Printable(request.From) + "\"";
      return;
    }
    mail.From = sender.Address;
    for (const std::vector<std::string>* list : {&request.To, &request.Bcc}) {
      for (const std::string& item : *list) {
        TMailbox mb = ParseMailbox(item);
        if (!UsableAddress(item, mb)) {
          Status = "Invalid recipient address: \"" + Printable(item) + "\"";
          return;
        }
        // An empty item names nobody.
        if (mb.Address.empty()) continue;
        mail.Envelope.push_back(mb.Address);
        if (list == &request.To) mail.To.push_back(std::move(mb));
      }
    }
    if (mail.Envelope.empty()) {
      Status = "No recipient address";
      return;
    }
    if (!request.Body.empty()) AppendLines(request.Body, mail.Lines);
    for (const std::string& l : request.BodyLines) AppendLines(l, mail.Lines);
    mail.AttachFile = request.AttachFile;
    mail.Headers = CommonHeaders(mail, request.Subject, context.clock);

    bool sessionOpen = false;
    std::string error = TExchange().Run(sessionOpen, context.Trouble, request, mail);
    // The attachment is a temporary file: gone after every attempt that got
    // past the greeting, sent or not; kept when no server took us on.
    if (!request.AttachFile.empty() && sessionOpen) {
      std::error_code ec;
      std::filesystem::remove(request.AttachFile, ec);
    }
    Status = error.empty() ? SentText : error;
  } catch (const std::exception& e) {
    Status = e.what()[0] ? e.what() : "Mail not sent";
  } catch (...) {
    Status = "Mail not sent";
  }
}

}  // namespace halvex
