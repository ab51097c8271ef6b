// The branding form: the values with which a reseller re-brands the product (names,
// addresses, pictures, protocols offered, a fixed server, wizard and e-mail options). The
// same form is the editor's data and the carrier from which the program reads a branding
// file (".brd"): plain, beginning with "TPF0", or encrypted with AES-256.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/forms/Controls.h"
#include "platform/forms/Forms.h"
#include "platform/win/Exception.h"

namespace windows {

using platform::win::AnsiString;
using platform::win::WideString;

// A branding file that cannot be found, read or written.
class EBrandingError : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// A branding stream that is not whole.
class EBrandingDamaged : public EBrandingError {
 public:
  using EBrandingError::EBrandingError;
};

// A picture or icon as its file's bytes.
struct TBrandingPicture {
  std::string Bytes;
};

// One stored value of the form: its component name and the component.
struct TBrandingValue {
  const char* Name;
  std::variant<platform::forms::TEdit*, platform::forms::TCheckBox*, platform::forms::TMemo*,
               TBrandingPicture*>
      Component;
};

class TForm1 : public platform::forms::TForm {
 public:
  TForm1();

  platform::forms::TEdit edProductName{this}, edCompanyName{this}, edWebsite{this},
      edSupportEmail{this}, edPhone{this}, edFax{this}, edNewsletter{this},
      edNewsletterDisplay{this}, edNewsletterURL{this}, edComment1{this}, edComment2{this},
      edOrderingURL{this}, edServerURL{this}, edServerPrefix{this}, edServerPort{this},
      edCredentialsPrompt{this}, edCheckForUpdateURL{this}, edVersion{this};
  platform::forms::TCheckBox cbHideOrdering{this}, cbShowOptionalToolbarIcon{this}, cbFTP{this},
      cbSSH{this}, cbWebDAV{this}, cbS3{this}, cbHTTP{this}, cbSpecifyServer{this},
      cbOnlyOneFTPUsername{this}, cbNeedSubdomain{this}, cbAllUseZipAndEncryption{this},
      cbOnlyOneEncryptionPhrase{this}, cbOfferEncryptionInWizardMode{this}, cbAlwaysUseWizard{this},
      cbShowCheckForUpdate{this}, cbHideFTPDialog{this}, cbWizHideCopyingDirection{this},
      cbWizHideOpMode{this}, cbWizHideDetectMoved{this}, cbShowVersioningInWizard{this},
      cbHideExactMirrorMay{this}, cbAdvancedModeOnly{this};
  platform::forms::TMemo memDestNames{this}, memDestURLs{this}, memDefaultFolders{this},
      memMoreEmailText{this}, memTextChanges{this};
  // The 66 x 66 logo, the program icon (the form's and the toolbar preview's) and the
  // optional toolbar icon.
  TBrandingPicture im66x66Logo, tbIcon, btToolbarIcon;

  // Every stored value, in stored order.
  std::vector<TBrandingValue> Values();

  // The form's stream: "TPF0", then each value as its name, its kind and its bytes.
  std::string WriteComponentStream();
  // Takes the values of a stream; values it does not hold keep theirs. Raises
  // EBrandingDamaged, changing nothing, when the stream is not whole.
  void ReadComponentStream(std::string_view stream);

  // The additional e-mail text; empty when it is blank or still the component's name.
  std::string MoreEmailText() const;
};

// Set when a branding could not be loaded or is not to be applied.
extern std::atomic<bool> BrandingError;

// The branding file's form, or none with one of the three reports shown (ESCWarning) and
// BrandingError set. A plain file read with a pass phrase loads, but with the test-mode
// warning and BrandingError set. `lastReport` receives the report shown, if any.
std::unique_ptr<TForm1> LoadBrandingForm(const WideString& file, bool makeVisible,
                                         const std::optional<AnsiString>& passPhrase,
                                         std::string* lastReport = nullptr);

// Writes the form into the file, replacing it: plain, or encrypted with the pass phrase.
void SaveBrandingForm(TForm1& form, const WideString& file,
                      const std::optional<AnsiString>& passPhrase);

// The pass phrase of the program's branding file: the environment variable
// "PENDRELSYNC_BRANDING_PHRASE", else the machine-wide registry value "BrandingPassPhrase"
// of "Software\Vorelda"; none when neither is set.
std::optional<AnsiString> ServiceBrandingPassPhrase();

// The program's branding: "PendrelSync.brd" in the program's folder, loaded when present.
// The form when one was loaded without error, else none; a report says why a file that is
// there is not applied. The form is kept until ForgetServiceBranding.
TForm1* LoadServiceBranding(std::string* report = nullptr);
// The branding the program loaded and applies, or none.
TForm1* AppliedBranding();
void ForgetServiceBranding();
// The branding's product name becomes the program's.
void ApplyBrandedProductName(const TForm1& branding);

// The program's branding for the scope of a program's run. A file that is there but not
// applied is named on `errors` with the reason, since nobody sees the warning it shows.
class TProgramBranding {
 public:
  TProgramBranding(std::ostream& errors, std::string_view program);
  ~TProgramBranding() { ForgetServiceBranding(); }
  TProgramBranding(const TProgramBranding&) = delete;
  TProgramBranding& operator=(const TProgramBranding&) = delete;
};

}  // namespace windows
