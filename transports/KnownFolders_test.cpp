// What the known folders of a run answer after the folders it saw, made, removed and renamed.
#include "transports/KnownFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace transports {
namespace {

using TState = TKnownFolders::TState;

// One folder to ask about once a case's steps are done, with the answer expected for it.
struct TLook {
  std::string folder;
  TState state;
};

// The steps get an object that knows nothing yet; the looks run after all of them. StateOf is
// const, so one look can't change the answer to the next.
struct TCase {
  const char* name;
  std::function<void(TKnownFolders&)> steps;
  std::vector<TLook> looks;
};

// What the run knows after what it saw and did; a wrong "absent" would make a run take a
// folder that is there for missing, a wrong "present" would send files into nothing.
TEST(KnownFoldersTest, AnswersFromWhatTheRunSawAndDid) {
  const std::vector<TCase> cases{
      {"nothing seen", [](TKnownFolders&) {}, {{"/a", TState::kUnknown}}},
      {"a folder seen: its content is not known",
       [](TKnownFolders& known) { known.Present("/a"); },
       {{"/a", TState::kPresent}, {"/a/b", TState::kUnknown}}},
      {"a listing shows the folders in it",
       [](TKnownFolders& known) {
         // Listing "/a" does not count as making it: "/a/e", which the listing did not show, stays
         // unknown rather than absent.
         known.Listed("/a", {"b", "c d"});
       },
       {{"/a/b", TState::kPresent}, {"/a/c d", TState::kPresent}, {"/a/e", TState::kUnknown}}},
      {"a listing of a made folder shows what another connection made in it",
       [](TKnownFolders& known) {
         known.Made("/");
         // Below the top folder the path has to come out as "/x", not "//x". The listing adds to
         // what is known and leaves "/" a made folder, so "/y" is still absent.
         known.Listed("/", {"x"});
       },
       {{"/x", TState::kPresent}, {"/y", TState::kAbsent}}},
      {"a folder made holds only what the run made in it",
       [](TKnownFolders& known) {
         known.Made("/a");
         // Absence reaches one level down only: "/a/b/c" is absent because "/a/b" was made, while
         // "/a/b/c/d" is unknown because nothing is known of its own parent.
         known.Made("/a/b");
       },
       {{"/a", TState::kPresent},
        {"/a/b", TState::kPresent},
        {"/a/c", TState::kAbsent},
        {"/a/b/c", TState::kAbsent},
        {"/a/b/c/d", TState::kUnknown}}},
      {"the top folder made",
       [](TKnownFolders& known) { known.Made("/"); },
       {{"/a", TState::kAbsent}}},
      {"a removed folder goes with what lies below, and not its neighbours",
       [](TKnownFolders& known) {
         known.Made("/a");
         known.Made("/a/b");
         // '-' sorts before '/' and '0' right after it, so in an ordered set "/a-b" stands between
         // "/a" and "/a/b", and "/a0" follows the sub-folders. Removing by a bare "/a" prefix
         // would take both neighbours along.
         known.Made("/a-b");
         known.Made("/a0");
         known.Gone("/a");
       },
       {{"/a", TState::kUnknown},
        {"/a/b", TState::kUnknown},
        {"/a/b/c", TState::kUnknown},
        {"/a-b", TState::kPresent},
        {"/a0", TState::kPresent}}},
      {"a folder renamed is known under its new name only",
       [](TKnownFolders& known) {
         known.Made("/m");
         known.Made("/m/a");
         known.Made("/m/a/b");
         // "/m" stays a made folder, so the old name becomes absent. What was known below "/m/a"
         // is not carried to the new name, which leaves "/m/z/b" unknown.
         known.Renamed("/m/a", "/m/z");
       },
       {{"/m/a", TState::kAbsent},
        {"/m/a/b", TState::kUnknown},
        {"/m/z", TState::kPresent},
        {"/m/z/b", TState::kUnknown}}},
      {"a file renamed inside a made folder changes nothing",
       [](TKnownFolders& known) {
         known.Made("/m");
         // "/m" was made by the run and no such sub-folder was recorded, so the renamed entry
         // can't be a folder and "/m" keeps its complete content.
         known.Renamed("/m/f.partial", "/m/f");
       },
       {{"/m", TState::kPresent}, {"/m/f", TState::kAbsent}}},
      {"an entry of unknown kind moved into a made folder makes its content unknown",
       [](TKnownFolders& known) {
         known.Made("/m");
         // Nothing is known of "/elsewhere", so the entry may be a folder; "/m" stays present but
         // can no longer vouch for absent names.
         known.Renamed("/elsewhere/x", "/m/x");
       },
       {{"/m", TState::kPresent}, {"/m/x", TState::kUnknown}}},
      {"forgotten",
       [](TKnownFolders& known) {
         known.Made("/a");
         known.Forget();
       },
       {{"/a", TState::kUnknown}, {"/a/b", TState::kUnknown}}},
  };
  for (const TCase& c : cases) {
    TKnownFolders known;
    c.steps(known);
    for (const TLook& look : c.looks) {
      EXPECT_EQ(known.StateOf(look.folder), look.state) << c.name << ": " << look.folder;
    }
  }
}

}  // namespace
}  // namespace transports
