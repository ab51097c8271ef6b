/*
 * Checks that a branding survives the way from form to file and back, and that each mix of plain
 * or encrypted file and pass phrase gives the right result, flag and report. Brand fills a form
 * and ExpectBranded checks the same values after loading, so the two have to change together. The
 * editor tests run RunBrandingEditor with string streams for input and output, then load the file
 * it wrote through LoadBrandingForm. All files lie in the fixture's own temporary folder.
 */
#include "windows/VRLDCustomizeMain.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/win/HostPath.h"
#include "testing/TempTree.h"
#include "windows/BrandingEditor.h"

namespace windows {
namespace {

namespace win = platform::win;

constexpr const char* kPhrase = "correct horse battery";

class BrandingTest : public ::testing::Test {
 protected:
  // The flag is global to the process and loading sets it, so it is cleared here lest it leak into
  // the next test.
  ~BrandingTest() override { BrandingError = false; }

  WideString File(const std::string& name) const { return folder_.Path(name); }
  // A missing file reads as empty, so checks for a leading signature fail instead of crashing.
  std::string Bytes(const std::string& name) const { return folder_.ReadFile(name).value_or(""); }

  // A branding away from the defaults in every kind of value.
  static void Brand(TForm1& form) {
    // The letters outside ASCII show that text survives the conversion to UTF-8 and back.
    form.edProductName.SetText(u"Acme Sync Ünï");
    form.cbSSH.SetChecked(false);
    form.cbSpecifyServer.SetChecked(true);
    form.memDestNames.Lines = {u"Acme Cloud", u"Local or LAN Volume"};
    form.memMoreEmailText.Lines = {u"Call us: 555-0100", u"Acme"};
    // The explicit length is needed because of the zero byte; without it the string would end
    // after "BM".
    form.im66x66Logo.Bytes = std::string("BM\0\x01\xff", 5);
  }

  static void ExpectBranded(TForm1& form) {
    EXPECT_EQ(form.edProductName.Text(), u"Acme Sync Ünï");
    EXPECT_FALSE(form.cbSSH.Checked());
    EXPECT_TRUE(form.cbFTP.Checked()) << "a default comes along";
    EXPECT_TRUE(form.cbSpecifyServer.Checked());
    EXPECT_EQ(form.memDestNames.Lines,
              (std::vector<WideString>{u"Acme Cloud", u"Local or LAN Volume"}));
    EXPECT_EQ(form.MoreEmailText(), "Call us: 555-0100\r\nAcme");
    EXPECT_EQ(form.im66x66Logo.Bytes, std::string("BM\0\x01\xff", 5));
  }

  test_support::TempTree folder_;
};

TEST_F(BrandingTest, LoadsPlainAndEncryptedFilesAsThePassPhraseAllows) {
  TForm1 branded;
  Brand(branded);
  SaveBrandingForm(branded, File("plain.brd"), std::nullopt);
  SaveBrandingForm(branded, File("encrypted.brd"), kPhrase);
  ASSERT_TRUE(Bytes("plain.brd").starts_with("TPF0"));
  // AES works in blocks of 16 bytes, so the encrypted size has to be a multiple of that.
  EXPECT_EQ(Bytes("encrypted.brd").size() % 16, 0u);
  EXPECT_EQ(Bytes("encrypted.brd").find("Acme"), std::string::npos);
  // The cut falls into the second value: 4 signature bytes and 19 + 15 bytes for edProductName
  // make 38, then come a length byte and one of the 13 letters of edCompanyName. The first value
  // is whole, yet no form may result.
  folder_.WriteFile("cut.brd", Bytes("plain.brd").substr(0, 40));

  // `loads` and `error` are separate because a plain file read with a phrase gives a form and sets
  // the flag as well.
  struct Case {
    const char* file;
    std::optional<AnsiString> phrase;
    bool loads;
    bool error;
    const char* report;
  } cases[] = {
      {"plain.brd", std::nullopt, true, false, ""},
      {"encrypted.brd", kPhrase, true, false, ""},
      {"plain.brd", kPhrase, true, true,
       "This branding is running in test mode only. Do not distribute!"},
      {"encrypted.brd", AnsiString("wrong phrase"), false, true,
       "Branding error. Please re-install the application."},
      {"encrypted.brd", std::nullopt, false, true,
       "Not a valid branding file, or encryption phrase not set."},
      {"cut.brd", std::nullopt, false, true, "Branding error. Please re-install the application."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with " + c.phrase.value_or("no phrase"));
    // LoadBrandingForm does not clear the flag, so without this one failing case would colour
    // those after it.
    BrandingError = false;
    std::string report;
    const std::unique_ptr<TForm1> form = LoadBrandingForm(File(c.file), false, c.phrase, &report);
    EXPECT_EQ(form != nullptr, c.loads);
    EXPECT_EQ(BrandingError.load(), c.error);
    EXPECT_EQ(report, c.report);
    if (form) ExpectBranded(*form);
  }
}

TEST_F(BrandingTest, TheAdditionalMailTextIsEmptyWhileItHoldsTheComponentsName) {
  TForm1 form;
  EXPECT_EQ(form.MoreEmailText(), "");
  // Joined, these lines are a blank and a line break, which counts as no text.
  form.memMoreEmailText.Lines = {u" ", u""};
  EXPECT_EQ(form.MoreEmailText(), "");
  form.memMoreEmailText.Lines = {u"Support: help@acme.test"};
  EXPECT_EQ(form.MoreEmailText(), "Support: help@acme.test");
}

class BrandingEditorTest : public BrandingTest {
 protected:
  int Edit(const std::vector<std::string>& arguments, const std::string& input = "") {
    std::istringstream in(input);
    // Emptied before each run, so that a check sees only the output of the latest one.
    output_.str("");
    errors_.str("");
    return RunBrandingEditor(arguments, in, output_, errors_);
  }

  std::ostringstream output_, errors_;
};

TEST_F(BrandingEditorTest, SetsValuesAndSavesPlainOrWithThePhraseFromInputOrAFile) {
  const std::string file = folder_.Host("acme.brd");
  folder_.WriteFile("logo.bmp", std::string("BM\0\x01\xff", 5));
  // Only the first line may count as the phrase; the later run with this file fails if the second
  // is taken in.
  folder_.WriteFile("phrase.txt", std::string(kPhrase) + "\nsecond line is no part\n");
  // The "-" has the phrase read from standard input. Repeating a memo's name is expected to add a
  // line, and "@" to take a picture from a file.
  ASSERT_EQ(Edit({"ENCRYPT", "-", file, "edProductName=Acme Sync Ünï", "cbSSH=0",
                  "cbSpecifyServer=1", "memDestNames=Acme Cloud",
                  "memDestNames=Local or LAN Volume", "memMoreEmailText=Call us: 555-0100",
                  "memMoreEmailText=Acme", "im66x66Logo=@" + folder_.Host("logo.bmp")},
                 std::string(kPhrase) + "\n"),
            0)
      << errors_.str();
  EXPECT_FALSE(Bytes("acme.brd").starts_with("TPF0"));
  const auto loaded = LoadBrandingForm(File("acme.brd"), false, kPhrase);
  ASSERT_NE(loaded, nullptr);
  ExpectBranded(*loaded);

  // Without assignments the values are expected to be listed: a memo as one line of output per
  // line, a picture by its size.
  ASSERT_EQ(Edit({"ENCRYPT", folder_.Host("phrase.txt"), file}), 0) << errors_.str();
  EXPECT_NE(output_.str().find("edProductName=Acme Sync Ünï\n"), std::string::npos);
  EXPECT_NE(output_.str().find("memDestNames=Acme Cloud\nmemDestNames=Local or LAN Volume\n"),
            std::string::npos);
  EXPECT_NE(output_.str().find("im66x66Logo=<5 bytes>\n"), std::string::npos);

  // Expects 1 for a file that cannot be loaded, as against 2 for wrong arguments in the next test.
  EXPECT_EQ(Edit({file}), 1);
  EXPECT_NE(errors_.str().find("Not a valid branding file, or encryption phrase not set."),
            std::string::npos);

  // Without ENCRYPT a file starts from the defaults and is written plain.
  ASSERT_EQ(Edit({folder_.Host("new.brd"), "edProductName=Plain"}), 0) << errors_.str();
  EXPECT_TRUE(Bytes("new.brd").starts_with("TPF0"));
}

TEST_F(BrandingEditorTest, RefusesWrongArgumentsAndNeverTakesThePhraseFromTheCommandLine) {
  const std::string file = folder_.Host("acme.brd");
  // The first case puts the phrase itself where its file's name belongs. No such file exists, so
  // the run must be refused; the second leaves standard input empty.
  struct Case {
    std::vector<std::string> arguments;
    const char* problem;
  } cases[] = {
      {{"ENCRYPT", kPhrase, file, "edFax=1"}, "no pass phrase in the file"},
      {{"ENCRYPT", "-", file, "edFax=1"}, "no pass phrase on standard input"},
      {{file, "edNoSuchThing=1"}, "no value named \"edNoSuchThing\""},
      {{file, "cbFTP=yes"}, "cbFTP is a check box"},
      {{file, "im66x66Logo=logo.bmp"}, "give it as @FILE"},
      {{file, "=1"}, "is not of the form NAME=VALUE"},
      {{"ENCRYPT"}, "ENCRYPT needs the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    EXPECT_EQ(Edit(c.arguments), 2);
    EXPECT_NE(errors_.str().find(c.problem), std::string::npos) << errors_.str();
    // A refused run must not leave a file behind.
    EXPECT_FALSE(folder_.Exists("acme.brd"));
  }
}

}  // namespace
}  // namespace windows
