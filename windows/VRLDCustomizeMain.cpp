// The branding form, its stream and the branding file.
#include "windows/VRLDCustomizeMain.h"

#include <ostream>

#include "base/AnsiRegistry.h"
#include "base/FileEncryption.h"
#include "base/ProductTexts.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/CommandLine.h"
#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileOperations.h"
#include "platform/win/HostPath.h"
#include "platform/win/Registry.h"
#include "platform/win/StackText.h"
#include "platform/win/Text.h"
#include "ui/UserIO.h"

namespace windows {

namespace win = platform::win;
using platform::forms::TCheckBox;
using platform::forms::TEdit;
using platform::forms::TMemo;

// LoadBrandingForm sets this flag but does not clear it; LoadServiceBranding and
// ForgetServiceBranding do. Code that calls LoadBrandingForm directly has to clear it first to
// learn the outcome of its own load.
std::atomic<bool> BrandingError{false};

namespace {

// Tells a plain file from an encrypted one, and also whether decryption gave back a real stream.
constexpr std::string_view kStreamSignature = "TPF0";
// Saving and loading derive the cipher key with the same method; if they differed, saved files
// could not be opened again.
constexpr int kAesMethod = 2;
constexpr const char* kServiceBrandingFile = "PendrelSync.brd";
constexpr const char* kPassPhraseVariable = "PENDRELSYNC_BRANDING_PHRASE";
constexpr const char* kPassPhraseKey = "Software\\Vorelda";
constexpr const char* kPassPhraseValue = "BrandingPassPhrase";

constexpr const char* kTestModeWarning =
    "This branding is running in test mode only. Do not distribute!";
constexpr const char* kNoPassPhrase = "Not a valid branding file, or encryption phrase not set.";
constexpr const char* kDamaged = "Branding error. Please re-install the application.";

// How a value's bytes are to be read; stored with each value.
enum class ValueKind : char { Text = 'T', Check = 'C', Lines = 'L', Picture = 'P' };

// Owns the form that LoadServiceBranding and AppliedBranding hand out as a bare pointer. Such a
// pointer dies with the next load that replaces the form and with ForgetServiceBranding.
std::unique_ptr<TForm1> gServiceBranding;

WideString Wide(const char* text) {
  return win::Utf8ToWide(text);
}

void SetText(TEdit& edit, const char* text) {
  edit.SetText(Wide(text));
}

// The separator stands between lines, not after the last, so {"a", ""} becomes "a\r\n" and keeps
// its empty last line. No lines and one empty line both give an empty text, which SplitLines reads
// back as no lines.
std::string JoinLines(const std::vector<WideString>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += win::WideToUtf8(lines[i]);
  }
  return joined;
}

std::vector<WideString> SplitLines(std::string_view text) {
  std::vector<WideString> lines;
  if (text.empty()) return lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find("\r\n", start);
    // On the last line `end` is npos, and the huge count that results makes substr take all that
    // remains. For "a\r\n" the loop yields "a", goes on at 3, the end of the text, and yields ""
    // as the second line.
    lines.push_back(win::Utf8ToWide(text.substr(start, end - start)));
    if (end == std::string_view::npos) return lines;
    start = end + 2;
  }
}

// Writes four bytes, lowest first: 300 becomes 2C 01 00 00. The length therefore has to fit in 32
// bits. ValueReader::Next reads the same order.
void AppendLength(std::string& stream, std::size_t length) {
  for (int shift = 0; shift < 32; shift += 8) stream.push_back(char(length >> shift));
}

struct StoredValue {
  std::string name;
  ValueKind kind;
  std::string bytes;
};

// Reads the values that follow the signature; raises when one is cut short.
class ValueReader {
 public:
  explicit ValueReader(std::string_view values) : rest_(values) {}

  bool AtEnd() const { return rest_.empty(); }
  // One value is a length byte, the name, the kind letter, four length bytes and the value's
  // bytes. A checked cbFTP takes 1 + 5 + 1 + 4 + 1 = 12 bytes. Name and bytes are copied, so the
  // result may outlive the stream.
  StoredValue Next() {
    StoredValue value;
    // The cast to an unsigned byte keeps a name length of 128 or more from turning negative and
    // then into an enormous count.
    value.name = Take(std::uint8_t(Take(1)[0]));
    // The letter is not checked here; one that is no ValueKind matches no branch of TakeValue, so
    // that value has no effect.
    value.kind = ValueKind(Take(1)[0]);
    std::uint32_t length = 0;
    const std::string_view lengthBytes = Take(4);
    // Goes from the highest byte down: 2C 01 00 00 gives 0, 0, 1 and then 1 * 256 + 44 = 300.
    for (int i = 3; i >= 0; --i) length = length << 8 | std::uint8_t(lengthBytes[std::size_t(i)]);
    value.bytes = Take(length);
    return value;
  }

 private:
  std::string_view Take(std::size_t count) {
    // Compared before anything is cut off, so a wrong length field raises instead of reading past
    // the end. A count of zero is valid even at the end and gives an empty view.
    if (count > rest_.size()) throw EBrandingDamaged("the branding stream is cut short");
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }

  // A view into the caller's stream, which has to outlive the reader.
  std::string_view rest_;
};

// The component's type alone decides the kind and the byte form. The last branch takes whatever is
// no edit, check box or memo, so a new type in the variant needs its own branch here and in
// TakeValue unless it has `Bytes` too.
std::string ValueBytes(const TBrandingValue& value, ValueKind& kind) {
  return std::visit(
      [&kind](auto* component) -> std::string {
        using Component = std::remove_pointer_t<decltype(component)>;
        if constexpr (std::is_same_v<Component, TEdit>) {
          kind = ValueKind::Text;
          return win::WideToUtf8(component->Text());
        } else if constexpr (std::is_same_v<Component, TCheckBox>) {
          kind = ValueKind::Check;
          return component->Checked() ? "1" : "0";
        } else if constexpr (std::is_same_v<Component, TMemo>) {
          kind = ValueKind::Lines;
          return JoinLines(component->Lines);
        } else {
          kind = ValueKind::Picture;
          return component->Bytes;
        }
      },
      value.Component);
}

// A stored value of another kind than the form's component is left out.
void TakeValue(const TBrandingValue& value, const StoredValue& stored) {
  std::visit(
      [&stored](auto* component) {
        using Component = std::remove_pointer_t<decltype(component)>;
        if constexpr (std::is_same_v<Component, TEdit>) {
          if (stored.kind == ValueKind::Text) component->SetText(win::Utf8ToWide(stored.bytes));
        } else if constexpr (std::is_same_v<Component, TCheckBox>) {
          // Any stored text other than "1" clears the box.
          if (stored.kind == ValueKind::Check) component->SetChecked(stored.bytes == "1");
        } else if constexpr (std::is_same_v<Component, TMemo>) {
          if (stored.kind == ValueKind::Lines) component->Lines = SplitLines(stored.bytes);
        } else {
          if (stored.kind == ValueKind::Picture) component->Bytes = stored.bytes;
        }
      },
      value.Component);
}

void Report(const char* text, std::string* lastReport) {
  ui::ESCWarning(text, false);
  if (lastReport) *lastReport = text;
}

// Raises EBrandingError when the Windows path has no counterpart on the host, so a caller gets
// either a usable path or the exception.
std::string HostPathOf(const WideString& file) {
  const auto host = win::ToHostPath(file);
  if (!host)
    throw EBrandingError(win::Utf8ToWide("no such place: " + win::DisplayFormOfPath(file)));
  return host->path;
}

std::string Decrypted(const std::string& bytes, const AnsiString& passPhrase) {
  base::TMemoryStream source(bytes);
  base::TMemoryStream target;
  base::EncryptStreamAES(source, target, base::CipherKeyFromPassPhrase(kAesMethod, passPhrase),
                         false);
  return target.Bytes();
}

// The stream in the file, decrypted when it is not plain; none with the report shown.
std::optional<std::string> BrandingStream(const std::string& file,
                                          const std::optional<AnsiString>& passPhrase,
                                          std::string* lastReport) {
  // A file that cannot be read raises, whereas unsuitable contents are reported and flagged.
  // Callers of LoadBrandingForm have to expect both.
  const std::optional<std::string> bytes = win::ReadWholeFile(file);
  if (!bytes) {
    throw EBrandingError(win::Utf8ToWide("the branding file " + file + " cannot be read: " +
                                         win::SystemErrorText(win::GetLastError())));
  }
  // Looked at before the pass phrase, because a plain file loads either way. With a phrase set, an
  // encrypted file was expected, so the bytes are still returned but flagged, and
  // LoadServiceBranding then drops the form.
  if (bytes->starts_with(kStreamSignature)) {
    if (passPhrase) {
      Report(kTestModeWarning, lastReport);
      BrandingError = true;
    }
    return bytes;
  }
  // Without a phrase, an encrypted file and a file of some quite different sort look alike, hence
  // a report that names both possibilities.
  if (!passPhrase) {
    Report(kNoPassPhrase, lastReport);
    BrandingError = true;
    return std::nullopt;
  }
  try {
    return Decrypted(*bytes, *passPhrase);
  } catch (const base::ECipherException&) {
    // The empty string lacks the signature, so LoadBrandingForm reports it as damaged. A wrong
    // phrase that happens to decrypt without an exception is caught by that same signature check.
    return std::string();  // a wrong phrase: the last block's length byte is out of range
  }
}

// The file holds the bytes or, after a failure, what it held before: they go to a new file
// that takes its place when whole.
void WriteReplacing(const WideString& file, const std::string& bytes) {
  // Lies beside the target, so that it can take the target's place; a leftover from an earlier
  // attempt is overwritten.
  const WideString written = file + u".new";
  win::FileHandle handle = win::CreateFileW(written, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, 0);
  win::DWORD done = 0;
  // The chain stops at the first step that fails. Flushing belongs to it, so that the contents are
  // on disk before the new file replaces the old one.
  bool whole = handle.IsValid() &&
               win::WriteFile(handle, bytes.data(), win::DWORD(bytes.size()), done) &&
               win::FlushFileBuffers(handle);
  // CloseHandle stands first in the condition so that it also runs after a failed write. The
  // handle has to be closed before the file is moved or deleted below.
  if (handle.IsValid()) whole = win::CloseHandle(handle) && whole;
  whole = whole && win::ReplaceWithOwnFile(written, file);
  if (whole) return;
  // Fetched before DeleteFileW, which may overwrite the last error.
  const std::string reason = win::SystemErrorText(win::GetLastError());
  win::DeleteFileW(written);
  throw EBrandingError(win::Utf8ToWide("the branding file " + win::DisplayFormOfPath(file) +
                                       " could not be written: " + reason));
}

// The running program as it was started; a runner process, which the scheduler starts
// through "/proc/self/exe", names the program file itself.
WideString ProgramFile() {
  const WideString started = win::ParamStr(0);
  // Taken literally, this path would make "/proc/self" the folder searched for the branding file.
  if (started == u"/proc/self/exe") return win::WindowsPathOf(win::ExecutablePath());
  return win::WindowsFormOf(started);
}

// A missing key, a missing value and a value that cannot be read as a string all give an empty
// phrase, which ServiceBrandingPassPhrase treats as not set.
AnsiString ReadPassPhraseSetting() {
  base::TAnsiRegistry registry;
  registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // Set before the key is opened: ordinary users can usually read the machine-wide hive but not
  // write to it.
  registry.Access = win::KEY_READ;
  if (!registry.OpenKey(kPassPhraseKey, false) || !registry.ValueExists(kPassPhraseValue))
    return {};
  try {
    return registry.ReadString(kPassPhraseValue);
  } catch (const base::ERegistryException&) {
    return {};
  }
}

}  // namespace

// These defaults also serve loading: LoadBrandingForm fills a fresh form, so a value that the file
// lacks keeps what is set here.
TForm1::TForm1() : TForm(u"Form1") {
  SetCaption(u"VRLD Customizer");
  SetText(edProductName, "Vorelda");
  SetText(edNewsletter, "Newsletter:");
  SetText(edComment2, "Feel free to contact us about your questions or ideas.");
  SetText(edServerPrefix, "ftp://");
  SetText(edServerPort, "21");
  SetText(edCredentialsPrompt, "Please enter the account information for your backup server:");
  SetText(edVersion, "  ");
  for (TCheckBox* on : {&cbFTP, &cbSSH, &cbWebDAV, &cbS3, &cbHTTP, &cbShowCheckForUpdate,
                        &cbHideFTPDialog, &cbWizHideCopyingDirection, &cbWizHideOpMode,
                        &cbWizHideDetectMoved, &cbShowVersioningInWizard}) {
    on->SetChecked(true);
  }
  // These three memos start with two lines each, some of them empty at the end; JoinLines and
  // SplitLines preserve such a line, so the line counts survive saving.
  memDestNames.Lines = {u"Online Storage (example)", u"Local or LAN Volume"};
  memDestURLs.Lines = {u"ftp://backup.example.com/", u""};
  memDefaultFolders.Lines = {u"%COMPUTERNAME%", u""};
  // A placeholder that MoreEmailText treats as no text.
  memMoreEmailText.Lines = {u"memMoreEmailText"};
}

// This table drives both writing and reading, so a component that is not in it is neither saved
// nor loaded. Reading matches by name: entries may change places, but a renamed one no longer
// finds its value in existing files. The pointers are valid as long as the form.
std::vector<TBrandingValue> TForm1::Values() {
  return {{"edProductName", &edProductName},
          {"edCompanyName", &edCompanyName},
          {"edWebsite", &edWebsite},
          {"edSupportEmail", &edSupportEmail},
          {"edPhone", &edPhone},
          {"edFax", &edFax},
          {"edNewsletter", &edNewsletter},
          {"edNewsletterDisplay", &edNewsletterDisplay},
          {"edNewsletterURL", &edNewsletterURL},
          {"edComment1", &edComment1},
          {"edComment2", &edComment2},
          {"edOrderingURL", &edOrderingURL},
          {"cbHideOrdering", &cbHideOrdering},
          {"im66x66Logo", &im66x66Logo},
          {"tbIcon", &tbIcon},
          {"btToolbarIcon", &btToolbarIcon},
          {"cbShowOptionalToolbarIcon", &cbShowOptionalToolbarIcon},
          {"cbFTP", &cbFTP},
          {"cbSSH", &cbSSH},
          {"cbWebDAV", &cbWebDAV},
          {"cbS3", &cbS3},
          {"cbHTTP", &cbHTTP},
          {"cbSpecifyServer", &cbSpecifyServer},
          {"edServerURL", &edServerURL},
          {"edServerPrefix", &edServerPrefix},
          {"edServerPort", &edServerPort},
          {"cbOnlyOneFTPUsername", &cbOnlyOneFTPUsername},
          {"cbNeedSubdomain", &cbNeedSubdomain},
          {"edCredentialsPrompt", &edCredentialsPrompt},
          {"cbAllUseZipAndEncryption", &cbAllUseZipAndEncryption},
          {"cbOnlyOneEncryptionPhrase", &cbOnlyOneEncryptionPhrase},
          {"cbOfferEncryptionInWizardMode", &cbOfferEncryptionInWizardMode},
          {"cbAlwaysUseWizard", &cbAlwaysUseWizard},
          {"cbShowCheckForUpdate", &cbShowCheckForUpdate},
          {"edCheckForUpdateURL", &edCheckForUpdateURL},
          {"memDestNames", &memDestNames},
          {"memDestURLs", &memDestURLs},
          {"memDefaultFolders", &memDefaultFolders},
          {"cbHideFTPDialog", &cbHideFTPDialog},
          {"cbWizHideCopyingDirection", &cbWizHideCopyingDirection},
          {"cbWizHideOpMode", &cbWizHideOpMode},
          {"cbWizHideDetectMoved", &cbWizHideDetectMoved},
          {"cbShowVersioningInWizard", &cbShowVersioningInWizard},
          {"cbHideExactMirrorMay", &cbHideExactMirrorMay},
          {"cbAdvancedModeOnly", &cbAdvancedModeOnly},
          {"memMoreEmailText", &memMoreEmailText},
          {"edVersion", &edVersion},
          {"memTextChanges", &memTextChanges}};
}

std::string TForm1::WriteComponentStream() {
  std::string stream(kStreamSignature);
  for (const TBrandingValue& value : Values()) {
    ValueKind kind = ValueKind::Text;
    // Also sets `kind`, so it has to run before the kind letter is written below.
    const std::string bytes = ValueBytes(value, kind);
    const std::string_view name = value.Name;
    // The name's length gets a single byte, so a name may have at most 255 characters.
    stream.push_back(char(name.size()));
    stream += name;
    stream.push_back(char(kind));
    AppendLength(stream, bytes.size());
    stream += bytes;
  }
  return stream;
}

void TForm1::ReadComponentStream(std::string_view stream) {
  if (!stream.starts_with(kStreamSignature)) throw EBrandingDamaged("not a branding stream");
  // The whole stream is parsed before the first component changes; a cut discovered in the last
  // value thus leaves the form as it was. A stream of the signature alone is valid and changes
  // nothing.
  std::vector<StoredValue> stored;
  for (ValueReader reader(stream.substr(kStreamSignature.size())); !reader.AtEnd();)
    stored.push_back(reader.Next());
  const std::vector<TBrandingValue> values = Values();
  // Names the form does not know are passed over. If a name occurs twice in the stream, the later
  // value wins.
  for (const StoredValue& one : stored) {
    for (const TBrandingValue& value : values) {
      if (one.name == value.Name) TakeValue(value, one);
    }
  }
}

std::string TForm1::MoreEmailText() const {
  const std::string text = JoinLines(memMoreEmailText.Lines);
  // The search also covers an empty text. A text with content is returned as it is, with its outer
  // blanks.
  if (text == "memMoreEmailText" || text.find_first_not_of(" \r\n\t") == std::string::npos)
    return {};
  return text;
}

std::unique_ptr<TForm1> LoadBrandingForm(const WideString& file, bool makeVisible,
                                         const std::optional<AnsiString>& passPhrase,
                                         std::string* lastReport) {
  const std::optional<std::string> stream =
      BrandingStream(HostPathOf(file), passPhrase, lastReport);
  if (!stream) return nullptr;
  // For a plain file this holds already; it is the decrypted bytes that are tested here.
  if (!stream->starts_with(kStreamSignature)) {
    Report(kDamaged, lastReport);
    BrandingError = true;
    return nullptr;
  }
  auto form = std::make_unique<TForm1>();
  try {
    form->ReadComponentStream(*stream);
  } catch (const EBrandingDamaged&) {
    Report(kDamaged, lastReport);
    BrandingError = true;
    return nullptr;
  }
  // Shown only after the values are in, so a damaged file does not bring up a half-filled form.
  if (makeVisible) form->Show();
  return form;
}

void SaveBrandingForm(TForm1& form, const WideString& file,
                      const std::optional<AnsiString>& passPhrase) {
  std::string bytes = form.WriteComponentStream();
  // The signature is encrypted along with the values, so the file no longer begins with it; that
  // is how BrandingStream recognises it.
  if (passPhrase) {
    base::TMemoryStream source(bytes);
    base::TMemoryStream target;
    base::EncryptStreamAES(source, target, base::CipherKeyFromPassPhrase(kAesMethod, *passPhrase),
                           true);
    bytes = target.Bytes();
  }
  WriteReplacing(file, bytes);
}

std::optional<AnsiString> ServiceBrandingPassPhrase() {
  const WideString fromEnvironment = win::GetEnvironmentVariable(Wide(kPassPhraseVariable));
  // An empty variable counts as not set, and the registry is asked next.
  if (!fromEnvironment.empty()) return win::WideToUtf8(fromEnvironment);
  const AnsiString fromSetting = ReadPassPhraseSetting();
  if (!fromSetting.empty()) return fromSetting;
  return std::nullopt;
}

TForm1* LoadServiceBranding(std::string* report) {
  const WideString file = base::WideExtractFilePath(ProgramFile()) + Wide(kServiceBrandingFile);
  // A missing file is no error: flag, report and a form kept from an earlier load stay untouched.
  if (!base::WideFileExists(file)) return nullptr;
  // Cleared so that the test after loading judges this load alone.
  BrandingError = false;
  try {
    gServiceBranding = LoadBrandingForm(file, true, ServiceBrandingPassPhrase(), report);
  } catch (const std::exception& error) {  // no branding failure may stop the program
    if (report) *report = error.what();
    // When loading throws, the assignment did not happen and an earlier form would still be kept.
    gServiceBranding.reset();
  }
  // Drops the form of a plain file loaded while a pass phrase is set: it loads, but flagged.
  if (BrandingError) gServiceBranding.reset();
  return gServiceBranding.get();
}

TProgramBranding::TProgramBranding(std::ostream& errors, std::string_view program) {
  std::string report;
  LoadServiceBranding(&report);
  // Empty both when there is no file and when it loaded without complaint, so neither case prints
  // anything.
  if (!report.empty()) {
    errors << program << ": branding file \"" << kServiceBrandingFile << "\": " << report
           << " The program runs unbranded.\n";
  }
}

// ForgetServiceBranding does not take the name back. The form comes by reference, so a null result
// of AppliedBranding has to be ruled out first.
void ApplyBrandedProductName(const TForm1& branding) {
  base::SetProductName(win::WideToAnsi(branding.edProductName.Text()));
}

TForm1* AppliedBranding() {
  return gServiceBranding.get();
}

void ForgetServiceBranding() {
  gServiceBranding.reset();
  BrandingError = false;
}

}  // namespace windows
