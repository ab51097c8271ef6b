// ZIP archives on libzip.
#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

namespace platform::zip {

namespace win = platform::win;

namespace {

void Wipe(std::string& secret) {
  // Writes through a volatile pointer must be carried out; plain ones just before clear() could be
  // optimised away. The bytes are overwritten first because clear() sets the length to 0 and ends
  // the loop's range.
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

// Paths in messages are shown as the user typed them.
WideString Shown(const WideString& path) {
  return win::Utf8ToWide(win::DisplayFormOfPath(path));
}

std::string HostPathOf(const WideString& path) {
  const auto host = win::ToHostPath(path);
  if (!host) {
    // Taken before the message is built, since the calls made for it could change the last error.
    // A code of 0 would read as success, so 3 takes its place.
    const DWORD code = win::GetLastError();
    throw win::Exception(u"The path " + Shown(path) + u" cannot be used", code != 0 ? code : 3);
  }
  return host->path;
}

// The Windows code of a libzip error: the system's for a file error, ours for the archive's.
DWORD CodeOf(const zip_error_t& error) {
  const int zipCode = zip_error_code_zip(&error);
  // The password and cancel codes are tested first because callers tell these cases apart by their
  // own codes. Next comes the system's error, which says more than libzip's general one, and
  // whatever remains counts as a damaged archive.
  if (zipCode == ZIP_ER_WRONGPASSWD || zipCode == ZIP_ER_NOPASSWD) return kWrongPassword;
  if (zipCode == ZIP_ER_CANCELLED) return kCancelled;
  if (zip_error_system_type(&error) == ZIP_ET_SYS && zip_error_code_system(&error) != 0) {
    return win::ErrorFromErrno(zip_error_code_system(&error));
  }
  if (zipCode == ZIP_ER_NOENT) return 2;
  if (zipCode == ZIP_ER_MEMORY) return 8;
  return kDamagedArchive;
}

[[noreturn]] void Fail(const WideString& what, zip_error_t* error) {
  const DWORD code = CodeOf(*error);
  const WideString detail =
      code == kWrongPassword
          ? WideString(u"the password is missing or not the one the archive was written with")
          : win::Utf8ToWide(zip_error_strerror(error));
  throw win::Exception(what + u": " + detail, code);
}

[[noreturn]] void FailArchive(const WideString& what, zip_t* archive) {
  Fail(what, zip_get_error(archive));
}

[[noreturn]] void FailFile(const WideString& what, DWORD code) {
  throw win::Exception(what + u": " + win::AnsiToWide(win::SystemErrorText(code)), code);
}

zip_uint16_t MethodOf(ZipCipher cipher) {
  switch (cipher) {
    case ZipCipher::None:
      return ZIP_EM_NONE;
    case ZipCipher::Classic:
      return ZIP_EM_TRAD_PKWARE;
    case ZipCipher::Aes128:
      return ZIP_EM_AES_128;
    case ZipCipher::Aes192:
      return ZIP_EM_AES_192;
    case ZipCipher::Aes256:
      return ZIP_EM_AES_256;
  }
  // Reached only by a value outside the enumerators.
  return ZIP_EM_NONE;
}

}  // namespace

// --- Writing ------------------------------------------------------------------------------------

struct ArchiveHandle {
  // Owned until Commit succeeds. zip_discard drops all pending changes, so a writer destroyed
  // without Commit leaves the file on disk as it was.
  zip_t* handle = nullptr;
  ~ArchiveHandle() {
    if (handle != nullptr) zip_discard(handle);
  }
};

ZipWriter::ZipWriter(const WideString& path, ZipWriteOptions options)
    : archive_(std::make_unique<ArchiveHandle>()), options_(std::move(options)), path_(path) {
  int code = 0;
  // ZIP_CREATE alone keeps the entries of an existing archive and makes a new one if there is
  // none; ZIP_TRUNCATE starts from an empty archive.
  archive_->handle = zip_open(HostPathOf(path).c_str(),
                              options_.Update ? ZIP_CREATE : ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive_->handle == nullptr) {
    // zip_open reports only a number, which is turned into a full error so that Fail can read it
    // like the others.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Fail(u"The ZIP file " + Shown(path) + u" cannot be created", &error);
  }
}

ZipWriter::~ZipWriter() {
  Wipe(options_.Password);
}

void ZipWriter::AddFile(const WideString& sourcePath, std::string_view storedName) {
  zip_t* handle = archive_->handle;
  const WideString what = u"The file " + Shown(sourcePath) + u" cannot be added to " + Shown(path_);
  zip_error_t error;
  zip_error_init(&error);
  // Offset 0 and length -1 mean the whole file. libzip reads its data only in zip_close, so the
  // source file must stay in place until Commit has returned.
  zip_source_t* source = zip_source_file_create(HostPathOf(sourcePath).c_str(), 0, -1, &error);
  if (source == nullptr) Fail(what, &error);
  zip_stat_t stat;
  zip_stat_init(&stat);
  // True only when the size is known and 0; such an entry is left unencrypted whatever cipher is
  // chosen.
  const bool empty =
      zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 && stat.size == 0;
  // An entry of the same name is replaced, not doubled. On success the archive takes over the
  // source; on failure it still belongs to this method, which has to free it.
  const zip_int64_t index = zip_file_add(handle, std::string(storedName).c_str(), source,
                                         ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    FailArchive(what, handle);
  }
  // Level 0 stores the data unchanged; other levels are handed to Deflate.
  const zip_int32_t method = options_.Level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  if (zip_set_file_compression(handle, zip_uint64_t(index), method, zip_uint32_t(options_.Level)) <
      0) {
    FailArchive(what, handle);
  }
  if (options_.Cipher != ZipCipher::None && !empty &&
      zip_file_set_encryption(handle, zip_uint64_t(index), MethodOf(options_.Cipher),
                              options_.Password.c_str()) < 0) {
    FailArchive(what, handle);
  }
}

namespace {

// Shared by the two callbacks during one Commit. It holds a reference to the caller's function and
// lives on Commit's stack, so it is valid only while zip_close runs.
struct CommitProgress {
  const std::function<bool(double)>& progress;
  bool stopped = false;
};

void ReportProgress(zip_t*, double share, void* state) {
  auto& commit = *static_cast<CommitProgress*>(state);
  // Once the caller has answered false, it is not asked again and the stop stays in force.
  if (!commit.stopped && !commit.progress(share)) commit.stopped = true;
}

int StopWanted(zip_t*, void* state) {
  // A nonzero answer makes zip_close fail with ZIP_ER_CANCELLED, which CodeOf turns into
  // kCancelled.
  return static_cast<CommitProgress*>(state)->stopped ? 1 : 0;
}

}  // namespace

void ZipWriter::Commit(const std::function<bool(double)>& progress) {
  CommitProgress state{progress};
  if (progress) {
    // 0.01 limits the reports to steps of about one percent. Both callbacks must be registered
    // before zip_close, which does all the reading, compressing and writing.
    zip_register_progress_callback_with_state(archive_->handle, 0.01, ReportProgress, nullptr,
                                              &state);
    zip_register_cancel_callback_with_state(archive_->handle, StopWanted, nullptr, &state);
  }
  if (zip_close(archive_->handle) < 0) {
    // After a failed close the handle is still open, so the error can be read from it and
    // ArchiveHandle discards it later.
    FailArchive(u"The ZIP file " + Shown(path_) + u" cannot be written", archive_->handle);
  }
  // A successful close has freed the handle; left in place, it would be freed again by the
  // destructor. No AddFile or second Commit may follow, as there is no archive any more.
  archive_->handle = nullptr;
}

// --- Reading ------------------------------------------------------------------------------------

namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Unix archivers keep the file's mode in the high half of the external attributes.
bool IsUnixLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // The high half holds a mode only when the entry comes from a Unix system. Attributes of
  // 0xA1FF0000 shift to 0xA1FF, octal 120777, which is a symbolic link.
  return zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
         system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

}  // namespace

ZipReader::ZipReader(const WideString& path, std::string password)
    : archive_(std::make_unique<ArchiveHandle>()), password_(std::move(password)), path_(path) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(HostPathOf(path).c_str(), 0, -1, &error);
  if (source != nullptr) {
    archive_->handle = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // Only a successful open takes over the source, so it is freed here otherwise.
    if (archive_->handle == nullptr) zip_source_free(source);
  }
  if (archive_->handle == nullptr)
    Fail(u"The ZIP file " + Shown(path) + u" cannot be opened", &error);
  const zip_int64_t count = zip_get_num_entries(archive_->handle, 0);
  // Sums for the size check after the loop. The 1024 added to the stored bytes keeps very small
  // archives from failing: with nothing stored, up to kMaxExpansion * 1024 stated bytes still
  // pass. Listing needs no password, so a wrong one shows only when an entry is read.
  std::uint64_t stated = 0, stored = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive_->handle, zip_uint64_t(i), 0, &stat) < 0) {
      FailArchive(u"The ZIP file " + Shown(path) + u" is damaged", archive_->handle);
    }
    ZipEntry entry;
    entry.Name = stat.name != nullptr ? stat.name : "";
    entry.Size = stat.size;
    entry.CompressedSize = stat.comp_size;
    // A trailing slash in the name is what marks a folder.
    entry.Folder = !entry.Name.empty() && entry.Name.back() == '/';
    entry.Link = IsUnixLink(archive_->handle, zip_uint64_t(i));
    stated += entry.Size;
    stored += entry.CompressedSize;
    entries_.push_back(std::move(entry));
  }
  // Stated sizes far beyond what Deflate can give come from entries that share their data.
  if (stated > kMaxExpansion * (stored + 1024)) {
    throw win::Exception(u"The ZIP file " + Shown(path) +
                             u" is refused: its entries unpack to far more than it can hold "
                             u"(a ZIP bomb)",
                         kDamagedArchive);
  }
}

ZipReader::~ZipReader() {
  Wipe(password_);
}

// Unpacks one entry and hands it to the sink in pieces of at most 64 KiB. The pieces arrive before
// the whole entry has been checked, so a caller that keeps them must throw them away when this
// method throws, as ExtractEntry does.
template <typename Sink>
void ZipReader::ReadEntry(std::size_t index, Sink&& sink) {
  // An index beyond the list throws std::out_of_range before libzip is called.
  const ZipEntry& entry = entries_.at(index);
  const WideString what =
      u"The entry \"" + win::Utf8ToWide(entry.Name) + u"\" of the ZIP file " + Shown(path_);
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index_encrypted(
      archive_->handle, index, 0, password_.empty() ? nullptr : password_.c_str()));
  if (!file) FailArchive(what + u" cannot be read", archive_->handle);
  std::array<char, 65536> buffer;
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) Fail(what + u" cannot be read", zip_file_get_error(file.get()));
    if (got == 0) break;
    total += std::uint64_t(got);
    // Checked before the piece is passed on, so the sink never gets more than the stated size.
    // With 100,000 stated, pieces of 65,536 and 34,464 bytes pass and a single further byte is
    // refused.
    if (total > entry.Size) {
      throw win::Exception(what + u" is refused: it holds more than its stated size",
                           kDamagedArchive);
    }
    sink(std::string_view(buffer.data(), std::size_t(got)));
  }
  if (total != entry.Size) {
    throw win::Exception(what + u" is refused: it holds less than its stated size",
                         kDamagedArchive);
  }
}

void ZipReader::ExtractEntry(std::size_t index, const WideString& target) {
  const std::string host = HostPathOf(target);
  // O_EXCL makes an existing target an error, so nothing is overwritten. This stands outside the
  // try block: if the open fails, the file at that path is not ours and must not be removed.
  win::UniqueFd fd(
      ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsOpen()) {
    FailFile(u"The file " + Shown(target) + u" cannot be created",
             win::SetLastErrorFromErrno(errno));
  }
  try {
    const WideString writing = u"The file " + Shown(target) + u" cannot be written";
    ReadEntry(index, [&](std::string_view bytes) {
      if (!win::WriteAll(fd.Get(), bytes)) FailFile(writing, win::GetLastError());
    });
    // Closed inside the try block because a write error may show only at this point; the file is
    // then removed like any other partial one.
    if (!fd.Close()) FailFile(writing, win::GetLastError());
  } catch (...) {  // the partial file removed, the failure goes on
    fd.Close();
    ::unlink(host.c_str());
    throw;
  }
}

void ZipReader::Test() {
  // Reads each entry to its end with a sink that drops the bytes, so the same password and size
  // checks apply as in extraction. The first failure throws and ends the test.
  for (std::size_t i = 0; i < entries_.size(); ++i) ReadEntry(i, [](std::string_view) {});
}

}  // namespace platform::zip
