// INI files: one abstract interface with a file-backed class (every call goes
// to the file) and a class held in memory that rewrites the file in one piece
// through a temporary file, keeping backups and the old file's security.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Streams.h"
#include "platform/win/Exception.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::TDateTime;
using platform::win::WideString;

class EKZIniFileException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// The abstract INI file. Names and values are byte strings of the system code page.
class TKZCustomINIFile {
 public:
  explicit TKZCustomINIFile(WideString fileName) : fileName_(std::move(fileName)) {}
  virtual ~TKZCustomINIFile() = default;
  TKZCustomINIFile(const TKZCustomINIFile&) = delete;
  TKZCustomINIFile& operator=(const TKZCustomINIFile&) = delete;

  const WideString& FileName() const { return fileName_; }

  virtual AnsiString ReadString(const AnsiString& section, const AnsiString& name,
                                const AnsiString& defaultValue) = 0;
  virtual void WriteString(const AnsiString& section, const AnsiString& name,
                           const AnsiString& value) = 0;
  // Decimal, or hexadecimal after "0x"; anything else gives the default.
  virtual int ReadInteger(const AnsiString& section, const AnsiString& name, int defaultValue);
  virtual void WriteInteger(const AnsiString& section, const AnsiString& name, int value);
  virtual bool ReadBool(const AnsiString& section, const AnsiString& name, bool defaultValue);
  virtual void WriteBool(const AnsiString& section, const AnsiString& name, bool value);
  // Puts the bytes of a hexadecimal value into the stream at its position;
  // returns the stream's size less that position (0 for an empty value).
  virtual int ReadBinaryStream(const AnsiString& section, const AnsiString& name, TStream& stream);
  // Dates, times and numbers in the process-wide formats; a value that is
  // empty or not of the kind gives the default.
  virtual TDateTime ReadDate(const AnsiString& section, const AnsiString& name,
                             TDateTime defaultValue);
  virtual TDateTime ReadDateTime(const AnsiString& section, const AnsiString& name,
                                 TDateTime defaultValue);
  virtual double ReadFloat(const AnsiString& section, const AnsiString& name, double defaultValue);
  virtual TDateTime ReadTime(const AnsiString& section, const AnsiString& name,
                             TDateTime defaultValue);
  // The bytes from the stream's position to its end as upper-case hexadecimal text.
  virtual void WriteBinaryStream(const AnsiString& section, const AnsiString& name,
                                 TStream& stream);
  virtual void WriteDate(const AnsiString& section, const AnsiString& name, TDateTime value);
  virtual void WriteDateTime(const AnsiString& section, const AnsiString& name, TDateTime value);
  virtual void WriteFloat(const AnsiString& section, const AnsiString& name, double value);
  virtual void WriteTime(const AnsiString& section, const AnsiString& name, TDateTime value);
  // The value names of a section.
  virtual void ReadSection(const AnsiString& section, std::vector<AnsiString>& list) = 0;
  virtual void ReadSections(std::vector<AnsiString>& list) = 0;
  // The sections whose names begin with the prefix, ignoring case.
  virtual void ReadSectionsWithPrefix(const AnsiString& prefix, std::vector<AnsiString>& list);
  // The lines of a section, each name + "=" + value.
  virtual void ReadSectionValues(const AnsiString& section, std::vector<AnsiString>& list) = 0;
  virtual void EraseSection(const AnsiString& section) = 0;
  virtual void DeleteKey(const AnsiString& section, const AnsiString& name) = 0;
  // Writes pending changes to disk.
  virtual void UpdateFile() = 0;
  virtual bool ValueExists(const AnsiString& section, const AnsiString& name);

 private:
  // Reads a value through a conversion; an empty or unconvertible value gives the default.
  template <typename Value, typename Convert>
  Value ReadConverted(const AnsiString& section, const AnsiString& name, Value defaultValue,
                      Convert convert);

  WideString fileName_;
};

// A hash table from byte strings to integers; of equal keys the one added last is found.
class TKZStringHash {
 public:
  explicit TKZStringHash(std::size_t bucketCount);
  void Add(const AnsiString& key, int value);
  // The value of the key, or -1.
  int ValueOf(std::string_view key) const;
  void Clear();

  static std::uint32_t Hash(std::string_view key);

 private:
  struct Item {
    AnsiString key;
    int value;
  };
  // Each chain keeps its head at the back.
  std::vector<std::vector<Item>> buckets_;
};

// A string list with hash indexes of its lines and of the names before their
// "=", built when first needed after a change. Of equal lines the last is found.
class TKZHashedStringList {
 public:
  explicit TKZHashedStringList(bool caseSensitive = false) : caseSensitive_(caseSensitive) {}

  int Count() const { return int(strings_.size()); }
  const AnsiString& operator[](int index) const { return strings_[std::size_t(index)]; }
  const std::vector<AnsiString>& Strings() const { return strings_; }
  bool CaseSensitive() const { return caseSensitive_; }
  // The list that belongs to a line, or null.
  TKZHashedStringList* Objects(int index) const { return objects_[std::size_t(index)].get(); }

  int Add(AnsiString line);
  int AddObject(AnsiString line, std::unique_ptr<TKZHashedStringList> object);
  void Put(int index, AnsiString line);
  void Delete(int index);
  void Clear();

  // The index of the line (ignoring case unless case-sensitive), or -1.
  int IndexOf(std::string_view line);
  // The index of the line whose name (the part before "=") this is, or -1.
  int IndexOfName(std::string_view name);

 private:
  void Changed();
  AnsiString Key(std::string_view text) const;

  std::vector<AnsiString> strings_;
  std::vector<std::unique_ptr<TKZHashedStringList>> objects_;
  bool caseSensitive_;
  std::unique_ptr<TKZStringHash> valueHash_;
  std::unique_ptr<TKZStringHash> nameHash_;
  bool valueHashValid_ = false;
  bool nameHashValid_ = false;
};

// An INI file held in memory; the file changes only through UpdateFile.
class TKZMemIniFile : public TKZCustomINIFile {
 public:
  // Loads the file, or its first backup when it is missing. "?" in the name
  // becomes "x".
  explicit TKZMemIniFile(const AnsiString& fileName);
  // The same for a name that the code page cannot hold.
  explicit TKZMemIniFile(const WideString& fileName);
  // Pending changes are not written.
  ~TKZMemIniFile() override;

  AnsiString ReadString(const AnsiString& section, const AnsiString& name,
                        const AnsiString& defaultValue) override;
  void WriteString(const AnsiString& section, const AnsiString& name,
                   const AnsiString& value) override;
  void ReadSection(const AnsiString& section, std::vector<AnsiString>& list) override;
  void ReadSections(std::vector<AnsiString>& list) override;
  void ReadSectionValues(const AnsiString& section, std::vector<AnsiString>& list) override;
  void EraseSection(const AnsiString& section) override;
  void DeleteKey(const AnsiString& section, const AnsiString& name) override;
  // Rewrites the file when something changed, under the lock on "<file>.lock":
  // through a temporary file "<file>.<random>.$$$" that replaces the file in
  // one step (the file is never missing), with the previous versions kept as
  // "<file>.bak" (a second name of the old file) and "<file>.bak2", and the
  // security of the file it replaces. Temporary files that writers which died
  // left behind are removed.
  void UpdateFile() override;

  // Discards memory and reads the file again.
  void LoadValues();
  void Clear();
  TKZHashedStringList* AddSection(const AnsiString& section);
  // The file's lines: each section as "[name]", its lines and an empty line.
  void GetStrings(std::vector<AnsiString>& list);
  void SetStrings(const std::vector<AnsiString>& list);

  // Memory differs from the file.
  bool Modified = false;

 private:
  TKZHashedStringList* FindSection(const AnsiString& section);

  TKZHashedStringList sections_;
};

// Keeps the INI file as it stands now in "<file>.bak", as a rewrite does: the former ".bak"
// becomes ".bak2" unless ".bak2" is more than 1000 bytes larger (then the former ".bak"
// goes). Under the writers' lock; nothing happens to a file that is not there.
void RotateIniBackups(const WideString& file);

// An INI file whose every operation goes to the file (shared with other
// processes, each change an atomic rewrite under a lock).
class TKZIniFile : public TKZCustomINIFile {
 public:
  explicit TKZIniFile(WideString fileName) : TKZCustomINIFile(std::move(fileName)) {}
  ~TKZIniFile() override;

  // At most 2047 characters, without surrounding blanks.
  AnsiString ReadString(const AnsiString& section, const AnsiString& name,
                        const AnsiString& defaultValue) override;
  void WriteString(const AnsiString& section, const AnsiString& name,
                   const AnsiString& value) override;
  void ReadSection(const AnsiString& section, std::vector<AnsiString>& list) override;
  void ReadSections(std::vector<AnsiString>& list) override;
  void ReadSectionValues(const AnsiString& section, std::vector<AnsiString>& list) override;
  void EraseSection(const AnsiString& section) override;
  void DeleteKey(const AnsiString& section, const AnsiString& name) override;
  void UpdateFile() override;

 private:
  // The names of a section (or the sections when `section` is null).
  void ReadNames(const char* section, std::vector<AnsiString>& list);
  std::string HostFileName() const;
};

}  // namespace base
