// The INI engine behind the profile functions.
#include "platform/win/PrivateProfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win/AnsiCase.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/Errors.h"

namespace platform::win {
namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string_view TrimEnd(std::string_view text) {
  const auto last = text.find_last_not_of(" \t");
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// The name of a section header line "[name]".
std::optional<std::string_view> HeaderName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto close = line.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

// The key and value of an entry line "key=value"; none for other lines.
std::optional<Entry> EntryOf(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || HeaderName(trimmed)) return std::nullopt;
  const auto equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Entry{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
}

// The length of the line end at `at`: CR LF, a lone CR or LF, or none at the end of the text.
std::size_t LineEndLength(std::string_view text, std::size_t at) {
  if (at == text.size()) return 0;
  return text.substr(at, 2) == "\r\n" ? 2 : 1;
}

// An INI file as lines, with the place of each section. Each line keeps the
// end it had; new lines take the first end of the file (CR LF in a new one).
class IniText {
 public:
  explicit IniText(const std::optional<std::string>& content) {
    if (!content) return;
    const auto text = IniFileText(*content);
    if (!text) {
      readable_ = false;
      return;
    }
    mark_ = content->substr(0, content->size() - text->size());
    std::size_t start = 0;
    while (start < text->size()) {
      const auto lineBreak = std::min(text->find_first_of("\r\n", start), text->size());
      const std::size_t endLength = LineEndLength(*text, lineBreak);
      lines_.push_back({std::string(text->substr(start, lineBreak - start)),
                        std::string(text->substr(lineBreak, endLength))});
      start = lineBreak + endLength;
    }
    const auto ended = std::find_if(lines_.begin(), lines_.end(),
                                    [](const Line& line) { return !line.end.empty(); });
    if (ended != lines_.end()) lineEnd_ = ended->end;
  }

  // False for text the engine does not read (UTF-16).
  bool Readable() const { return readable_; }

  std::string Text() const {
    std::string text = mark_;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const bool last = i + 1 == lines_.size();
      text += lines_[i].text;
      text += lines_[i].end.empty() && !last ? lineEnd_ : lines_[i].end;
    }
    return text;
  }

  // Empty names are left out: in a list they would read as its end.
  std::vector<std::string> SectionNames() const {
    std::vector<std::string> names;
    for (const auto& line : lines_) {
      if (const auto name = HeaderName(line.text); name && !name->empty()) {
        names.emplace_back(*name);
      }
    }
    return names;
  }

  // The line range [first, last) of the first section of that name, after its header.
  std::optional<std::pair<std::size_t, std::size_t>> Section(std::string_view name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const auto header = HeaderName(lines_[i].text);
      if (!header || !SameAnsiText(*header, name)) continue;
      std::size_t end = i + 1;
      while (end < lines_.size() && !HeaderName(lines_[end].text)) ++end;
      return std::make_pair(i + 1, end);
    }
    return std::nullopt;
  }

  std::vector<std::string> KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    if (const auto range = Section(section)) {
      for (std::size_t i = range->first; i < range->second; ++i) {
        const auto entry = EntryOf(lines_[i].text);
        if (entry && !entry->key.empty()) names.emplace_back(entry->key);
      }
    }
    return names;
  }

  // The line of the first entry of that key in the section.
  std::optional<std::size_t> KeyLine(std::string_view section, std::string_view key) const {
    const auto range = Section(section);
    if (!range) return std::nullopt;
    for (std::size_t i = range->first; i < range->second; ++i) {
      const auto entry = EntryOf(lines_[i].text);
      if (entry && SameAnsiText(entry->key, key)) return i;
    }
    return std::nullopt;
  }

  std::optional<std::string> Value(std::string_view section, std::string_view key) const {
    const auto line = KeyLine(section, key);
    if (!line) return std::nullopt;
    return std::string(EntryOf(lines_[*line].text)->value);
  }

  void Write(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + std::string(value);
    if (const auto existing = KeyLine(section, key)) {
      lines_[*existing].text = std::move(line);
    } else if (const auto range = Section(section)) {
      std::size_t place = range->second;
      while (place > range->first && Trim(lines_[place - 1].text).empty()) --place;
      Insert(place, std::move(line));
    } else {
      std::string header(1, '[');
      header.append(section).push_back(']');
      Insert(lines_.size(), std::move(header));
      Insert(lines_.size(), std::move(line));
    }
  }

  void DeleteKey(std::string_view section, std::string_view key) {
    if (const auto line = KeyLine(section, key)) {
      lines_.erase(lines_.begin() + std::ptrdiff_t(*line));
    }
  }

  void DeleteSection(std::string_view section) {
    if (const auto range = Section(section)) {
      lines_.erase(lines_.begin() + std::ptrdiff_t(range->first - 1),
                   lines_.begin() + std::ptrdiff_t(range->second));
    }
  }

  bool Empty() const { return lines_.empty(); }

 private:
  struct Line {
    std::string text;
    std::string end;  // CR LF, LF, CR, or nothing on an unended last line
  };

  void Insert(std::size_t place, std::string text) {
    lines_.insert(lines_.begin() + std::ptrdiff_t(place), Line{std::move(text), lineEnd_});
  }

  std::vector<Line> lines_;
  std::string mark_;  // a UTF-8 byte-order mark, kept for the rewrite
  std::string lineEnd_ = "\r\n";
  bool readable_ = true;
};

std::shared_ptr<const IniText> IniForReading(const std::string& fileName, DWORD& error) {
  static ReplacedFileCache<IniText> cache;
  return cache.Get(
      fileName,
      [](const std::optional<std::string>& content) {
        return std::make_shared<const IniText>(content);
      },
      &error);
}

DWORD CopyText(std::string_view text, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  const std::size_t count = std::min(text.size(), buffer.size() - 1);
  if (count > 0) std::memcpy(buffer.data(), text.data(), count);  // an empty view may have no data
  buffer[count] = '\0';
  return DWORD(count);
}

// Names, each ended by a zero, and one more zero; cut to size - 2 when they
// do not fit with a character to spare.
DWORD CopyNameList(const std::vector<std::string>& names, std::span<char> buffer) {
  if (buffer.size() < 2) return CopyText({}, buffer);
  std::size_t used = 0;
  for (const auto& name : names) {
    if (used + name.size() + 1 >= buffer.size() - 1) {  // an exact fit counts as cut
      const std::size_t room = buffer.size() - 2 - std::min(used, buffer.size() - 2);
      std::memcpy(buffer.data() + used, name.data(), std::min(room, name.size()));
      buffer[buffer.size() - 2] = '\0';
      buffer[buffer.size() - 1] = '\0';
      return DWORD(buffer.size() - 2);
    }
    std::memcpy(buffer.data() + used, name.data(), name.size());
    used += name.size();
    buffer[used++] = '\0';
  }
  buffer[used] = '\0';
  return DWORD(used);
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != text.npos;
}

bool IsSafeToWrite(const char* section, const char* key, const char* value) {
  if (HasLineBreak(section)) return false;
  if (key) {
    const std::string_view trimmed = Trim(key);
    if (HasLineBreak(key) || trimmed.find('=') != trimmed.npos) return false;
    if (!trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ';')) return false;
  }
  return !value || !HasLineBreak(value);
}

// Names that can never be a file: refused before anything is created for them.
DWORD RefusalOfFileName(const std::string& fileName) {
  struct stat info {};
  const bool folder = ::stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return fileName.empty() || folder ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

}  // namespace

std::optional<std::string_view> IniFileText(std::string_view content) {
  if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) return std::nullopt;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  return content;
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               std::span<char> buffer, const std::string& fileName) {
  const auto missing = [&](DWORD error) {
    SetLastError(error);
    return section && key ? CopyText(TrimEnd(defaultValue ? defaultValue : ""), buffer)
                          : CopyNameList({}, buffer);
  };
  DWORD error = 0;
  const auto ini = IniForReading(fileName, error);
  if (!ini) return missing(error);
  if (!ini->Readable()) return missing(ERROR_UNSUPPORTED_TYPE);
  SetLastError(ERROR_SUCCESS);
  if (!section) return CopyNameList(ini->SectionNames(), buffer);
  if (!key) return CopyNameList(ini->KeyNames(Trim(section)), buffer);
  if (const auto value = ini->Value(Trim(section), Trim(key))) return CopyText(*value, buffer);
  return missing(ERROR_FILE_NOT_FOUND);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const std::string& fileName) {
  if (!section) {
    SetLastError(key || value ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
    return !key && !value;
  }
  if (!IsSafeToWrite(section, key, value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (const DWORD refusal = RefusalOfFileName(fileName)) {
    SetLastError(refusal);
    return false;
  }
  DWORD code = RewriteLocked(fileName, [&](std::optional<std::string>& content) -> DWORD {
    IniText ini(content);
    if (!ini.Readable()) return ERROR_UNSUPPORTED_TYPE;
    if (!key) {
      ini.DeleteSection(Trim(section));
    } else if (!value) {
      ini.DeleteKey(Trim(section), Trim(key));
    } else {
      ini.Write(Trim(section), Trim(key), value);
    }
    if (content || !ini.Empty()) content = ini.Text();
    return ERROR_SUCCESS;
  });
  // The file itself is created when missing, so "not found" means its folder.
  if (code == ERROR_FILE_NOT_FOUND) code = ERROR_PATH_NOT_FOUND;
  SetLastError(code);
  return code == ERROR_SUCCESS;
}

}  // namespace platform::win
