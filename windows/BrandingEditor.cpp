// The command-line branding editor.
#include "windows/BrandingEditor.h"

#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "base/WideFiles.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "windows/VRLDCustomizeMain.h"

namespace windows {

namespace win = platform::win;

// The extern declaration in the header gives this constant external linkage; a namespace-level
// const would otherwise be visible in this file alone.
const char* const kBrandingEditorUsage =
    "usage: pendrelsync-branding [ENCRYPT PHRASEFILE] FILE [NAME=VALUE]...\n"
    "Shows the values of the branding file FILE or, given NAME=VALUE, sets them and saves\n"
    "the file; a FILE that does not exist starts from the default values. A check box value\n"
    "is 0 or 1; a line list takes one line per NAME=VALUE, in order; a picture or icon is\n"
    "NAME=@PICTUREFILE. The program reads \"PendrelSync.brd\" from its own folder.\n"
    "With ENCRYPT the file is read and written encrypted with the pass phrase in the first\n"
    "line of PHRASEFILE, or of standard input when PHRASEFILE is \"-\"; without it the file\n"
    "is written plain.\n";

namespace {

// Matched exactly and only as the first argument, so a branding file that itself has this name
// must be given with a path, such as ./ENCRYPT.
constexpr std::string_view kEncrypt = "ENCRYPT";

// phraseFile is set only when ENCRYPT was given. The changes stay in the order typed, repeated
// names included, because the lines of a list are appended in that order.
struct EditorCall {
  std::optional<std::string> phraseFile;
  std::string file;
  std::vector<std::pair<std::string, std::string>> changes;
};

// The arguments as a call; none with the reason in `problem`.
std::optional<EditorCall> ReadCall(const std::vector<std::string>& arguments,
                                   std::string& problem) {
  EditorCall call;
  std::size_t next = 0;
  if (!arguments.empty() && arguments[0] == kEncrypt) {
    if (arguments.size() < 2) {
      problem = "ENCRYPT needs the file that holds the pass phrase, or \"-\"";
      return std::nullopt;
    }
    call.phraseFile = arguments[1];
    next = 2;
  }
  // Catches both an empty command line and ENCRYPT with a phrase file but nothing after it.
  if (next >= arguments.size()) {
    problem = "no branding file named";
    return std::nullopt;
  }
  call.file = arguments[next++];
  for (; next < arguments.size(); ++next) {
    const std::string& change = arguments[next];
    const auto equals = change.find('=');
    // Only the first '=' divides, so Title=a=b sets Title to "a=b". An empty value is accepted
    // here, an empty name is not.
    if (equals == std::string::npos || equals == 0) {
      problem = "\"" + change + "\" is not of the form NAME=VALUE";
      return std::nullopt;
    }
    call.changes.emplace_back(change.substr(0, equals), change.substr(equals + 1));
  }
  return call;
}

// Gives none when there is nothing to read, but an empty string for an empty first line.
std::optional<std::string> FirstLine(std::istream& stream) {
  std::string line;
  if (!std::getline(stream, line)) return std::nullopt;
  // Lines from a file with Windows line ends keep their '\r' after getline; left in, it would
  // become part of the pass phrase.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> PassPhrase(const std::string& phraseFile, std::istream& input,
                                      std::string& problem) {
  std::optional<std::string> phrase;
  if (phraseFile == "-") {
    phrase = FirstLine(input);
  } else if (const auto content = win::ReadWholeFile(phraseFile)) {
    std::istringstream lines(*content);
    phrase = FirstLine(lines);
  }
  // An unreadable file, an empty one and an empty first line all end here, so an empty phrase
  // never counts as one.
  if (!phrase || phrase->empty()) {
    problem = phraseFile == "-" ? "no pass phrase on standard input"
                                : "no pass phrase in the file \"" + phraseFile + "\"";
    return std::nullopt;
  }
  return phrase;
}

// Sets one value; false with the reason in `problem`. Line lists collect in `started`.
bool Change(TForm1& form, const std::string& name, const std::string& value,
            std::set<std::string>& started, std::string& problem) {
  // The kind of component behind the name decides how the value is read. The components are
  // pointers, so setting them changes the form itself.
  for (const TBrandingValue& known : form.Values()) {
    if (name != known.Name) continue;
    if (auto* edit = std::get_if<platform::forms::TEdit*>(&known.Component)) {
      (*edit)->SetText(win::Utf8ToWide(value));
    } else if (auto* box = std::get_if<platform::forms::TCheckBox*>(&known.Component)) {
      // Nothing but these two spellings is accepted; "true" or an empty value is refused and the
      // box stays as it was.
      if (value != "0" && value != "1") {
        problem = name + " is a check box: its value is 0 or 1";
        return false;
      }
      (*box)->SetChecked(value == "1");
    } else if (auto* memo = std::get_if<platform::forms::TMemo*>(&known.Component)) {
      // insert succeeds only for the first line given for this name, so the old lines are cleared
      // once. NAME=a NAME=b leaves exactly a and b, whatever the list held before.
      if (started.insert(name).second) (*memo)->Lines.clear();
      (*memo)->Lines.push_back(win::Utf8ToWide(value));
    } else {
      auto* picture = std::get<TBrandingPicture*>(known.Component);
      // A value without '@' and a file that cannot be read both give no bytes, and so share one
      // message.
      const auto bytes = value.starts_with('@') ? win::ReadWholeFile(value.substr(1))
                                                : std::optional<std::string>();
      if (!bytes) {
        problem = name + " is a picture: give it as @FILE of a picture file that can be read";
        return false;
      }
      picture->Bytes = *bytes;
    }
    return true;
  }
  problem = "the branding has no value named \"" + name + "\"";
  return false;
}

// Prints in the same NAME=VALUE form that Change accepts, except for pictures, of which only the
// size is shown. A list prints one line per entry, so an empty list prints nothing.
void Show(TForm1& form, std::ostream& output) {
  for (const TBrandingValue& value : form.Values()) {
    if (auto* edit = std::get_if<platform::forms::TEdit*>(&value.Component)) {
      output << value.Name << '=' << win::WideToUtf8((*edit)->Text()) << '\n';
    } else if (auto* box = std::get_if<platform::forms::TCheckBox*>(&value.Component)) {
      output << value.Name << '=' << ((*box)->Checked() ? 1 : 0) << '\n';
    } else if (auto* memo = std::get_if<platform::forms::TMemo*>(&value.Component)) {
      for (const WideString& line : (*memo)->Lines)
        output << value.Name << '=' << win::WideToUtf8(line) << '\n';
    } else {
      output << value.Name << "=<" << std::get<TBrandingPicture*>(value.Component)->Bytes.size()
             << " bytes>\n";
    }
  }
}

// Goes by the first four bytes alone. A file that cannot be read counts as not plain.
bool IsPlain(const std::string& hostFile) {
  const auto bytes = win::ReadWholeFile(hostFile);
  return bytes && bytes->starts_with("TPF0");
}

}  // namespace

int RunBrandingEditor(const std::vector<std::string>& arguments, std::istream& input,
                      std::ostream& output, std::ostream& errors) {
  std::string problem;
  const std::optional<EditorCall> call = ReadCall(arguments, problem);
  std::optional<std::string> phrase;
  if (call && call->phraseFile) phrase = PassPhrase(*call->phraseFile, input, problem);
  // ReadCall and PassPhrase fill `problem` whenever they return none, so this one test covers
  // both, and `call` holds a value from here on.
  if (!problem.empty()) {
    errors << "pendrelsync-branding: " << problem << "\n" << kBrandingEditorUsage;
    return 2;
  }
  // The same file is needed in two spellings: the host's for IsPlain and the Windows one for
  // loading and saving. Messages use the name as it was typed.
  const std::string hostFile = std::filesystem::absolute(call->file).string();
  const WideString file = win::WindowsPathOf(hostFile);
  std::unique_ptr<TForm1> form;
  try {
    // A missing file is not an error. Without changes, its default values are shown and no file is
    // created.
    if (!base::WideFileExists(file)) {
      form = std::make_unique<TForm1>();
    } else {
      std::string report;
      // A plain file is read as it is, also when it is to be saved encrypted.
      form = LoadBrandingForm(file, false, IsPlain(hostFile) ? std::nullopt : phrase, &report);
      if (!form) {
        errors << "pendrelsync-branding: " << call->file << ": " << report << '\n';
        return 1;
      }
    }
    // Returns before saving, so ENCRYPT without any change leaves a plain file plain.
    if (call->changes.empty()) {
      Show(*form, output);
      return 0;
    }
    // Shared by all changes of this call, so that a list is cleared only at its first line.
    std::set<std::string> started;
    for (const auto& [name, value] : call->changes) {
      // The first bad change ends the run before anything is saved, so the file keeps its old
      // content even if earlier changes were accepted.
      if (!Change(*form, name, value, started, problem)) {
        errors << "pendrelsync-branding: " << problem << '\n';
        return 2;
      }
    }
    // The phrase alone decides the written form: a plain file, loaded above without it, is saved
    // encrypted when ENCRYPT was given.
    SaveBrandingForm(*form, file, phrase);
  } catch (const std::exception& error) {  // the tool's last stop: every failure is reported
    errors << "pendrelsync-branding: " << error.what() << '\n';
    return 1;
  }
  output << "Saved " << (phrase ? "encrypted" : "plain") << ": " << call->file << '\n';
  return 0;
}

}  // namespace windows
