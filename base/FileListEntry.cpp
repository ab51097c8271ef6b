// The file-list entry's texts, counters, display text and sort order.
#include "base/FileListEntry.h"

#include <algorithm>
#include <new>

#include "base/MaskLists.h"
#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/TextHelpers.h"

namespace base {

// --- Packed texts ----------------------------------------------------------------------

struct TPackedText::Block {
  // The number of TPackedText objects that hold this block; the one that takes it to 0 frees it.
  std::atomic<std::uint32_t> references;
  std::uint32_t length;
  // The text lies directly behind the header in the same allocation, so one heap block serves
  // both. It has no terminating zero; length alone bounds it.
  char* Bytes() { return reinterpret_cast<char*>(this + 1); }
};

TPackedText::TPackedText(std::string_view packed) {
  // Empty text must stay without a block, because Empty() tests only the pointer.
  if (packed.empty()) return;
  // Raw memory for header and text together, which is why Release destroys the header by hand and
  // returns the memory with the plain operator delete.
  void* memory = ::operator new(sizeof(Block) + packed.size());
  block_ = new (memory) Block{{1}, std::uint32_t(packed.size())};
  std::copy(packed.begin(), packed.end(), block_->Bytes());
}

TPackedText::TPackedText(const TPackedText& other) noexcept : block_(other.block_) {
  // Relaxed order is enough here: the source already holds a reference, so the block cannot vanish
  // meanwhile, and its text does not change.
  if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
}

// The reference changes hands without touching the count; the source becomes the empty text.
TPackedText::TPackedText(TPackedText&& other) noexcept : block_(other.block_) {
  other.block_ = nullptr;
}

TPackedText& TPackedText::operator=(const TPackedText& other) noexcept {
  if (other.block_) other.block_->references.fetch_add(1, std::memory_order_relaxed);
  Release();
  block_ = other.block_;
  return *this;
}

TPackedText& TPackedText::operator=(TPackedText&& other) noexcept {
  // Without this test, moving a text onto itself would release the very block it is meant to keep.
  if (this != &other) {
    Release();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

TPackedText::~TPackedText() {
  Release();
}

void TPackedText::Release() noexcept {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
  // acquire and release order makes the other holders' use of the block end before it is freed.
  if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
  // Cleared in either case, so that a second call does nothing.
  block_ = nullptr;
}

// The view points into the shared block and is valid only while some copy still holds it.
std::string_view TPackedText::Bytes() const {
  if (!block_) return {};
  return {block_->Bytes(), block_->length};
}

// Each copy reports the full block, so a sum over entries that share a folder counts it
// repeatedly.
size_t TPackedText::HeapBytes() const {
  return block_ ? sizeof(Block) + block_->length : 0;
}

// --- Counters ---------------------------------------------------------------------------------

void TFolderCounters::Add(const TFolderCounters& other) {
  // Fields are added one by one: a new counter must be added here too, or folder totals will miss
  // it.
  FilesWithAction += other.FilesWithAction;
  FoldersWithAction += other.FoldersWithAction;
  CopiesLeftToRight += other.CopiesLeftToRight;
  CopiesRightToLeft += other.CopiesRightToLeft;
  Deletions += other.Deletions;
  Moves += other.Moves;
  OtherActions += other.OtherActions;
  LeftBytes += other.LeftBytes;
  RightBytes += other.RightBytes;
  PairBytes += other.PairBytes;
  BytesLeftToRight += other.BytesLeftToRight;
  BytesRightToLeft += other.BytesRightToLeft;
}

// --- The entry ----------------------------------------------------------------------------

namespace {

TPackedText Packed(std::u16string_view text) {
  return TPackedText(PackWideString(text, 0));
}

WideString Unpacked(const TPackedText& text) {
  return UnpackWideString(text.Bytes());
}

std::u16string_view WithoutLeadingBackslash(std::u16string_view folder) {
  if (folder.starts_with(u'\\')) folder.remove_prefix(1);
  return folder;
}

// True for the entry ".." in the base folder, and for a folder that is "\.." or lies below it. A
// folder such as "\..data" does not match, since the third test wants a separator after the dots.
bool LiesOutsideBase(std::u16string_view folder, std::u16string_view name) {
  return (folder.empty() && name == u"..") || folder == u"\\.." || folder.starts_with(u"\\..\\");
}

// The key of an entry whose folder differs from the other's: folder levels
// apart by #2, a file's name after #0, so that a folder's files come first,
// then its sub-folders with their contents. Built in `key`, with `scratch`
// for the folder, so that sorting reuses both.
void SortKeyInto(const TFileListEntry& entry, WideString& key, WideString& scratch) {
  // The length is given explicitly because the mark is a zero character, which would otherwise end
  // the literal. Folders get an empty mark.
  const std::u16string_view fileMark(u"\0", entry.LeftIsFolder ? 0 : 1);
  UnpackWideStringInto(entry.Folder.Bytes(), scratch);
  const std::u16string_view relative = WithoutLeadingBackslash(scratch);
  key.assign(relative);
  if (!relative.empty()) key += u'\\';
  key += fileMark;
  UnpackWideStringInto(entry.Name.Bytes(), scratch);
  key += scratch;
  // Done last, so the separators of the folder and the one added behind it are all replaced. File
  // "a.txt" in "\docs" gives "docs", #2, #0, "a.txt"; folder "old" there gives "docs", #2, "old".
  std::replace(key.begin(), key.end(), u'\\', u'\x02');
}

int CompareOnce(const TFileListEntry& a, const TFileListEntry& b, bool respectCase) {
  // A sort compares many times: the texts go into buffers that keep their storage.
  thread_local WideString first, second, scratch;
  const auto compare = respectCase ? CompareStrLocale : CompareTextLocale;
  // Neighbours in one folder are the cheap case: no keys are built, files go before folders, and
  // only the names are compared. Packed bytes are compared directly, without unpacking.
  if (a.Folder.Bytes() == b.Folder.Bytes()) {
    if (a.LeftIsFolder != b.LeftIsFolder) return a.LeftIsFolder ? 1 : -1;
    UnpackWideStringInto(a.Name.Bytes(), first);
    UnpackWideStringInto(b.Name.Bytes(), second);
  } else {
    SortKeyInto(a, first, scratch);
    SortKeyInto(b, second, scratch);
  }
  return compare(first, second);
}

}  // namespace

WideString TFileListEntry::GetName(bool raw) const {
  WideString name = Unpacked(Name);
  // The marker is dropped only when the flag says there is one; the test for an empty name keeps
  // erase from being asked to remove what is not there.
  if (!raw && (ItemFlags & kItemMarkerChar) && !name.empty()) name.erase(0, 1);
  return name;
}

AnsiString TFileListEntry::GetNameA(bool raw) const {
  return PackWideLatin1(GetName(raw));
}

// Stores the text as given and leaves ItemFlags alone, so a name for an entry with the marker flag
// must bring its marker along.
void TFileListEntry::SetName(std::u16string_view name) {
  Name = Packed(name);
}

void TFileListEntry::SetNameFromFindData(const TSearchRecW& record) {
  SetName(record.FindData.cFileName);
}

bool TFileListEntry::NameIsWide() const {
  return IsPackedWide(Name.Bytes());
}

WideString TFileListEntry::GetFolder() const {
  return Unpacked(Folder);
}

AnsiString TFileListEntry::GetFolderA() const {
  return UnpackToAnsi(Folder.Bytes());
}

WideString TFileListEntry::GetLeftBase() const {
  return Unpacked(LeftBase);
}

WideString TFileListEntry::GetRightBase() const {
  return Unpacked(RightBase);
}

WideString TFileListEntry::GetMoveTarget() const {
  return Unpacked(MoveTarget);
}

WideString TFileListEntry::GetRightBasePath(bool alone) const {
  if (alone) return GetRightBase();
  return NormalizePath(GetRightBase() + u"\\" + GetFolder());
}

WideString TFileListEntry::GetRelativePath(bool normalise) const {
  const WideString folder = GetFolder();
  const WideString name = GetName(false);
  if (normalise) return NormalizePath(folder + u"\\" + name);
  return JoinPath(folder, name, u"\\");
}

WideString NormalizedFolderText(std::u16string_view folder) {
  if (folder == u"\\" || folder == u"/") return {};
  const size_t backslash = folder.find(u'\\');
  // "docs\old" becomes "\docs\old"; "\docs\old" has its first separator at 0 and stays, as does
  // "docs", which has none.
  if (backslash != std::u16string_view::npos && backslash > 0) return u"\\" + WideString(folder);
  return WideString(folder);
}

void TFileListEntry::NormalizeFolder() {
  const WideString current = GetFolder();
  const WideString folder = NormalizedFolderText(current);
  // An unchanged folder keeps the block it shares with its neighbours.
  if (folder != current) Folder = folder.empty() ? TPackedText() : Packed(folder);
  // Counted even when the folder did not change, so Depth is right after each call.
  Depth = CountPathSeparators(folder);
}

// Does nothing when both sides are present or both are missing. Afterwards both count as present
// and existing, so code that needs to know which side was really there must look before this call.
// Attributes and link flags are not copied.
void TFileListEntry::MirrorMissingSide() {
  if (LeftPresent && !RightPresent) {
    RightTime = LeftTime;
    RightSize = LeftSize;
    RightIsFolder = LeftIsFolder;
    RightPresent = RightExists = true;
  } else if (RightPresent && !LeftPresent) {
    LeftTime = RightTime;
    LeftSize = RightSize;
    LeftIsFolder = RightIsFolder;
    LeftPresent = LeftExists = true;
  }
}

void TFileListEntry::CreateCounters() {
  // Replaces and destroys an earlier attachment, which ends the validity of pointers obtained from
  // it.
  Attachment = std::make_unique<TFolderCounters>();
}

TFolderCounters* TFileListEntry::GetCounters() const {
  // The left folder flag decides, so a folder found only on the right shows its counters once
  // MirrorMissingSide has copied the flag. The cast gives null for a missing attachment or one of
  // another type. The entry keeps ownership.
  return LeftIsFolder ? dynamic_cast<TFolderCounters*>(Attachment.get()) : nullptr;
}

TEntryAttachment* TFileListEntry::GetExtraList() const {
  // The counterpart of GetCounters: for one entry at most one of the two returns the attachment.
  return LeftIsFolder ? nullptr : Attachment.get();
}

WideString TFileListEntry::DisplayText(std::u16string_view leftBase,
                                       std::u16string_view rightBase) const {
  const WideString folder = GetFolder();
  const WideString name = GetName(false);
  // The raw name is tested, marker included, while the text shown uses the name without it.
  if (LiesOutsideBase(folder, GetName(true))) {
    const WideString below = u"\\" + folder + u"\\" + name;
    return DisplayPathOfW(NormalizePath(WideString(leftBase) + below)) + u"   (" +
           DisplayPathOfW(NormalizePath(WideString(rightBase) + below)) + u")";
  }
  // An entry of the base folder shows its bare name, with no separator replaced.
  if (folder.empty()) return name;
  // A backslash inside a name is held escaped: each one left is a separator.
  WideString text = WideString(WithoutLeadingBackslash(folder)) + u"/" + name;
  // Folder "\docs\old" with name "a.txt" comes out as "docs/old/a.txt".
  std::replace(text.begin(), text.end(), u'\\', u'/');
  return text;
}

int TFileListEntry::CompareEntries(const TFileListEntry& a, const TFileListEntry& b) {
  // Case is ignored at first and decides only between entries that are otherwise equal, so names
  // differing in case alone stand together yet in a fixed order. With CaseSensitiveSort the first
  // pass is left out.
  if (!CaseSensitiveSort) {
    if (const int order = CompareOnce(a, b, false)) return order;
  }
  return CompareOnce(a, b, true);
}

}  // namespace base
