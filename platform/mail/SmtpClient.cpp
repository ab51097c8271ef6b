// SMTP through libcurl: one easy handle per mail.
#include "platform/mail/SmtpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform::mail {
namespace {

// SendMail checks the server name, the port and the addresses, sets up one easy handle and lets
// curl_easy_perform run the whole SMTP dialogue. Debug, ReadMessage and Progress are called back
// from inside libcurl and share one Transfer: the message text, how much of it was handed over,
// whether the connect phase is over, and the server's last reply line. When the transfer fails,
// ErrorText builds the outcome's text from the curl code and that state.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's global set-up has to be finished before a handle is made. call_once also makes a
// second thread wait until the first one's set-up is done.
void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer's callbacks share.
struct Transfer {
  const std::function<std::string()>* message = nullptr;
  const SmtpHooks* hooks = nullptr;
  std::string bytes;
  std::size_t sent = 0;
  bool built = false;
  bool connected = false;
  std::string lastReply;
  std::string hookError;
};

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Debug and ReadMessage both come here; the flag lets only the first call through, so the hook
// runs at most once per mail. An empty std::function throws when called, hence the test.
void MarkSending(Transfer& transfer) {
  if (transfer.connected) return;
  transfer.connected = true;
  if (transfer.hooks->sending) transfer.hooks->sending();
}

int Debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view text(data, size);
  // The first AUTH or MAIL FROM goes out after the greeting, EHLO and any TLS handshake, so this
  // is where the connect phase ends.
  if (type == CURLINFO_HEADER_OUT && (StartsWith(text, "AUTH ") || StartsWith(text, "MAIL FROM")))
    MarkSending(transfer);
  if (type == CURLINFO_HEADER_IN) {
    // Keeps the first line without its end: "535 no\r\n" is stored as "535 no". Without a line
    // break find_first_of gives npos and substr keeps the whole text.
    transfer.lastReply = text.substr(0, text.find_first_of("\r\n"));
  }
  return 0;
}

std::size_t ReadMessage(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // libcurl asks for the message piece by piece. The first call builds it whole; later calls only
  // copy from it.
  if (!transfer.built) {
    MarkSending(transfer);
    try {
      transfer.bytes = (*transfer.message)();
    } catch (const std::exception& error) {  // a libcurl callback: nothing may pass into C
      transfer.hookError = error.what();
      return CURL_READFUNC_ABORT;
    }
    transfer.built = true;
  }
  // With 100000 bytes and a buffer of 65536 the calls return 65536, 34464 and then 0; the 0 tells
  // libcurl that the message is complete.
  const std::size_t piece = std::min(size * count, transfer.bytes.size() - transfer.sent);
  transfer.bytes.copy(buffer, piece, transfer.sent);
  transfer.sent += piece;
  return piece;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t written) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.hooks->progress) return 0;
  // libcurl aborts on a non-zero return, the reverse of the hook's bool, so the hook's false
  // becomes 1.
  return transfer.hooks->progress(static_cast<std::uint64_t>(written)) ? 0 : 1;
}

// Names that could bend the URL or the envelope are refused rather than passed on.
bool PlainHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

bool PlainAddress(std::string_view address) {
  return address.find_first_of("\r\n<>") == std::string_view::npos;
}

std::string UrlOf(const SmtpServer& server) {
  const std::string scheme = server.tls == TlsUse::kImplicit ? "smtps://" : "smtp://";
  std::string helo = server.heloName;
  if (!PlainHostName(helo)) helo = "localhost";
  return scheme + server.host + ":" + std::to_string(server.port) + "/" + helo;
}

std::string ErrorText(CURLcode code, const char* detail, const Transfer& transfer) {
  // libcurl does not fill the error buffer for every failure; an empty one falls back to the
  // general text of the code.
  std::string text = *detail ? detail : curl_easy_strerror(code);
  if (!transfer.hookError.empty()) text = transfer.hookError;
  if (code == CURLE_ABORTED_BY_CALLBACK) text = "the transfer was cancelled";
  // Replies starting with 2 or 3 report success or ask for more, so they would not explain a
  // failure; "550 no such user" is appended.
  if (transfer.connected && !transfer.lastReply.empty() && !StartsWith(transfer.lastReply, "2") &&
      !StartsWith(transfer.lastReply, "3"))
    text += " (server reply: " + transfer.lastReply + ")";
  return text;
}

SmtpOutcome Refused(std::string error) {
  return SmtpOutcome{false, false, std::move(error)};
}

}  // namespace

SmtpOutcome SendMail(const SmtpServer& server, const SmtpLogOn& logOn, const std::string& from,
                     const std::vector<std::string>& recipients,
                     const std::function<std::string()>& message, const SmtpHooks& hooks) {
  if (!PlainHostName(server.host))
    return Refused("no usable SMTP server name: \"" + server.host + "\"");
  if (server.port <= 0 || server.port > 65535)
    return Refused("no usable SMTP port: " + std::to_string(server.port));
  if (!PlainAddress(from)) return Refused("the sender address is not usable");
  if (recipients.empty()) return Refused("no recipients");
  InitialiseOnce();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return Refused("the SMTP client could not be set up");
  std::unique_ptr<curl_slist, ListDeleter> envelope;
  for (const std::string& recipient : recipients) {
    if (!PlainAddress(recipient)) return Refused("a recipient address is not usable");
    // A failed append returns null and leaves the old list intact, so envelope still owns and
    // frees it. After a successful one the head is usually the same pointer: without the release()
    // first, reset() would free the list it is about to hold.
    curl_slist* grown = curl_slist_append(envelope.get(), ("<" + recipient + ">").c_str());
    if (!grown) return Refused("out of memory for the recipients");
    envelope.release();
    envelope.reset(grown);
  }

  Transfer transfer;
  transfer.message = &message;
  transfer.hooks = &hooks;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  const std::string url = UrlOf(server);
  const std::string sender = "<" + from + ">";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for its time-outs, which does not go together with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, server.caFile.c_str());
  // CURLUSESSL_ALL fails the transfer when TLS cannot be started, so neither the log-on nor the
  // envelope goes out in plain text.
  if (server.tls == TlsUse::kStartTls)
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!logOn.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, logOn.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, logOn.password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, sender.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, envelope.get());
  // Upload mode makes libcurl send DATA after the envelope and fetch the message through
  // ReadMessage.
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  // Progress is called only while NOPROGRESS is off; without this line a mail could not be
  // cancelled.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // The debug stream shows where the connect ends and what the server answered last.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, Debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return SmtpOutcome{true, true, {}};
  return SmtpOutcome{false, transfer.connected, ErrorText(code, detail, transfer)};
}

}  // namespace platform::mail
