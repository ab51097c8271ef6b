// The readable summary of a profile that reports and windows show.
#include <string_view>

#include "base/RemoteUrls.h"
#include "base/ShellServices.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"

namespace profile {
namespace {

namespace win = platform::win;

constexpr std::u16string_view kLineEnd = u"\r\n";

WideString Number(int value) {
  return win::AnsiToWide(std::to_string(value));
}

WideString DirectionText(const tSyncProfileBase& profile) {
  if (!profile.CopyLeftToRight) return u"L <- R";
  return profile.CopyRightToLeft ? u"L <> R" : u"L -> R";
}

// The schedule line with its two line ends, or nothing for schedules it does not name.
WideString ScheduleText(const tSyncProfileBase& p) {
  const WideString paragraph = WideString(kLineEnd) + WideString(kLineEnd);
  // The first match wins: log-off hides a monthly schedule, and both hide the intervals.
  if (p.RunUponLogOff) return u"Run Profile Upon Logout" + paragraph;
  if (p.Monthly) return u"Run Monthly" + paragraph;
  // Days outrank shorter intervals: 1 day and 6 hours reads as daily. Two days, or no interval at
  // all, gives no text.
  if (p.IntervalDays != 0 ||
      (p.IntervalHours <= 0 && p.IntervalMinutes <= 0 && p.IntervalSeconds <= 0)) {
    if (p.IntervalDays != 1) return {};
    const auto& formats = win::FormatSettings();
    WideString text =
        u"Run Daily At " + win::FormatDateTime(formats.ShortTimeFormat, p.ScheduleTime);
    // Taken from the main loop's clock, so a main loop must exist. A next run that is already past
    // is not shown.
    const TDateTime now = platform::forms::TheMainLoop().GetClock().Now();
    if (now < p.NextRun) {
      text += u" (next: " + win::FormatDateTime(formats.ShortDateFormat, p.NextRun) + u")";
    }
    return text + paragraph;
  }
  if (p.IntervalHours == 0 && p.IntervalMinutes == 1 && p.IntervalSeconds == 0) {
    return u"Run Every Minute" + paragraph;
  }
  // Parts that are zero or negative are left out: 0 hours, 5 minutes and 30 seconds give "Run
  // Every 5 Minutes 30 Seconds".
  WideString text = u"Run Every ";
  if (p.IntervalHours > 0) text += Number(p.IntervalHours) + u" Hours ";
  if (p.IntervalMinutes > 0) text += Number(p.IntervalMinutes) + u" Minutes ";
  if (p.IntervalSeconds > 0) text += Number(p.IntervalSeconds) + u" Seconds";
  return text + paragraph;
}

// A left item as shown: without surrounding quotes, the documents folder by its name.
WideString ItemDisplayText(WideString item) {
  // The size check keeps a lone quote, which is both first and last character, from being cut.
  if (item.size() >= 2 && item.front() == u'"' && item.back() == u'"') {
    item = item.substr(1, item.size() - 2);
  }
  const WideString documents = base::GetMyDocumentsFolder();
  // The name must end at the folder's end or at a backslash: with C:\Docs as the folder, C:\Docs\A
  // becomes My Documents\A, while C:\Docs2 stays.
  if (!documents.empty() && item.starts_with(documents) &&
      (item.size() == documents.size() || item[documents.size()] == u'\\')) {
    item.replace(0, documents.size(), u"My Documents");
  }
  return base::DisplayPathOfW(item);
}

}  // namespace

// Appends to text without clearing it, so the caller may pass text that already has content.
void tSyncProfileBase::ProfileSummaryText(bool withSchedule, bool withLastRun, WideString& text) {
  const auto& formats = win::FormatSettings();
  text += u"Name: " + ProfileName + WideString(kLineEnd);
  text += DirectionText(*this) + WideString(kLineEnd);
  // Without TimerOn no schedule appears, not even one upon log-off.
  if (withSchedule && TimerOn) text += ScheduleText(*this);
  if (withLastRun && LastRun != 0) {
    text += u"Last Run: " + win::FormatDateTime(formats.ShortDateFormat, LastRun) + u", " +
            win::FormatDateTime(formats.LongTimeFormat, LastRun) + WideString(kLineEnd);
    text += u"Result: " + LastResult + WideString(kLineEnd) + WideString(kLineEnd);
  }
  if (LeftPath != u"*") {
    text += u"LEFT SIDE : " + base::DisplayPathOfW(LeftPathExpanded) + WideString(kLineEnd);
  } else {
    // A left path of "*" stands for a list of items, which has to be loaded before LeftBaseItems
    // is read.
    LoadBaseFolderItems(false);
    // A single item fits on the usual line; several, or none, get the heading and a closing blank
    // line.
    if (LeftBaseItems.size() == 1) {
      text += u"LEFT SIDE : " + ItemDisplayText(LeftBaseItems.front()) + WideString(kLineEnd);
    } else {
      text += u"LEFT FOLDERS:" + WideString(kLineEnd);
      for (const WideString& item : LeftBaseItems) {
        text += ItemDisplayText(item) + WideString(kLineEnd);
      }
      text += kLineEnd;
    }
  }
  text += u"RIGHT SIDE: " + base::DisplayPathOfW(RightPathExpanded) + WideString(kLineEnd);
}

}  // namespace profile
