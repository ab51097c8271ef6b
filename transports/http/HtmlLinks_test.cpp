// The text helpers of link harvesting: sizes and dates as index pages show them, keywords
// found whatever their case and spacing, and URL paths cleaned of dot steps.
#include "transports/http/HtmlLinks.h"

#include <gtest/gtest.h>

#include "platform/win/DateTime.h"
#include "testing/Environment.h"

namespace transports {
namespace {

// Pins down the text helpers with tables of inputs and expected results, one test for each public
// function. Most failures print the input beside the mismatch, so a new case needs just a new row.
// The tests need no server, as the inputs are literals.
TEST(HtmlLinksTest, SizeTextsAreReadExactOrApproximate) {
  struct Case {
    const char* text;
    std::int64_t size;
    bool approximate;
  };
  // "1,5 k" is 1.5 * 1024 = 1536, and "1.2M" is 1258291.2, cut to 1258291. "12.5" has no unit, so
  // it is cut to 12 but stays exact.
  const Case cases[] = {
      {"1234", 1234, false},      {" 1234 ", 1234, false}, {"1.2M", 1'258'291, true},
      {"1,5 k", 1536, true},      {"3G", 3LL << 30, true}, {"2t", 2LL << 40, true},
      {"-", -1, false},           {"", -1, false},         {"M", -1, false},
      {"15-Jan-2024", -1, false}, {"12.5", 12, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so a function that forgets to set the flag
    // fails.
    bool approximate = !c.approximate;
    EXPECT_EQ(ParseSizeText(c.text, approximate), c.size) << c.text;
    EXPECT_EQ(approximate, c.approximate) << c.text;
  }
}

TEST(HtmlLinksTest, KeywordsAreFoundWhateverTheirCaseAndSpacing) {
  struct Case {
    const char* text;
    std::size_t end;  // npos: not found
    std::size_t start;
  };
  // In the first row the blank before "href" is at 2 and the quote behind "=" at 8; the white
  // space around "=" moves the end to 10 in the second.
  const Case cases[] = {
      {"<a href=\"x\">", 8, 2},
      {"<A\nHREF = 'x'>", 10, 2},
      {"<img SRC=x>", 9, 4},
      {"<a href>", std::string::npos, std::string::npos},
      {"<ahref=x>", std::string::npos, std::string::npos},
  };
  for (const Case& c : cases) {
    std::size_t start = 0;
    EXPECT_EQ(FindKeyword(c.text, 0, {" HREF=", " SRC="}, &start), c.end) << c.text;
    EXPECT_EQ(start, c.start) << c.text;
  }
  EXPECT_NE(FindKeyword("<title>Index of /docs</title>", 0, {"<TITLE>INDEX OF /"}),
            std::string::npos);
}

TEST(HtmlLinksTest, UrlPathsLoseTheirDotSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a/./b/./c", "http://h/a/b/c"},
      {"http://h/a/.", "http://h/a"},
      {"./x.html", "x.html"},
      {"http://h/a/b/../c.html", "http://h/a/c.html"},
      // A path on another host, written below the site's root, is that host's URL.
      {"http://h:8080/../other/x.html", "http://other/x.html"},
      {"/../other/x.html", "/../other/x.html"},
  };
  for (const auto& [url, clean] : cases) EXPECT_EQ(CleanUrlPath(url), clean) << url;
}

TEST(HtmlLinksTest, IndexPageDatesAreReadAsUtc) {
  // Berlin is one hour ahead of UTC in January, so a result left in local time would miss the
  // expected value.
  const test_support::ScopedTimeZone zone("Europe/Berlin");
  const TDateTime expected =
      platform::win::EncodeDate(2024, 1, 15) + platform::win::EncodeTime(10, 20, 0, 0);
  EXPECT_DOUBLE_EQ(IndexPageDate("15-Jan-2024 10:20"), expected);
  EXPECT_DOUBLE_EQ(IndexPageDate("15-Jan-2024 10:20:00"), expected);
  EXPECT_DOUBLE_EQ(IndexPageDate("2024-01-15 10:20"), expected);
  // Internet dates name their zone.
  EXPECT_DOUBLE_EQ(IndexPageDate("Mon, 15 Jan 2024 10:20:00 GMT"), expected);
  // These cover an empty text, a dash, an unknown month name, month 13 and a bare number.
  for (const char* unreadable : {"", "-", "15-Foo-2024 10:20", "2024-13-15 10:20", "1234"}) {
    EXPECT_EQ(IndexPageDate(unreadable), 0) << unreadable;
  }
}

}  // namespace
}  // namespace transports
