// Tests of remote URLs, credentials, display paths and volume labels.
#include "base/RemoteUrls.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/forms/Presenter.h"

namespace base {
namespace {

TEST(SplitUrlProtocolTest, SchemeAndRestOrTheDefault) {
  const struct {
    const char16_t* url;
    bool http, s3, sftp;
    const char16_t *scheme, *rest;
  } cases[] = {
      {u"sftp://host/dir", true, false, false, u"sftp://", u"host/dir"},
      {u" HTTPS://host/a ", false, false, false, u"HTTPS://", u"host/a"},
      {u"host/dir", false, false, false, u"ftp://", u"host/dir"},
      {u"host/dir", true, true, true, u"http://", u"host/dir"},
      {u"host/dir", false, true, true, u"S3://", u"host/dir"},
      {u"host/dir", false, false, true, u"sftp://", u"host/dir"},
  };
  for (const auto& c : cases) {
    const TUrlProtocol split = SplitUrlProtocol(c.url, c.http, c.s3, c.sftp);
    EXPECT_EQ(split.Scheme, c.scheme);
    EXPECT_EQ(split.Rest, c.rest);
  }
}

TEST(SplitUrlTest, PartsOfUrlsWithAndWithoutCredentials) {
  const struct {
    const char16_t* url;
    bool leadingSlash;
    TUrlParts parts;
  } cases[] = {
      {u"ftp://ann:secret@host/dir/sub",
       false,
       {u"ftp://", u"host", u"dir/sub", u"ann", u"secret"}},
      {u"ftp://ann:secret@host/dir", true, {u"ftp://", u"host", u"/dir", u"ann", u"secret"}},
      // A password with "@" and ":": the last "@" before the first "/" ends it.
      {u"ftp://ann:p@ss:w@host:21/dir", false, {u"ftp://", u"host:21", u"dir", u"ann", u"p@ss:w"}},
      {u"sftp://ann:p@/ss{.:CRED:.}host/d", false, {u"sftp://", u"host", u"d", u"ann", u"p@/ss"}},
      {u"ftp://ann@host", false, {u"ftp://", u"host", u"", u"ann", u""}},
      {u"ftp://ann@host", true, {u"ftp://", u"host", u"/", u"ann", u""}},
      // An "@" in the path is part of the path.
      {u"ftp://host/dir/a@b", false, {u"ftp://", u"host", u"dir/a@b", u"", u""}},
      {u"ftp://ann:pw@host/x@y/z@w.txt",
       false,
       {u"ftp://", u"host", u"x@y/z@w.txt", u"ann", u"pw"}},
      {u"host/dir\\sub", false, {u"ftp://", u"host", u"dir/sub", u"", u""}},
      {u"/dir/sub", false, {u"", u"", u"/dir/sub", u"", u""}},
  };
  for (const auto& c : cases) {
    const TUrlParts parts = SplitUrl(c.url, c.leadingSlash);
    const std::string url(c.url, c.url + std::char_traits<char16_t>::length(c.url));
    EXPECT_EQ(parts.Scheme, c.parts.Scheme) << url;
    EXPECT_EQ(parts.Host, c.parts.Host) << url;
    EXPECT_EQ(parts.Folder, c.parts.Folder) << url;
    EXPECT_EQ(parts.User, c.parts.User) << url;
    EXPECT_EQ(parts.Password, c.parts.Password) << url;
    EXPECT_EQ(parts.Host.find(u"pw"), WideString::npos) << url;
  }
}

TEST(UrlFolderPathTest, FolderOfAUrlOrALocalPath) {
  EXPECT_EQ(UrlFolderPath(u"ftp://ann:pw@host/a\\b//c"), u"/a/b/c");
  EXPECT_EQ(UrlFolderPath(u"ftp://host"), u"/");
  EXPECT_EQ(UrlFolderPath(u"C:\\data\\x"), u"C:/data/x");
}

TEST(CredentialsTest, SplitOffAndInserted) {
  const struct {
    const char16_t *url, *credentials, *rest;
  } cases[] = {
      {u"ftp://ann:pw@host/dir", u"ann:pw", u"ftp://host/dir"},
      {u"ftp://ann:p@ss@host/dir", u"ann:p@ss", u"ftp://host/dir"},
      {u"ftp://ann:p@ss{.:CRED:.}host/dir@x", u"ann:p@ss", u"ftp://host/dir@x"},
      {u"ftp://host/dir/a@b.txt", u"", u"ftp://host/dir/a@b.txt"},
      {u"ftp://ann:pw@host/dir/a@b.txt", u"ann:pw", u"ftp://host/dir/a@b.txt"},
      {u"C:\\mail@home\\x", u"", u"C:\\mail@home\\x"},
  };
  for (const auto& c : cases) {
    const TUrlCredentials split = SplitCredentialsFromUrl(c.url);
    EXPECT_EQ(split.Credentials, c.credentials);
    EXPECT_EQ(split.Url, c.rest);
  }
  // Long paths are kept whole.
  const WideString longPath = u"ftp://ann:pw@host/" + WideString(3000, u'x');
  EXPECT_EQ(SplitCredentialsFromUrl(longPath).Url, u"ftp://host/" + WideString(3000, u'x'));

  EXPECT_EQ(InsertCredentialsIntoUrl(u"ftp://host/dir", u"ann:p@ss"),
            u"ftp://ann:p@ss{.:CRED:.}host/dir");
  EXPECT_EQ(InsertCredentialsIntoUrl(u"ftp://a{.:CRED:.}host/dir", u"ann:pw"),
            u"ftp://a{.:CRED:.}host/dir");
  EXPECT_EQ(InsertCredentialsIntoUrl(u"C:\\dir", u"ann:pw"), u"C:\\dir");
  EXPECT_EQ(InsertCredentialsIntoUrl(u"ftp://host/dir", u""), u"ftp://host/dir");
  // The marker form splits back into what went in.
  const WideString joined = InsertCredentialsIntoUrl(u"sftp://host/a@b", u"ann:p@ss");
  EXPECT_EQ(SplitUrl(joined, false).Password, u"p@ss");
  EXPECT_EQ(SplitCredentialsFromUrl(joined).Url, u"sftp://host/a@b");
}

TEST(CredentialsTest, AddedFromAnotherUrlOnlyWhenMissing) {
  EXPECT_EQ(AddCredentialsFromUrl(u"ftp://host/new", u"ftp://ann:pw@host/old"),
            u"ftp://ann:pw{.:CRED:.}host/new");
  EXPECT_EQ(AddCredentialsFromUrl(u"ftp://bob:x@host/new", u"ftp://ann:pw@host/old"),
            u"ftp://bob:x@host/new");
  // An "@" in the path is no credentials of its own.
  EXPECT_EQ(AddCredentialsFromUrl(u"ftp://host/a@b", u"ftp://ann:pw@host/old"),
            u"ftp://ann:pw{.:CRED:.}host/a@b");
  EXPECT_EQ(AddCredentialsFromUrl(u"ftp://host/new", u"ftp://host/old"), u"ftp://host/new");
}

TEST(DisplayPathTest, WithoutPasswordAndWithDisplayNames) {
  SetDestinationDisplayNames({{u"D:\\Archive\\", u"Archive Disk"},
                              {u"", u"ignored"},
                              {u"ftp://backup.example/", u"Cloud "},
                              {u"Cloud ", u"Our Cloud: "}});
  EXPECT_EQ(DisplayPathOf(u"D:\\Archive\\2010\\x.txt", true), u"Archive Disk2010\\x.txt");
  EXPECT_EQ(DisplayPathOf(u"D:\\Archive\\2010\\x.txt", false), u"D:\\Archive\\2010\\x.txt");
  EXPECT_EQ(DisplayPathOf(u"ftp://ann:pw@backup.example/a@b", true), u"Our Cloud: a@b");
  EXPECT_EQ(DisplayPathOf(u"ftp://ann:p@ss{.:CRED:.}host/x", false), u"ftp://host/x");
  EXPECT_EQ(DisplayPathOfA(u"ftp://ann:pw@host/\u00e9"), "ftp://host/\xc3\xa9");
  EXPECT_EQ(DisplayPathOfA(u"D:\\Archive\\2010\\x.txt"), "Archive Disk2010\\x.txt");
  EXPECT_EQ(DisplayPathOfA(u"C:\\tmp\\\u00e9.txt"), "/tmp/\xc3\xa9.txt");
  SetDestinationDisplayNames({});
}

// Display and split read credentials by one rule: no password that SplitUrl finds is shown.
TEST(DisplayPathTest, ShowsNoPasswordThatTheSplitReads) {
  const struct {
    const char16_t* url;
    const char16_t* password;  // as SplitUrl reads it
    const char16_t* display;
  } cases[] = {
      {u" ftp://ann:Secret1@host/f", u"Secret1", u" ftp://host/f"},
      {u"ftps://ann:Secret1@host/f", u"Secret1", u"ftps://host/f"},
      {u"webdav://ann:Sec@ret1{.:CRED:.}host/f", u"Sec@ret1", u"webdav://host/f"},
      {u"ftp:// ann:Secret1@host/f", u"Secret1", u"ftp:// host/f"},
      {u"ann:Secret1@host/f", u"Secret1", u"host/f"},
      {u"ftp://ann@host/f", u"", u"ftp://host/f"},
      // An "@" after the first "/" belongs to the path: no credentials for either.
      {u"ftp://ann:pa/ss@host/f", u"", u"ftp://ann:pa/ss@host/f"},
      // Local paths hold no credentials.
      {u"C:\\ann:x@home\\f", u"", u"C:\\ann:x@home\\f"},
      {u"Backup:\\a:b@c", u"", u"Backup:\\a:b@c"},
      {u"\\\\srv\\a:b@c", u"", u"\\\\srv\\a:b@c"},
      {u"mail@home\\f", u"", u"mail@home\\f"},
  };
  for (const auto& c : cases) {
    const std::string url(c.url, c.url + std::char_traits<char16_t>::length(c.url));
    EXPECT_EQ(SplitUrl(c.url, false).Password, c.password) << url;
    const WideString shown = DisplayPathOf(c.url, false);
    EXPECT_EQ(shown, c.display) << url;
    if (*c.password) {
      EXPECT_EQ(shown.find(c.password), WideString::npos) << url;
    }
  }
}

// A remote path joined and normalised as local ones are has lost its "//"; it is shown as the
// URL it is, without its log-on.
TEST(DisplayPathTest, ShowsATurnedUrlAsAUrlWithoutItsLogOn) {
  const struct {
    const char16_t* path;
    const char* display;
  } cases[] = {
      {u"ftp:\\\\ann:Secret1{.:CRED:.}host:21\\backup\\locked", "ftp://host:21/backup/locked"},
      {u"ftp:/ann:Secret1{.:CRED:.}host/backup", "ftp://host/backup"},
      {u"sftp:\\\\ann:Se@cret1{.:CRED:.}host\\f\\*", "sftp://host/f/*"},
      {u"HTTP:\\\\ann{.:CRED:.}host\\dav", "HTTP://host/dav"},
      {u"ftp://host\\backup", "ftp://host\\backup"},
      // Drives and volume labels are no URLs.
      {u"C:\\tmp\\x", "/tmp/x"},
      {u"Backup:\\a:b@c", "Backup:/a:b@c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(DisplayPathOfA(c.path), c.display);
  }
}

TEST(NeedsUrlEncodingTest, OnlyTheCharactersTheTransportEscapes) {
  for (const char* text : {"a b", "a*", "#x", "<", ">"})
    EXPECT_TRUE(NeedsUrlEncoding(text)) << text;
  for (const char* text : {"", "a/b%20c", "x@y:z"}) EXPECT_FALSE(NeedsUrlEncoding(text)) << text;
}

// Records the question and answers as told; restores the hooks afterwards.
class VolumeQuestionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = InstalledVolumeQuestionHooks();
    TVolumeQuestionHooks& hooks = InstalledVolumeQuestionHooks();
    hooks.AutoAnswer = [this] { return &autoAnswer_; };
    hooks.SaveWindowState = [this] { events_.push_back("save"); };
    hooks.BringToFront = [this] { events_.push_back("front"); };
    hooks.RestoreWindowState = [this] { events_.push_back("restore"); };
    hooks.DecisionBox = [this](const AnsiString& question, bool defaultAnswer, bool allowCancel,
                               int timeout) {
      events_.push_back(autoAnswer_ ? "asked with AutoAnswer" : "asked");
      question_ = question;
      EXPECT_FALSE(defaultAnswer);
      EXPECT_FALSE(allowCancel);
      EXPECT_EQ(timeout, 60);
      if (throwInDialog_) throw std::runtime_error("dialog failed");
      return answerYes_-- > 0;
    };
  }
  void TearDown() override { InstalledVolumeQuestionHooks() = saved_; }

  static constexpr const char16_t* kMissing = u"PENDRELNOSUCHVOLUME:\\Data";

  bool autoAnswer_ = true;
  int answerYes_ = 0;
  bool throwInDialog_ = false;
  AnsiString question_;
  std::vector<std::string> events_;
  TVolumeQuestionHooks saved_;
};

TEST_F(VolumeQuestionTest, PathsWithoutALabelAreLeftAlone) {
  for (const char16_t* text : {u"C:\\Data", u"\\\\server\\share", u"\\\\server\\share\\f:stream",
                               u"ftp://host:21/x", u"relative\\x", u""}) {
    WideString path = text;
    ResolveVolumeLabelPath(path, false, false);
    EXPECT_EQ(path, text);
  }
}

TEST_F(VolumeQuestionTest, AMissingVolumeRaisesAWarning) {
  WideString path = kMissing;
  try {
    ResolveVolumeLabelPath(path, false, true);
    FAIL() << "no exception";
  } catch (const EVolumeNotFound& error) {
    EXPECT_EQ(error.Message(), u"Could not find a volume named  PENDRELNOSUCHVOLUME");
    EXPECT_NE(dynamic_cast<const SoftException*>(&error), nullptr);
  }
  EXPECT_TRUE(events_.empty());
}

TEST_F(VolumeQuestionTest, TheDecisionDialogAsksAgainAfterYesAndRestoresAutoAnswer) {
  answerYes_ = 1;
  WideString path = kMissing;
  EXPECT_THROW(ResolveVolumeLabelPath(path, true, true), EVolumeNotFound);
  EXPECT_EQ(question_,
            "Please insert the volume named\r\nPENDRELNOSUCHVOLUME\r\n\r\nWould you like to "
            "continue?");
  const std::vector<std::string> expected = {"save", "front", "asked", "restore",
                                             "save", "front", "asked", "restore"};
  EXPECT_EQ(events_, expected);
  EXPECT_TRUE(autoAnswer_);

  autoAnswer_ = false;
  EXPECT_THROW(ResolveVolumeLabelPath(path, true, true), EVolumeNotFound);
  EXPECT_FALSE(autoAnswer_);  // restored, not set
}

TEST_F(VolumeQuestionTest, AFailingDialogStillRestoresEverything) {
  throwInDialog_ = true;
  WideString path = kMissing;
  EXPECT_THROW(ResolveVolumeLabelPath(path, true, true), std::runtime_error);
  EXPECT_TRUE(autoAnswer_);
  EXPECT_EQ(events_.back(), "restore");
}

TEST_F(VolumeQuestionTest, TheMessageBoxAsksWithOkAndCancel) {
  platform::forms::ScriptedPresenter presenter;
  platform::forms::PresenterScope scope(presenter);
  presenter.AnswerNext(platform::forms::mrOk);
  presenter.AnswerNext(platform::forms::mrCancel);
  WideString path = kMissing;
  EXPECT_THROW(ResolveVolumeLabelPath(path, true, false), EVolumeNotFound);
  const auto shown = presenter.Events();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Text, u"Please insert the volume named\r\nPENDRELNOSUCHVOLUME");
  EXPECT_EQ(shown[0].Icon, platform::forms::MessageIcon::Warning);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "asked"), 0);
}

TEST_F(VolumeQuestionTest, NoApplicationNoQuestion) {
  InstalledVolumeQuestionHooks().SaveWindowState = nullptr;
  WideString path = kMissing;
  EXPECT_THROW(ResolveVolumeLabelPath(path, true, true), EVolumeNotFound);
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace base
