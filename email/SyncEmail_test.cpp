// The senders against a scripted SMTP server on a virtual clock: queued reports go out as one
// digest at the next slot, a failing digest waits for its next slot and says what it drops,
// the daily summary leaves the queue alone, and the service-problem mail.
#include "email/SyncEmail.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/SettingsStore.h"
#include "testing/ScratchSettings.h"
#include "testing/ScriptedFtpServer.h"

namespace email {
namespace {

using test_support::FtpRule;
using test_support::ScriptedFtpServer;

// The tests drive a real TFSyncEmail through SendRunReport, SendDigest and SendServiceProblemMail
// and then read what it said to a scripted server on 127.0.0.1. The fixture writes the settings,
// hands over a clock it controls and collects the notices. Time reaches the sender in two ways:
// reports ask the host's clock, which returns now_, while each SendDigest call is given its own
// time, so a test moves through digest slots without waiting. Every assertion on a mail rests on
// the lines the server recorded since the fixture was built.
constexpr TDateTime kMinute = 1.0 / 1440;
// A TDateTime counts days, with the time of day as the fraction. Day 46373 is 17 December 2026,
// and 600 minutes make 10:00.
constexpr TDateTime kTen = 46373 + 600 * kMinute;  // 10:00

// Only the reply to the lone dot that ends the message varies, so a test can have a mail accepted
// or refused after all of its data was sent.
std::vector<FtpRule> SmtpRules(const std::string& endOfData) {
  return {{"EHLO", "250 localhost", ""},       {"MAIL", "250 ok", ""}, {"RCPT", "250 ok", ""},
          {"DATA", "354 go ahead", ""},        {".", endOfData, ""},   {"QUIT", "221 bye", ""},
          {"", ScriptedFtpServer::kSilent, ""}};
}

class SyncEmailTest : public ::testing::Test {
 protected:
  // The settings have to be in the store, with the port the server really got, before TFSyncEmail
  // is made at the end. In the option word 480 is the summary's time of day in minutes: 480 / 60 =
  // 08:00.
  explicit SyncEmailTest(const std::string& endOfData = "250 stored")
      : server_(SmtpRules(endOfData)) {
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"EmailRecipients", "ann@example.test"},
             {"EmailSenderEmail", "sync@example.test"},
             {"EmailSMTPServer", "127.0.0.1"},
             {"EmailSMTPPort", std::to_string(server_.Port())},
             // On, manual runs reported, a digest every 5 minutes, daily summary at 08:00.
             {"EmailOptions", std::to_string(5 | (1LL << 17) | (480LL << 36) | (1LL << 47))}})
      base::WriteSetting(name, value, "Main");
    TEmailHost host;
    // The clock is read anew at each call, so a test that changes now_ moves the sender's time as
    // well.
    host.Now = [this] { return now_; };
    host.Notice = [this](const std::string& text) { notices_.push_back(text); };
    // This job's time lies two days before kTen, which makes it the one job the daily summary
    // counts as not run.
    host.SummaryJobs = [] {
      return std::vector<TSummaryJob>{{u"Stale", kTen - 2, true, u"1 copied"}};
    };
    email_ = std::make_unique<TFSyncEmail>(host);
  }

  // Reports a run of `profile` while another run waits (so that it may go to the digest).
  void QueueReport(const std::u16string& profile, const std::u16string& result = u"1 copied",
                   bool errors = false) {
    engine::tProfileSummaryInfo summary;
    summary.ProfileName = profile;
    engine::tProfileRunInfo& part = summary.AddPart();
    part.PartNumber = part.AttemptNumber = 1;
    part.PartResultText = result;
    part.PartHadErrors = errors;
    part.PartResults = std::make_unique<engine::tSyncResults>();
    email_->SendRunReport(part, summary, nullptr, {.MoreRunsQueued = true});
  }

  // Counts attempts, not deliveries: MAIL FROM is recorded before the server answers the data, so
  // a mail refused with 554 counts too.
  int MailsSent() const {
    const auto commands = server_.Commands();
    return static_cast<int>(
        std::count_if(commands.begin(), commands.end(),
                      [](const std::string& c) { return c.rfind("MAIL FROM", 0) == 0; }));
  }
  // Lines are joined with a bare \n, so an expected text that spans lines must use \n and not
  // \r\n.
  std::string Received() const {
    std::string text;
    for (const std::string& line : server_.Commands()) text += line + "\n";
    return text;
  }

  // The order of these members matters. email_ comes last and so is destroyed first, while the
  // server, the clock and the notices its callbacks use still exist.
  test_support::ScratchSettings store_;
  ScriptedFtpServer server_;
  TDateTime now_ = kTen + 2 * kMinute;
  std::vector<std::string> notices_;
  std::unique_ptr<TFSyncEmail> email_;
};

// The reports are queued at 10:02 and 10:03. With a five-minute interval the next slot is 10:05,
// so the call at 10:04 sends nothing and the one at 10:05 sends both in one mail.
TEST_F(SyncEmailTest, QueuedReportsGoOutAsOneDigestAtTheNextSlot) {
  QueueReport(u"Docs");
  now_ += kMinute;
  QueueReport(u"Mail");
  EXPECT_EQ(MailsSent(), 0);
  EXPECT_FALSE(email_->DigestIsEmpty());

  email_->SendDigest(false, false, false, kTen + 4 * kMinute);
  EXPECT_EQ(MailsSent(), 0);
  email_->SendDigest(false, false, false, kTen + 5 * kMinute);
  EXPECT_EQ(MailsSent(), 1);
  EXPECT_TRUE(email_->DigestIsEmpty());
  const std::string mail = Received();
  EXPECT_NE(mail.find("Subject: Digest from Vorelda v4.0.0"), std::string::npos) << mail;
  EXPECT_NE(mail.find("DIGEST OVERVIEW:"), std::string::npos) << mail;
  // Rows are numbered from 1 but their anchors from 0, so row 1 links to de0.
  EXPECT_NE(mail.find("<tr><td>1 &nbsp;</td><td>&nbsp; <a href=\"#de0\">"), std::string::npos);
  EXPECT_NE(mail.find("Docs: 1 copied</td></tr>"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Mail: 1 copied</font></td></tr>"), std::string::npos) << mail;
  EXPECT_NE(mail.find("End of digest."), std::string::npos);
}

TEST_F(SyncEmailTest, ReportsWithErrorsSkipTheDigestWhenAsked) {
  const Int64 digest = 5 | (1LL << 17);
  for (const bool atOnce : {false, true}) {
    // The new options reach the existing sender because it loads its settings again for each
    // report.
    base::WriteSetting("EmailOptions", std::to_string(digest | (atOnce ? 1LL << 35 : 0)), "Main");
    const int before = MailsSent();
    QueueReport(u"Docs", u"ERROR copying", true);
    EXPECT_EQ(MailsSent(), before + (atOnce ? 1 : 0));
    EXPECT_EQ(email_->DigestIsEmpty(), atOnce);
    // The forced digest empties the queue after the first pass; otherwise the second pass would
    // find the old report still waiting and its check for an empty digest would fail.
    email_->SendDigest(true, false, false, now_);
  }
  EXPECT_NE(Received().find("X-Priority: 1 (Highest)"), std::string::npos) << Received();
}

TEST_F(SyncEmailTest, DailySummaryLeavesTheQueueAlone) {
  QueueReport(u"Docs");
  // The last summary handled is dated a day back, so today's 08:00 is still open at 10:03, while
  // the digest's slot at 10:05 is not yet reached.
  email_->SetLastSummaryHandled(kTen - 1);
  // Before the digest's slot: only the summary is due.
  email_->SendDigest(false, false, true, kTen + 3 * kMinute);
  EXPECT_EQ(MailsSent(), 1);
  EXPECT_NE(Received().find("Subject: Daily Summary From Vorelda v4.0.0"), std::string::npos);
  EXPECT_NE(Received().find("Scheduled Jobs Not Run: 1"), std::string::npos) << Received();
  EXPECT_FALSE(email_->DigestIsEmpty());
  // Once a day.
  email_->SendDigest(false, false, true, kTen + 4 * kMinute);
  EXPECT_EQ(MailsSent(), 1);
  // At 10:05 the digest falls due. The count rises by one only, since the summary was already
  // handled at 10:03.
  email_->SendDigest(false, false, true, kTen + 5 * kMinute);
  EXPECT_EQ(MailsSent(), 2);
  EXPECT_TRUE(email_->DigestIsEmpty());
}

TEST_F(SyncEmailTest, ServiceProblemMailSaysWhatWentWrong) {
  email_->SendServiceProblemMail(
      "Service cannot start, another scheduler process seems to own the pipe");
  EXPECT_EQ(MailsSent(), 1);
  const std::string mail = Received();
  EXPECT_NE(mail.find("Subject: PendrelSync Service Problem"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Content-Type: text/plain; charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(mail.find("Vorelda v4.0.0 Report\n\nService cannot start, another scheduler process "
                      "seems to own the pipe\n"),
            std::string::npos)
      << mail;
}

TEST(SchedulerStatusTest, ListsTheScheduleOrSaysTheSchedulerIsDown) {
  test_support::ScratchSettings store;
  bool running = true;
  TEmailHost host;
  host.Now = [] { return kTen; };
  host.SchedulerRunning = [&running] { return running; };
  host.Schedule = [] {
    // Half a day after 10:00 is 22:00 the same day. The second entry lies in the past, so the text
    // shows a placeholder instead of its time.
    return std::vector<std::pair<TDateTime, WideString>>{{kTen + 0.5, u"Docs"}, {kTen - 1, u"Old"}};
  };
  const TFSyncEmail email(host);
  bool important = false;
  // The first next-run text has 22 characters and "Next Run" has 8, hence the 14 spaces. The
  // placeholder row is not padded.
  EXPECT_EQ(email.SchedulerStatusText(important),
            "These profiles are currently scheduled:\r\n"
            // The heading's first column is as wide as the first next-run text.
            "Next Run" +
                std::string(14, ' ') +
                "  Profile Name\r\n"
                "2026-12-17 at 22:00:00  Docs\r\n"
                "(to be updated)  Old\r\n");
  EXPECT_FALSE(important);
  running = false;
  EXPECT_EQ(email.SchedulerStatusText(important), "Scheduler is NOT running.\r\n");
  EXPECT_TRUE(important);
}

class FailingDigestTest : public SyncEmailTest {
 protected:
  FailingDigestTest() : SyncEmailTest("554 Transaction failed") {}
};

// The slots tried are 10:05, 10:10, 10:15, 10:20 and 10:25. The fifth refusal empties the queue,
// and the last notice names the lost report.
TEST_F(FailingDigestTest, FailedDigestWaitsForItsNextSlotAndNamesWhatItDrops) {
  QueueReport(u"Docs");
  TDateTime slot = kTen + 5 * kMinute;
  email_->SendDigest(false, false, false, slot);
  EXPECT_EQ(MailsSent(), 1);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("554 Transaction failed"), std::string::npos) << notices_[0];
  // The scheduler's next passes leave the server alone until the next slot.
  email_->SendDigest(false, false, false, slot + kMinute);
  EXPECT_EQ(MailsSent(), 1);
  for (int attempt = 2; attempt <= 5; ++attempt) {
    slot += 5 * kMinute;
    email_->SendDigest(false, false, false, slot);
    EXPECT_EQ(MailsSent(), attempt);
  }
  EXPECT_TRUE(email_->DigestIsEmpty());
  EXPECT_NE(notices_.back().find("Report dropped"), std::string::npos);
  EXPECT_NE(notices_.back().find("Docs: 1 copied"), std::string::npos) << notices_.back();
}

}  // namespace
}  // namespace email
