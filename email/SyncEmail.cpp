// The e-mail notification: settings, delivery, the run report with its run log lines, the
// digest, the daily summary and the service-problem mail.
#include "email/SyncEmail.h"

#include <algorithm>
#include <cmath>

#include "base/ProductTexts.h"
#include "base/Version.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "email/MimeMessage.h"
#include "engine/SyncProfileRun.h"
#include "platform/forms/Clock.h"
#include "platform/win/ComputerName.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "ui/Progress.h"
#include "windows/CopyingResult.h"

namespace email {
namespace {

namespace pw = platform::win;
namespace mail = platform::mail;

// The result text that marks a run without work: its log isn't attached, and a failed mail gets no
// long failure block in the log. RunReport.cpp compares with the same text.
constexpr const char* kNothingToBeDone = "Nothing to be done";
// A slot and the time that reaches it, computed apart, may differ in their last bits.
constexpr TDateTime kSlotTolerance = 1e-8;
// Whole report mails of several run threads take turns.
std::mutex EmailSendLock;
// Owns the one instance. Its destructor may still send mail, so it should be released while the
// host's callbacks work.
std::unique_ptr<TFSyncEmail> TheEmail;

std::string Utf8(const AnsiString& settingText) {
  return pw::WideToUtf8(pw::AnsiToWide(settingText));
}

std::string ProductTitle() {
  return Utf8(base::ProductName()) + " v" + base::kProgramVersion;
}

// Each line gets a line break, the last one too; a line that brings its own is followed by an
// empty line in the mail.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // The length runs from the first to the last character kept: for " ab " these are at 1 and 2, so
  // 2 characters are taken.
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Trimmed lines that are not empty.
std::vector<std::string> AddressesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> addresses;
  for (const std::string& line : lines)
    if (std::string address = Trimmed(line); !address.empty()) addresses.push_back(address);
  return addresses;
}

// Gives one piece more than there are separators, empty ones included: "a,,b" becomes "a", "" and
// "b", and an empty text one empty piece. AddressesOf() drops the empty ones later.
std::vector<std::string> SplitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    pieces.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// How far local time is ahead of UTC now, in minutes.
long UtcOffsetMinutes() {
  pw::TIME_ZONE_INFORMATION zone;
  const pw::DWORD kind = pw::GetTimeZoneInformation(zone);
  // Windows gives the bias as UTC minus local time, hence the sign: a bias of -60 with a daylight
  // bias of -60 makes +120 minutes.
  return -(zone.Bias + (kind == pw::TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias));
}

std::string HeloName() {
  const std::string name = pw::WideToUtf8(pw::GetComputerNameW());
  return name.empty() ? "localhost" : name;
}

std::string Joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  // The separator depends on the text so far, so empty items at the start leave none behind.
  for (const std::string& item : items) text += (text.empty() ? "" : std::string(separator)) + item;
  return text;
}

// The recipients box, one UTF-8 line each.
std::vector<std::string> GlobalRecipientLines(const TEmailSettings& settings) {
  std::vector<std::string> lines;
  for (const AnsiString& line : settings.Recipients) lines.push_back(Utf8(line));
  return lines;
}

// The report's recipients: the profile's own (commas as line breaks) with, when it asks for
// them, the global ones; else the global ones.
std::vector<std::string> ReportRecipients(const engine::tProfileSummaryInfo& summary,
                                          const TEmailSettings& settings) {
  const std::vector<std::string> global = GlobalRecipientLines(settings);
  const std::string own = Trimmed(Utf8(summary.MailRecipients));
  // A field of blanks counts as no own recipients. A lone comma does not: it yields no address
  // and, unless the global ones are added, an empty list that SendRunReport() reports as an error.
  if (own.empty()) return AddressesOf(global);
  std::vector<std::string> lines = SplitAt(own, ',');
  if (summary.AddGeneralRecipients) lines.insert(lines.end(), global.begin(), global.end());
  return AddressesOf(lines);
}

// Where an attachment is read from, and under which name it goes.
struct TAttachmentFile {
  WideString path;
  std::string name;
};

// Looks at all parts, also those whose details went out in an earlier report. Only logs that exist
// at this moment are listed; they are read later, in Deliver().
std::vector<TAttachmentFile> LogAttachments(const engine::tProfileSummaryInfo& summary) {
  std::vector<TAttachmentFile> files;
  if (summary.NoLogAttachment) return files;
  for (const auto& part : summary.Parts) {
    if (part->PartLogFile.empty() || part->PartResultText == pw::Utf8ToWide(kNothingToBeDone) ||
        !base::WideFileExists(part->PartLogFile))
      continue;
    const WideString& path = part->PartLogFile;
    // The parts of a run usually share one log.
    if (std::any_of(files.begin(), files.end(),
                    [&](const TAttachmentFile& f) { return f.path == path; }))
      continue;
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole path becomes
    // the name.
    files.push_back({path, pw::WideToUtf8(path.substr(path.find_last_of(u"\\/") + 1))});
  }
  return files;
}

// Throws when the path can't be mapped or the file can't be read, so no message is built with an
// attachment missing.
TMailAttachment ReadAttachment(const TAttachmentFile& file) {
  const auto host = pw::ToHostPath(file.path);
  const auto content = host ? pw::ReadWholeFile(host->path) : std::nullopt;
  if (!content) {
    throw pw::Exception(pw::Utf8ToWide("the attachment " + file.name + " could not be read"));
  }
  return {file.name, *content};
}

// The recipients box as the test mail needs it: a line that is not blank and an address.
bool RecipientsGiven(const std::vector<std::string>& lines) {
  if (lines.empty() || (lines.size() == 1 && Trimmed(lines[0]).empty())) return false;
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.find('@') != std::string::npos; });
}

std::string WithoutLineBreaks(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

}  // namespace

// The run log of a report: appended to line by line while it is on; a log that is missing or
// cannot be opened turns it off, and the report goes on without it.
class TReportLog {
 public:
  explicit TReportLog(const WideString& fileName)
      : on_(!fileName.empty() && base::WideFileExists(fileName)) {
    if (on_) file_.Assign(fileName);
    Open();
  }
  ~TReportLog() { Close(); }
  TReportLog(const TReportLog&) = delete;
  TReportLog& operator=(const TReportLog&) = delete;

  bool On() const { return on_; }
  // Does nothing when the file is open already, so SendReportNow() may call it whether or not the
  // log was closed in between. A failed open turns the log off for good.
  void Open() {
    if (!on_ || file_.IsOpen()) return;
    file_.Append();
    if (pw::IOResult() != 0) on_ = false;
  }
  void Close() {
    if (!file_.IsOpen()) return;
    file_.Close();
    pw::IOResult();
  }
  // Lines that come while the log is closed are dropped. The result of the write is fetched and
  // ignored: a failed write costs a log line, not the mail.
  void Line(std::string_view text) {
    if (!on_ || !file_.IsOpen()) return;
    file_.WriteLn(text);
    pw::IOResult();
  }

 private:
  bool on_;
  pw::TextFile file_;
};

// Filled by position in several places, so a new field belongs at the end. Attachments are held as
// paths, not contents.
struct TFSyncEmail::TOutgoing {
  std::string subject;
  std::string body;
  bool html = false;
  bool important = false;
  std::vector<std::string> recipients;
  std::vector<TAttachmentFile> attachments;
};

// Loading here means that Current() has settings to return from the start.
TFSyncEmail::TFSyncEmail(TEmailHost host) : host_(std::move(host)) {
  LoadSettings();
}

TFSyncEmail::~TFSyncEmail() {
  // Reports that wait go out now rather than being lost with the program.
  SendDigest(/*force=*/true, /*recalculate=*/false, /*summaryCheck=*/false, Now());
}

// Reads the settings before taking the lock, which then covers only the exchange of the pointer. A
// thread that still holds the old settings keeps them whole and unchanged.
void TFSyncEmail::LoadSettings() {
  auto loaded = std::make_shared<const TEmailSettings>(LoadEmailSettings());
  std::lock_guard hold(settingsLock_);
  settings_ = std::move(loaded);
}

// Each call may return newer settings; code that needs several values to belong together should
// keep one result, as GoesToDigest() does.
std::shared_ptr<const TEmailSettings> TFSyncEmail::Current() const {
  std::lock_guard hold(settingsLock_);
  return settings_;
}

TDateTime TFSyncEmail::Now() const {
  return host_.Now ? host_.Now() : platform::forms::RealClock().Now();
}

void TFSyncEmail::Notice(const std::string& text) const {
  if (host_.Notice) host_.Notice(text);
}

mail::SmtpOutcome TFSyncEmail::Deliver(const TOutgoing& mail, const mail::SmtpHooks& hooks) {
  const TSmtpRoute route = ChooseSmtpRoute(*Current(), HeloName());
  // A refused route counts as not connected, so SendReportNow() logs the reason as a plain "ERROR"
  // line.
  if (!route.Refusal.empty()) return {false, false, route.Refusal};
  const int number = ++messageCounter_;
  const TDateTime now = Now();
  // Days turned into milliseconds, then the mail's number: 46373.5 gives "4006670400000.1" for the
  // first mail. The number keeps mails within one millisecond apart.
  const std::string stamp =
      std::to_string(static_cast<long long>(now * 86400000.0)) + "." + std::to_string(number);
  // Handed over as a function, so attachments are read when it is called and not before. The log
  // has to be closed by then, which the sending hook in SendReportNow() does.
  const auto message = [&]() {
    TMailMessage m;
    m.senderName = Utf8(Current()->SenderName);
    m.senderAddress = Utf8(Current()->SenderEmail);
    m.recipients = mail.recipients;
    m.subject = mail.subject;
    m.html = mail.html;
    m.important = mail.important;
    m.mailer = ProductTitle();
    m.date = MailDate(now, UtcOffsetMinutes());
    m.messageId = stamp + "@" + HeloName();
    m.body = mail.body;
    m.boundary = "=_PendrelSync_" + stamp;
    for (const TAttachmentFile& file : mail.attachments)
      m.attachments.push_back(ReadAttachment(file));
    return BuildMessage(m);
  };
  return mail::SendMail(route.Server, route.LogOn, Utf8(Current()->SenderEmail), mail.recipients,
                        message, hooks);
}

// The order of the tests is the rule: no interval means no digest, an important report may bypass
// it, and a scheduled run waits while the scheduler runs. Everything else waits only if more runs
// are queued.
bool TFSyncEmail::GoesToDigest(bool important, const TRunReportRequest& request) const {
  const auto settings = Current();
  const TEmailOptions& options = settings->Options;
  if (options.DigestIntervalIndex() == 0) return false;
  if (important && options.ImportantAtOnce()) return false;
  if (request.ScheduledRun && host_.SchedulerRunning && host_.SchedulerRunning()) return true;
  return request.MoreRunsQueued;
}

void TFSyncEmail::SendRunReport(engine::tProfileRunInfo& part, engine::tProfileSummaryInfo& summary,
                                const engine::tSyncProfileRun* run,
                                const TRunReportRequest& request) {
  // Held until the mail is sent or queued, so a report from another run thread waits for this one.
  std::lock_guard turn(EmailSendLock);
  // Comes before the context is built, which reads the summary's flags to choose between digest
  // and sending at once.
  summary.Recalculate();
  // Read anew for each report, so changed settings apply without a restart.
  LoadSettings();
  const std::vector<std::string> recipients = ReportRecipients(summary, *Current());
  TReportLog log(part.PartLogFile);
  log.Line("");
  log.Line("The Notification Email is now being prepared.");
  log.Line(pw::WideToUtf8(base::TranslateText(u"Recipients : ")) + Joined(recipients, ","));
  // Returns before the parts are marked as handled, so a later report of the run still gives their
  // details.
  if (recipients.empty()) {
    log.Line("** ERROR ** : No Recipients specified for the status email.");
    return;
  }
  const TReportContext context = ReportContextFor(summary, request);
  const TRunReport report = BuildRunReport(part, summary, run, context);
  // A later report of the same run details only the parts that come after.
  for (const auto& each : summary.Parts) each->MailHandled = true;
  if (context.Queued) {
    QueueReport(report, summary.ProfileName, recipients, context.Html, log);
  } else {
    TOutgoing mail{
        report.Subject, JoinLines(report.Lines), context.Html, report.Important, recipients, {}};
    if (Current()->Options.AttachLog()) mail.attachments = LogAttachments(summary);
    // A run that had nothing to do gets only the short error lines if its mail fails.
    SendReportNow(mail, part.PartResultText != pw::Utf8ToWide(kNothingToBeDone), log);
  }
  log.Line("\r\n" + std::string(66, '-') + "\r\n\r\n");
}

TReportContext TFSyncEmail::ReportContextFor(const engine::tProfileSummaryInfo& summary,
                                             const TRunReportRequest& request) {
  TReportContext context;
  context.Html = !Current()->Options.PlainText();
  context.ProductTitle = ProductTitle();
  context.Branding = host_.Branding;
  context.ScheduledRun = request.ScheduledRun;
  context.SchedulerRunner = request.SchedulerRunner;
  // An automatic start without a schedule, unless the scheduler's own separate process runs it.
  // This must be known before Queued is chosen, as it makes the report important.
  context.NoLongerScheduled =
      summary.WasAutoStart && !summary.IsScheduled && !request.SchedulerRunner;
  context.AttachLog = Current()->Options.AttachLog();
  context.ListFilteredItems = Current()->Options.ListFilteredItems();
  // There may be no collector; LastError then stays empty and the report leaves it out.
  if (windows::TFCopyingResult* collector = windows::FCopyingResult())
    context.LastError = collector->LastErrorText();
  context.SchedulerStatus = [this](bool& important) { return SchedulerStatusText(important); };
  context.Now = Now();
  context.Queued =
      GoesToDigest(ReportImportantAtStart(summary, context.NoLongerScheduled), request);
  // Taken only now, after the calls into the host, and just for the number and the queue's size.
  std::lock_guard section(section_);
  // Each report takes a number, queued or not, so anchors in one digest can't collide.
  context.ReportNumber = reportSequenceNumber_++;
  context.QueuedBefore = static_cast<int>(queue_.Reports.size());
  return context;
}

void TFSyncEmail::QueueReport(const TRunReport& report, const WideString& profileName,
                              const std::vector<std::string>& recipients, bool html,
                              TReportLog& log) {
  const TDateTime now = Now();
  {
    // The block releases the section before SendDigest(), which takes it itself.
    std::lock_guard section(section_);
    // Only the first report sets the due time; later ones join the digest without pushing it back.
    if (queue_.Empty()) {
      queue_.Due = email::NextDigestTime(Current()->Options, now);
      queue_.Html = html;
    }
    // One HTML report is enough to make the whole digest HTML.
    queue_.Html = queue_.Html || html;
    queue_.Reports.push_back(
        {JoinLines(report.Lines), report.Subject, profileName, html, report.Important, now});
    // The digest is a single mail, so it goes to the recipients of all reports in it.
    queue_.Recipients.insert(recipients.begin(), recipients.end());
  }
  log.Line("Email has been added to the digest.");
  // Details can make a report important after it was queued.
  if (report.Important && Current()->Options.ImportantAtOnce()) {
    log.Line("Sending digest now due to high importance.");
    SendDigest(/*force=*/true, /*recalculate=*/false, /*summaryCheck=*/false, now);
  }
}

void TFSyncEmail::SendReportNow(const TOutgoing& mail, bool failureBlock, TReportLog& log) {
  log.Line("Connecting to " + Utf8(Current()->SmtpServer));
  mail::SmtpHooks hooks;
  // A cancel that comes while the mail is on its way stops it; the report of a run that was
  // cancelled before still goes out.
  hooks.progress = [cancelledBefore = ui::ProgramClosing.load()](std::uint64_t) {
    // False stops the transfer. The state from before the start was captured once, so only a
    // cancel that comes later has an effect.
    return cancelledBefore || !ui::ProgramClosing;
  };
  hooks.sending = [&log] {
    log.Line("Connection successful.");
    log.Line("Sending Email.");
    // The log goes whole into the attachment.
    log.Close();
  };
  const mail::SmtpOutcome outcome = Deliver(mail, hooks);
  // Needed for the result lines below, since the hook closes the log. If the connection failed
  // before that, the log is still open and this does nothing.
  log.Open();
  if (outcome.delivered) return log.Line("Email sent successfully.");
  // Three outcomes: delivered, never connected, which logs just the error, and connected but
  // failed, which goes on to the details below.
  if (!outcome.connected) return log.Line("ERROR " + outcome.error);
  const std::string error = "Sending email failed! \r\n" + outcome.error;
  log.Line(error);
  if (!failureBlock) return;
  log.Line("");
  log.Line("*** SENDING STATUS EMAIL FAILED ***");
  log.Line("Sender: " + Utf8(Current()->SenderEmail));
  log.Line("Recipients:");
  for (const std::string& recipient : mail.recipients) log.Line(recipient);
  log.Line("");
  // The error text contains a line break of its own; without it the quoted message stays on one
  // log line.
  log.Line("Error message: \"" + WithoutLineBreaks(error) + "\"");
}

bool TFSyncEmail::DigestIsEmpty() const {
  std::lock_guard section(section_);
  return queue_.Empty();
}

TDateTime TFSyncEmail::NextDigestTime(TDateTime now) const {
  return email::NextDigestTime(Current()->Options, now);
}

void TFSyncEmail::SendDigest(bool force, bool recalculate, bool summaryCheck, TDateTime now) {
  // A call that comes while another is at work returns at once, without waiting and without
  // sending.
  if (busy_.exchange(true)) return;
  // Resets the flag on every way out, exceptions included; left set, it would block all later
  // digests.
  struct TNotBusy {
    std::atomic<bool>& busy;
    ~TNotBusy() { busy = false; }
  } notBusy{busy_};
  const auto settings = Current();
  const TEmailOptions& options = settings->Options;
  // Minutes as part of a day: 510, or 8:30, is about 0.354.
  const double summaryTime = options.DailySummaryMinute() / 1440.0;
  // Once a day: today's slot must be reached and lie after the last handling. With the slot at
  // 0.25, day 100.3 and the last at 99.5, 100.25 is later, so it runs; after that nothing happens
  // until 101.25.
  if (summaryCheck && options.DailySummaryOn() && now - std::floor(now) >= summaryTime &&
      std::floor(now) + summaryTime > lastSummaryHandled_) {
    SendDailySummary(now);
    // Set whether or not the mail got through, so a failed summary isn't repeated every time the
    // check runs.
    lastSummaryHandled_ = now;
  }
  std::lock_guard section(section_);
  if (queue_.Empty()) return;
  if (recalculate) {
    // With the digest switched off, 0 makes waiting reports due at once. Otherwise the time can
    // only move forward to an earlier slot, so changing the interval never delays them.
    queue_.Due = options.DigestIntervalIndex() == 0
                     ? 0
                     : std::min(queue_.Due, email::NextDigestTime(options, now));
  }
  if (!force && now < queue_.Due - kSlotTolerance) return;
  // Runs with the section held: a report that wants to join the queue waits until delivery has
  // ended, and so can't be cleared unsent.
  SendQueuedDigest(now);
}

// Called with the section held.
bool TFSyncEmail::SendQueuedDigest(TDateTime now) {
  const std::vector<std::string> lines = BuildDigest(queue_, ProductTitle(), host_.Branding);
  TOutgoing mail{"Digest from " + ProductTitle(),
                 JoinLines(lines),
                 queue_.Html,
                 DigestImportant(queue_.Reports),
                 AddressesOf({queue_.Recipients.begin(), queue_.Recipients.end()}),
                 {}};
  const mail::SmtpOutcome outcome = Deliver(mail, {});
  // The queue is emptied only after delivery; on failure the reports stay for the next try.
  if (outcome.delivered) {
    queue_.Clear();
    queue_.FailedAttempts = 0;
    return true;
  }
  Notice("ERROR " + outcome.error);
  // Counts failures in a row, as a delivery resets the number. The fifth gives up the queue, so
  // that it doesn't grow without end.
  if (++queue_.FailedAttempts >= 5) {
    DropQueue("the digest failed five times in a row");
    return false;
  }
  // A server that is down for a while is tried again at the next slot, not every second.
  queue_.Due = email::NextDigestTime(Current()->Options, now);
  // If the next slot isn't later than now, the retry waits one minute, which is 1/1440 of a day.
  if (queue_.Due <= now) queue_.Due = now + 1.0 / 1440;
  return false;
}

// Changes the queue without locking, so the caller must hold the section. Each lost report is
// named by its subject.
void TFSyncEmail::DropQueue(const std::string& why) {
  for (const TQueuedReport& report : queue_.Reports)
    Notice("Report dropped (" + why + "): " + report.Subject);
  queue_.Clear();
  queue_.FailedAttempts = 0;
}

void TFSyncEmail::SendDailySummary(TDateTime now) {
  if (!Current()->HasRecipients()) return;
  const bool html = !Current()->Options.PlainText();
  // Without a source of jobs the summary still goes out, with an empty list.
  const std::vector<TSummaryJob> jobs =
      host_.SummaryJobs ? host_.SummaryJobs() : std::vector<TSummaryJob>{};
  const std::string body =
      JoinLines(BuildDailySummary(jobs, now, html, ProductTitle(), host_.Branding));
  const TOutgoing mail{"Daily Summary From " + ProductTitle(),        body, html, false,
                       AddressesOf(GlobalRecipientLines(*Current())), {}};
  const mail::SmtpOutcome outcome = Deliver(mail, {});
  if (!outcome.delivered) Notice("ERROR " + outcome.error);
}

// Uses the settings as stored now and only the global recipients. `cancelled` may be empty, which
// means that the test can't be stopped.
TTestMailResult TFSyncEmail::SendTestMail(const std::function<bool()>& cancelled) {
  using TOutcome = TTestMailResult::TOutcome;
  LoadSettings();
  const std::vector<std::string> lines = GlobalRecipientLines(*Current());
  if (!RecipientsGiven(lines))
    return {TOutcome::kNoRecipients, "Please specify the recipients first"};
  const auto stopped = [&cancelled] { return cancelled && cancelled(); };
  // Asked once before connecting, so a cancel that is already there costs no connection.
  if (stopped()) return {TOutcome::kCancelled, "Cancelled"};
  const TOutgoing mail{"Test Email from " + ProductTitle(),
                       ProductTitle() + " Test Email\r\n\r\n",
                       false,
                       false,
                       AddressesOf(lines),
                       {}};
  mail::SmtpHooks hooks;
  hooks.progress = [&stopped](std::uint64_t) { return !stopped(); };
  const mail::SmtpOutcome outcome = Deliver(mail, hooks);
  // Delivery is checked before the cancel: a mail that got through counts as sent even if the user
  // cancelled at the end. A failure after a cancel is reported as cancelled, not as an error.
  if (outcome.delivered) return {TOutcome::kSent, "Done"};
  if (stopped()) return {TOutcome::kCancelled, "Cancelled"};
  return {TOutcome::kFailed, "ERROR " + outcome.error};
}

// Plain text to the global recipients, past the digest. The outcome isn't passed on, so the caller
// can't tell whether the mail went out.
void TFSyncEmail::SendServiceProblemMail(const std::string& problem) {
  LoadSettings();
  const std::vector<std::string> recipients = AddressesOf(GlobalRecipientLines(*Current()));
  if (recipients.empty()) return;
  std::string body = ProductTitle() + " Report\r\n\r\n";
  if (!problem.empty()) body += problem + "\r\n\r\n";
  TOutgoing mail{"PendrelSync Service Problem", body, false, false, recipients, {}};
  Deliver(mail, {});
}

std::vector<std::string> TFSyncEmail::DeliverySettingsLines(bool withRecipients) const {
  std::vector<std::string> lines{"Email Delivery Settings:"};
  if (withRecipients) {
    // The recipients are one entry that may hold several lines; only the first stands behind the
    // label.
    lines.push_back(pw::WideToUtf8(base::TranslateText(u"Recipients : ")) +
                    Joined(GlobalRecipientLines(*Current()), "\r\n"));
  }
  lines.push_back("Sender Name: " + Utf8(Current()->SenderName));
  lines.push_back("Sender Email:" + Utf8(Current()->SenderEmail));
  lines.push_back("SMTP Server: " + Utf8(Current()->SmtpServer));
  lines.push_back("SMTP Port  : " + Utf8(Current()->SmtpPort));
  lines.push_back("");
  if (!Trimmed(Current()->SettingsOrigin).empty()) {
    lines.push_back("These settings have been obtained from:");
    lines.push_back(Utf8(Current()->SettingsOrigin));
  }
  return lines;
}

// Raises `important` only when the scheduler isn't running and otherwise leaves it alone, so the
// caller has to set it to false first.
std::string TFSyncEmail::SchedulerStatusText(bool& important) const {
  if (!host_.SchedulerRunning || !host_.SchedulerRunning()) {
    important = true;
    return "Scheduler is NOT running.\r\n";
  }
  // Without a source the schedule is empty, and so is the returned text, since the heading comes
  // only with the first entry.
  const auto schedule = host_.Schedule ? host_.Schedule() : decltype(host_.Schedule()){};
  // Midnight of today: a run due earlier today still shows its time, while one from a day before
  // is shown as waiting for an update.
  const double today = std::floor(Now());
  std::string text;
  for (const auto& [nextRun, name] : schedule) {
    const std::string when =
        nextRun < today
            ? "(to be updated)"
            : pw::WideToUtf8(pw::FormatDateTime(pw::FormatSettings().ShortDateFormat, nextRun)) +
                  " at " +
                  pw::WideToUtf8(pw::FormatDateTime(pw::FormatSettings().LongTimeFormat, nextRun));
    if (text.empty()) {
      std::string heading = "Next Run";
      // Padded to the width of the first entry, so "Profile Name" stands above the names: "(to be
      // updated)" has 15 characters and adds 7 blanks to "Next Run".
      heading.resize(when.size(), ' ');
      text = "These profiles are currently scheduled:\r\n" + heading + "  Profile Name\r\n";
    }
    text += when + "  " + pw::WideToUtf8(name) + "\r\n";
  }
  return text;
}

// Copies the packed options into the host's separate fields. The positions belong to the stored
// settings and must not be renumbered.
void LoadHostMailOptions(engine::THostWindowState& host, const TEmailOptions& options) {
  host.MailNotificationOn = options.NotificationOn();
  host.MailAutomaticRuns = options.ReportScheduledRuns();
  host.MailManualRuns = options.ReportManualRuns();
  host.MailWhenNothingDone = options.Bit(4);
  host.MailOnlyOnErrors = options.Bit(5);
  host.MailWhenReplaced = options.Bit(6);
  host.MailOnConflicts = options.Bit(7);
  host.SuppressMissingVolumeMail = options.Bit(8);
  host.NoMailForMissingVolume = options.Bit(9);
  const int interim = options.Field(11, 5);
  // A stored 0 is replaced by 8; other values pass unchanged.
  host.InterimMailRule = interim == 0 ? 8 : interim;
  host.MailSinceRestartOnly = options.Bit(16);
}

// Null until SetFSyncEmail() has been called. The pointer isn't owned by the caller and ends with
// the next replacement.
TFSyncEmail* FSyncEmail() {
  return TheEmail.get();
}

void SetFSyncEmail(std::unique_ptr<TFSyncEmail> email) {
  // Replacing or clearing the instance destroys the old one, whose destructor sends waiting
  // reports, so this call can take as long as a delivery.
  TheEmail = std::move(email);
}

}  // namespace email
