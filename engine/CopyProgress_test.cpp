// What the run shows of its copy phase: the remaining-time texts and their smoothing, the
// blend of the files' and bytes' shares, the copier grid with the bytes its copiers hold,
// and the network advice once per run.
#include "engine/CopyProgress.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/SyncProfileRun.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"
#include "testing/CopierTesting.h"
#include "testing/RunLogCapture.h"
#include "testing/SyncProfileRunTesting.h"
#include "ui/UserIO.h"

namespace engine {
namespace {

namespace pw = platform::win;
using scan::testing::RecordingHost;

constexpr TDateTime kSecond = 1.0 / 86400;

TEST(CopyProgressTest, TheRemainingTimeMovesOnlyWhenTwoEstimatesInARowAgree) {
  TEtaTexts texts;
  // Elapsed 100 s throughout; the ratio gives the remaining time (rounded up to 10 s).
  const auto line = [&](double remainingSeconds) {
    return texts.Line(100 * kSecond, 100 / (100 + remainingSeconds));
  };
  EXPECT_EQ(texts.Line(100 * kSecond, 0), "Elapsed: 00:01:40");
  EXPECT_EQ(line(300), "Elapsed: 00:01:40      Remaining: (calculating)");
  EXPECT_EQ(line(300), "Elapsed: 00:01:40      Remaining: 00:05:00");
  EXPECT_EQ(line(290), "Elapsed: 00:01:40      Remaining: 00:05:00");
  EXPECT_EQ(line(280), "Elapsed: 00:01:40      Remaining: 00:04:40");
  // Texts longer than 20 characters together are followed by "ETA".
  EXPECT_EQ(texts.Line(2.5, 0.5), "Elapsed: 2 day(s) plus 12:00:00 ETA: 2 day(s) plus 12:00:00");
}

TEST(CopyProgressTest, TheFilesShareIsBlendedWithTheBytesShareWhileBothTell) {
  struct Case {
    TEtaProgress progress;
    double ratio;
  } cases[] = {
      {{.FilesCopied = 10, .FilesExpected = 40, .RunBytes = 300, .BytesToCopy = 1000}, 0.275},
      // Every expected file copied: the bytes alone.
      {{.FilesCopied = 4, .FilesExpected = 4, .RunBytes = 600, .BytesToCopy = 1000}, 0.6},
      // Bytes done before the copying count neither way.
      {{.FilesCopied = 0,
        .FilesExpected = 4,
        .RunBytes = 600,
        .BytesDoneBefore = 200,
        .BytesToCopy = 1000},
       0.5},
      // Bytes beyond the plan: the files alone.
      {{.FilesCopied = 1, .FilesExpected = 4, .RunBytes = 1200, .BytesToCopy = 1000}, 0.25},
      {{.FilesExpected = 4, .BytesToCopy = -1}, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(CompletionRatio(c.progress), c.ratio);
}

// A run that records what it shows of the grid and the totals.
class GridRun : public testing::TestRun {
 public:
  using TestRun::TestRun;
  std::map<std::pair<int, int>, WideString> Cells;
  std::vector<Int64> Totals;
  std::vector<AnsiString> Etas;
  void SetCopierGridCell(int row, int column, const WideString& text) override {
    Cells[{row, column}] = text;
  }
  void ShowByteTotals(tSyncResults*, Int64 bytes) override { Totals.push_back(bytes); }
  void ShowEta(const AnsiString& text) override { Etas.push_back(text); }
};

// A place of the pool over a file copier whose worker never starts: the test sets its state.
class StillCopier : public TPoolCopier {
 public:
  explicit StillCopier(TCopierRun& run) : Copier(run) {}
  TFileCopyClass* FileCopier() override { return &Copier; }
  int State() const override { return Copier.CopierState; }
  TFileCopyClass Copier;
};

TEST(CopyProgressTest, TheGridShowsEachCopiersStateAndTheTotalsCountTheirUnbookedBytes) {
  RecordingHost host;
  GridRun run{host};
  run.CopierCount = 3;
  run.CopierHost = std::make_unique<TRunCopier>(run);
  run.CopierHost->CopyPhaseStart = 45000;
  const auto place = [&](BYTE state) {
    auto copier = std::make_unique<StillCopier>(*run.CopierHost);
    copier->Copier.CopierState = state;
    copier->Copier.Request.RelFolder = u"\\docs";
    copier->Copier.Request.FileName = u"report.pdf";
    run.Copiers.push_back(std::move(copier));
    return &static_cast<StillCopier&>(*run.Copiers.back()).Copier;
  };
  // Half-way through the second of two steps (encryption, then the copy) of a 1,000-byte
  // file whose encrypted copy has 100 bytes.
  TFileCopyClass* busy = place(csBusy);
  busy->CopyActivity = caEncrypting;
  busy->StepNumber = 2;
  busy->StepCount = 2;
  busy->TotalBytes = 100;
  busy->BytesDone = 50;
  busy->SizeAtStart = 1000;
  place(csDone)->TotalBytes = 400;
  place(csReady);

  run.UpdateCopierGrid(true);

  const std::map<std::pair<int, int>, WideString> expected = {
      {{0, 0}, u"\\docs"}, {{0, 1}, u"report.pdf"}, {{0, 2}, u"Encrypting"},
      {{0, 3}, u"75%"},    {{1, 0}, u"\\docs"},     {{1, 1}, u"report.pdf"},
      {{1, 2}, u"Done"},   {{1, 3}, u"100%"},       {{2, 2}, u"Ready"},
      {{2, 3}, u""}};
  EXPECT_EQ(run.Cells, expected);
  EXPECT_EQ(run.Totals, std::vector<Int64>{750 + 400});
  EXPECT_EQ(run.Etas.size(), 1u);
  run.Copiers.clear();
}

bool AskedAndAgreed(const AnsiString&, bool, bool, int) {
  return true;
}

TEST(CopyProgressTest, TheNetworkAdviceComesOncePerRunAndOnlyForNetworkErrors) {
  platform::forms::ScriptedPresenter presenter;
  platform::forms::PresenterScope presenterScope(presenter);
  const auto previous = ui::DecisionRoutine.exchange(AskedAndAgreed);
  RecordingHost host;
  testing::TestRun run{host};
  test_support::RunLogCapture log;
  const AnsiString stars(72, '*');
  const AnsiString block = "\r\n" + stars +
                           "\r\nA network error has occurred.\r\nPlease see the following "
                           "support page from Microsoft:\r\n";

  run.AdviseOnNetworkError(53);  // a path that is not found: no advice
  EXPECT_EQ(log.Text(), "");
  run.AdviseOnNetworkError(64);
  run.AdviseOnNetworkError(1231);
  const std::string text = log.Text();
  EXPECT_EQ(text.find(block), 0u) << text;
  EXPECT_EQ(text.find(block, 1), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - stars.size() - 4), stars + "\r\n\r\n");
  std::vector<WideString> links;
  for (const auto& event : presenter.Events()) {
    if (event.Kind == platform::forms::ScriptedPresenter::EventKind::LinkOpened)
      links.push_back(event.Text);
  }
  ASSERT_EQ(links.size(), 1u);
  EXPECT_NE(text.find(pw::WideToAnsi(links[0])), std::string::npos);

  // An unattended run only writes the block.
  testing::TestRun unattended{host};
  unattended.Unattended = true;
  unattended.AdviseOnNetworkError(121);
  EXPECT_EQ(presenter.Events().size(), 1u);
  ui::DecisionRoutine = previous;
}

}  // namespace
}  // namespace engine
