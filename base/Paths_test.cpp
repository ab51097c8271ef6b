/*
 * Pins down the exact results of the path, URL, file-name and environment functions for drive
 * paths, network paths and remote URLs. A typical test walks a local table, passes each row to one
 * or more functions and prints the row's input when a result differs. Wide and byte forms are
 * checked separately where they are meant to disagree, and from one table where they must agree.
 * The tests share no data, but the environment test changes variables of the whole process, so it
 * empties two of them again at its end.
 */
#include "base/Paths.h"

#include <gtest/gtest.h>

#include "base/WidePathParts.h"
#include "platform/win/CommandLine.h"
#include "platform/win/Text.h"

namespace base {
namespace {

// Turns wide text into UTF-8 so that failure messages can be read; UrlParts also uses it to make
// the input and expected text for the byte forms.
std::string Show(std::u16string_view text) {
  return platform::win::WideToUtf8(text);
}

// One row for both the normalising and the ".." tests. The views point at literals, so rows own no
// text. A blank separator leaves the choice to NormalizePath; the ResolveDotDot rows name theirs.
struct Normalised {
  std::u16string_view path;
  char16_t separator;
  std::u16string_view expected;
};

TEST(PathsTest, NormalizePathCollapsesTurnsAndResolves) {
  const Normalised cases[] = {
      {uR"(ftp://host//a\b)", u' ', u"ftp://host/a/b"},
      {u"sftp://host//a", u' ', u"sftp://host/a"},
      {u"C:/data//x", u' ', uR"(C:\data\x)"},
      {uR"(folder/sub\x)", u' ', u"folder/sub/x"},
      {uR"(sub\x/y)", u' ', uR"(sub\x\y)"},
      {uR"(\\server\\share\x\..\y)", u' ', uR"(\\server\share\y)"},
      {u"Ftp://h//x", u' ', u"Ftp://h//x"},  // mixed case: only the protected head keeps it
      {uR"(C:\a\\b::c)", u' ', uR"(C:\a\b:c)"},
      {uR"(C:\a\b)", u'/', u"C:/a/b"},
      {u"https://h/a//b/../c", u' ', u"https://h/a/c"},
      {uR"(C:\a\..)", u' ', uR"(C:\)"},
      {u"", u' ', u""},
      {uR"(\d0_1\name.v2.txt)", u' ', uR"(\d0_1\name.v2.txt)"},  // nothing to rewrite
      {uR"(C:\d0_1\x.txt)", u'\\', uR"(C:\d0_1\x.txt)"},
      {u"C:", u' ', uR"(C:\)"},
      {uR"(\d0_1\name\..)", u'\\', uR"(\d0_1)"},
      {uR"(\a\\b)", u'\\', uR"(\a\b)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizePath(c.path, c.separator), c.expected) << Show(c.path);
  }
}

TEST(PathsTest, NormalizeJoinedIsNormalizePathOfTheJoin) {
  // Pairs where leaving out the doubled backslash could change the result: an empty first part,
  // whose plain join "\\x" begins like a network path; a first part that already ends in a
  // backslash, giving three in a row; and dots on both sides of the joint, which must not be read
  // as a ".." step.
  const std::u16string_view pairs[][2] = {
      {uR"(C:\base)", uR"(\d0\x.txt)"},
      {uR"(C:\base\)", uR"(\x)"},
      {u"", uR"(\x)"},
      {u"C:", uR"(\x)"},
      {u"ftp://h/a", uR"(\b)"},
      {uR"(C:\a)", uR"(\..\b)"},
      {u"x", u"y"},
      {uR"(\\srv\s)", uR"(\y)"},
      {uR"(C:\a.)", uR"(\.b)"},
  };
  for (const auto& pair : pairs) {
    // The expected text comes from NormalizePath itself, so this checks only that both ways agree;
    // the table in the test above fixes the actual results.
    EXPECT_EQ(NormalizeJoined(pair[0], pair[1]),
              NormalizePath(WideString(pair[0]) + u"\\" + WideString(pair[1])))
        << Show(WideString(pair[0])) << " + " << Show(WideString(pair[1]));
  }
}

TEST(PathsTest, NormalizePathKeepsTheCredentialsHead) {
  const WideString url =
      WideString(u"ftp://ann:pa//ss") + WideString(kCredentialsMarker) + u"host//folder\\x";
  EXPECT_EQ(NormalizePath(url),
            WideString(u"ftp://ann:pa//ss") + WideString(kCredentialsMarker) + u"host/folder/x");
}

TEST(PathsTest, NormalizePathAChoosesSlashesWhateverComesFirst) {
  struct Case {
    std::string_view path, expected;
  } cases[] = {
      {R"(sub\x/y)", "sub/x/y"},  // the wide form keeps "\" here
      {R"(C:/data//x)", R"(C:\data\x)"},
      {R"(ftp://host//a\b)", "ftp://host/a/b"},
      {R"(\\srv\\share\a\..\b)", R"(\\srv\share\b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePathA(c.path), c.expected) << c.path;
}

TEST(PathsTest, ResolveDotDotStepsAndItsLimits) {
  // In the row that eats the drive, the first step turns "C:\a\..\..\b" into "C:\..\b", and the
  // second takes "C:" for a folder name and leaves "\b". In "\..\x" no name precedes the step, so
  // it stays.
  const Normalised cases[] = {
      {uR"(C:\a\b\..\c)", u'\\', uR"(C:\a\c)"},
      {uR"(C:\a\b\..)", u'\\', uR"(C:\a)"},
      {uR"(C:\a\..)", u'\\', uR"(C:\)"},
      {uR"(\..\x)", u'\\', uR"(\..\x)"},
      {uR"(C:\a\..\..\b)", u'\\', uR"(\b)"},  // climbing above the first folder eats the drive
      {uR"(C:\...\..\x)", u'\\', uR"(C:\...\..\x)"},  // a name of dots stops it
      {u"a/b/c/../../d", u'/', u"a/d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveDotDot(c.path, c.separator), c.expected) << Show(c.path);
  }
  // The wide form gives "C:\" for the same input. On Windows a bare "C:" means the drive's current
  // folder, so the two results are not interchangeable.
  EXPECT_EQ(ResolveDotDotA(R"(C:\a\..)", '\\'), "C:");
}

TEST(PathsTest, JoiningAndTrailingSeparators) {
  EXPECT_EQ(JoinPath(uR"(a\)", uR"(\b)", u"\\"), uR"(a\b)");
  EXPECT_EQ(JoinPath(u"a", u"b", u"\\"), uR"(a\b)");
  EXPECT_EQ(JoinPath(u"a/", u"b", u"/"), u"a/b");
  EXPECT_EQ(JoinPath(u"", u"b", u"\\"), u"b");
  EXPECT_EQ(JoinPath(u"a", u"", u"\\"), u"a");
  // An empty path does not stay empty: it becomes "\", which is a root, so a caller for whom empty
  // means "no folder" has to test for that first.
  EXPECT_EQ(AddTrailingBackslash(u""), uR"(\)");
  EXPECT_EQ(AddTrailingBackslash(uR"(C:\)"), uR"(C:\)");
  // Only one separator is removed per call, even when the path ends in two.
  EXPECT_EQ(RemoveTrailingBackslash(uR"(C:\a\\)"), uR"(C:\a\)");
  EXPECT_EQ(RemoveTrailingSlashA("a/"), "a");
  EXPECT_EQ(RemoveLeadingSlashA("/a/"), "a/");
  AnsiString path = "a/b";
  EXPECT_TRUE(SlashesToBackslashesA(path));
  EXPECT_EQ(path, R"(a\b)");
  EXPECT_FALSE(SlashesToBackslashesA(path));
}

TEST(PathsTest, FolderTests) {
  // A match must end at a whole name, so "C:\Database" is not in "C:\Data". A final separator on
  // the folder counts: "C:\Data" is not in "C:\Data\", though the bare drive "C:" is in "C:\". In
  // the first wildcard row the cut leaves "C:\Data\" and "C:\Data\sub", so the path is above the
  // folder, not in it.
  struct Case {
    std::u16string_view path, folder;
    bool cut, inside;
  } cases[] = {
      {uR"(C:\Data\x)", u"c:/data", false, true},
      {uR"(C:\Database)", uR"(C:\Data)", false, false},
      {uR"(C:\Data)", uR"(C:\Data\)", false, false},
      {uR"(C:\Data)", uR"(C:\data)", false, true},
      {u"C:", uR"(C:\)", false, true},
      {uR"(C:\x)", u"", false, true},
      {uR"(C:\Data\*.txt)", uR"(C:\Data\sub<x)", true, false},
      {uR"(C:\Data\sub\*.txt)", uR"(C:\Data\sub\*)", true, true},
      {uR"(\\srv\share\a)", uR"(\\SRV\Share)", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPathInFolder(c.path, c.folder, c.cut), c.inside)
        << Show(c.path) << " in " << Show(c.folder);
  }

  EXPECT_TRUE(IsSameTopFolder(uR"(C:\Data\x)", uR"(c:\data\y)"));
  // For network paths the server alone decides; the shares "a" and "b" differ here.
  EXPECT_TRUE(IsSameTopFolder(uR"(\\srv\a\x)", uR"(\\SRV\b)"));
  EXPECT_FALSE(IsSameTopFolder(uR"(C:\Data\x)", uR"(C:\Other\x)"));
  EXPECT_TRUE(IsSameTopFolder(uR"(C:\)", u"c:"));
  EXPECT_FALSE(IsSameTopFolder(uR"(C:\)", uR"(D:\)"));
  // An empty path matches whatever it is compared with.
  EXPECT_TRUE(IsSameTopFolder(u"", u"anything"));

  EXPECT_TRUE(IsUrlInFolderA("ftp://h/a", "ftp://h/a/b"));
  EXPECT_TRUE(IsUrlInFolderA("ftp://h/a/", "ftp://h/a/b"));
  EXPECT_FALSE(IsUrlInFolderA("ftp://h/a", "ftp://h/ab"));
  // The folder's own URL does not count as lying below it, unlike IsPathInFolder, where a path
  // equal to the folder is inside.
  EXPECT_FALSE(IsUrlInFolderA("ftp://h/a", "ftp://h/a"));
  EXPECT_FALSE(IsUrlInFolderA("ftp://h/a", "FTP://h/a/b"));
  EXPECT_TRUE(IsUrlInFolderA("", "x"));
  // The empty folder accepts "x" but not an empty URL.
  EXPECT_FALSE(IsUrlInFolderA("", ""));
}

TEST(PathsTest, RemoteUrlsAndAbsolutePaths) {
  for (const std::u16string_view url :
       {u"ftp://h/x", u"FTP://H/X", u"sftp://h", u"Https://h", u"gdocs://d", u"s3://b"}) {
    EXPECT_TRUE(IsRemoteUrl(url)) << Show(url);
    EXPECT_TRUE(IsAbsolutePath(url));
  }
  // The scheme must stand at the very start, be one of the listed ones and have both slashes; each
  // of the first three rows breaks one of these rules.
  for (const std::u16string_view other : {uR"(C:\ftp://x)", u"ftps://h", u"ftp:/h", u""}) {
    EXPECT_FALSE(IsRemoteUrl(other)) << Show(other);
  }
  EXPECT_TRUE(IsRemoteUrlA("http://h"));
  // A drive letter and colon are enough, even without a backslash, while "\data" below fails
  // because it names no drive.
  EXPECT_TRUE(IsAbsolutePath(uR"(C:x)"));
  EXPECT_TRUE(IsAbsolutePath(uR"(\\srv\s)"));
  EXPECT_FALSE(IsAbsolutePath(uR"(\data)"));
  EXPECT_FALSE(IsAbsolutePath(u"data"));

  EXPECT_TRUE(IsLocalOrUncPathA(R"(C:\data)"));
  EXPECT_TRUE(IsLocalOrUncPathA(R"(\\srv\share)"));
  EXPECT_FALSE(IsLocalOrUncPathA("data"));
  EXPECT_FALSE(IsLocalOrUncPathA("C"));
  EXPECT_EQ(CountPathSeparators(uR"(a/b\c\)"), 3);
}

TEST(PathsTest, UrlParts) {
  // In the first row the "/" inside "?a=1/2" must not be taken for the last folder separator. The
  // query stays with the name but is left out of the extension, and the dot in "dir.x" belongs to
  // a folder, so "file" has no extension.
  struct Case {
    std::u16string_view url, name, folder, extension;
    bool dynamic, web;
  } cases[] = {
      {u"http://h/p/page.php?a=1/2", u"page.php?a=1/2", u"http://h/p/", u".php", true, true},
      {u"http://h/p/index.HTML", u"index.HTML", u"http://h/p/", u".HTML", false, true},
      {u"ftp://h/dir.x/file", u"file", u"ftp://h/dir.x/", u"", false, false},
      {u"ftp://h/dir/", u"", u"ftp://h/dir/", u"", false, false},
      {u"name.aspx", u"name.aspx", u"", u".aspx", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractUrlFileName(c.url), c.name) << Show(c.url);
    EXPECT_EQ(ExtractUrlFolder(c.url), c.folder) << Show(c.url);
    EXPECT_EQ(ExtractUrlExtension(c.url), c.extension) << Show(c.url);
    EXPECT_EQ(IsDynamicPageUrl(c.url), c.dynamic) << Show(c.url);
    EXPECT_EQ(IsWebPageUrl(c.url), c.web) << Show(c.url);
    const std::string bytes = Show(c.url);
    EXPECT_EQ(ExtractUrlFileNameA(bytes), Show(c.name));
    EXPECT_EQ(ExtractUrlFolderA(bytes), Show(c.folder));
    EXPECT_EQ(ExtractUrlExtensionA(bytes), Show(c.extension));
    EXPECT_EQ(IsWebPageUrlA(bytes), c.web);
  }
}

TEST(PathsTest, PartsBelowTheRootAndParents) {
  // A named string, because the table below keeps only a view of it and a temporary would be gone
  // by the time the loop runs. The "/" in the password shows that the root is looked for after the
  // marker, not at the first slash.
  static const WideString kCredentialsUrl =
      WideString(u"ftp://u:p/w") + WideString(kCredentialsMarker) + u"h/a";
  struct Below {
    std::u16string_view path, expected;
  } below[] = {
      {uR"(C:\Data\x)", uR"(\Data\x)"},
      {uR"(C:Data)", uR"(\Data)"},
      {u"C:", u""},
      {uR"(\\srv\share\a\b)", uR"(\a\b)"},
      {uR"(\\srv\share)", uR"(\)"},
      {u"ftp://h/a/b", u"/a/b"},
      {u"ftp://h", u"/"},
      {kCredentialsUrl, u"/a"},
      {uR"(rel\x)", uR"(rel\x)"},
  };
  for (const auto& c : below) EXPECT_EQ(ExtractPathBelowRoot(c.path), c.expected) << Show(c.path);

  // False has two meanings: "name" was cut to nothing, or a server root was left untouched. A loop
  // that climbs must therefore stop on false and not wait for an empty path. A drive path ends as
  // "C:", without its backslash.
  struct Parent {
    std::u16string_view path, delimiter, expected;
    bool result;
  } parents[] = {
      {uR"(C:\a\b)", uR"(\)", uR"(C:\a)", true},
      {uR"(C:\a\)", uR"(\)", u"C:", true},
      {uR"(\\server\share)", uR"(\)", uR"(\\server)", true},
      {uR"(\\server)", uR"(\)", uR"(\\server)", false},
      {u"ftp://host/dir", u"/", u"ftp://host", true},
      {u"ftp://host", u"/", u"ftp://host", false},
      {u"name", uR"(\)", u"", false},
  };
  for (const auto& c : parents) {
    WideString path(c.path);
    EXPECT_EQ(CutToParentPath(path, c.delimiter), c.result) << Show(c.path);
    EXPECT_EQ(path, c.expected) << Show(c.path);
  }

  // The common tail is compared ignoring case, and the separator before it stays although both
  // paths share it. With different last names, as in the second pair, nothing is cut.
  WideString a = uR"(C:\src\Report.TXT)", b = uR"(D:\backup\report.txt)";
  StripCommonTail(a, b);
  EXPECT_EQ(a, uR"(C:\src\)");
  EXPECT_EQ(b, uR"(D:\backup\)");
  WideString c = uR"(C:\x\a)", d = uR"(C:\x\b)";
  StripCommonTail(c, d);
  EXPECT_EQ(c, uR"(C:\x\a)");
}

TEST(PathsTest, SafeFileNames) {
  EXPECT_EQ(MakeFileNameSafe(uR"(a:b<c>*?|"d")"), u"a.bc'd'");
  // Final dots are trimmed after the forbidden characters are gone: "a/b:c?." first becomes
  // "a-b.c.", then "a-b.c". The dot made from ":" stays because it is not at the end.
  EXPECT_EQ(MakeFileNameSafeFlat(u"a/b:c?."), u"a-b.c");
  EXPECT_EQ(MakeFileNameSafeFlat(uR"(C:\dir\x...)"), u"C.-dir-x");
}

TEST(PathsTest, EnvironmentReferences) {
  platform::win::SetEnvironmentVariable(u"PATHS_TEST_VAR", u"value");
  // With APPDATA empty, "%APPDATA%" is left to the fallback, so the result below comes from
  // XDG_CONFIG_HOME.
  platform::win::SetEnvironmentVariable(u"APPDATA", u"");
  platform::win::SetEnvironmentVariable(u"XDG_CONFIG_HOME", u"/home/ann/.config");
  WideString path = uR"(%PATHS_TEST_VAR%\x)";
  EXPECT_TRUE(ExpandEnvVarsInPlace(path));
  EXPECT_EQ(path, uR"(value\x)");
  EXPECT_FALSE(ExpandEnvVarsInPlace(path));
  EXPECT_EQ(GetAppDataFolder(), uR"(C:\home\ann\.config)");
  EXPECT_EQ(ExpandEnvVars(uR"(%APPDATA%\Vorelda)"), uR"(C:\home\ann\.config\Vorelda)");

  // U+0100 is outside the code page, so this form loses it for good; the wide form is the one to
  // use for names that must survive.
  WideString ansi = u"%PATHS_TEST_VAR%\u0100";
  EXPECT_TRUE(ExpandEnvVarsAnsi(ansi));
  EXPECT_EQ(ansi, u"value?");
  platform::win::SetEnvironmentVariable(u"PATHS_TEST_VAR", u"");
  platform::win::SetEnvironmentVariable(u"XDG_CONFIG_HOME", u"");
}

TEST(WidePathPartsTest, LongPathPrefix) {
  // Windows does not turn "/" into "\" behind the "\\?\" prefix, so separators are turned first. A
  // network path swaps its leading "\\" for "\\?\UNC\". Relative paths, a bare "C:" and paths
  // without a drive get no prefix, and an existing one is not doubled.
  struct Case {
    std::u16string_view path, expected;
  } cases[] = {
      {uR"(C:\a)", uR"(\\?\C:\a)"},     {uR"(\\server\share\a)", uR"(\\?\UNC\server\share\a)"},
      {uR"(\\?\C:\a)", uR"(\\?\C:\a)"}, {uR"(a\b)", uR"(a\b)"},
      {u"C:/a/b", uR"(\\?\C:\a\b)"},    {u"C:", u"C:"},
      {u"/home/ann", uR"(\home\ann)"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddLongPathPrefix(c.path), c.expected) << Show(c.path);
}

TEST(WidePathPartsTest, PathParts) {
  // The file path keeps its final separator; the folder drops it except at a root such as "C:\".
  // For the URL the folder is just "ftp:", cut at the colon, so only the file path is useful
  // there.
  struct Case {
    std::u16string_view path, filePath, name, ext, dir, drive, share;
  } cases[] = {
      {uR"(C:\Data\report.txt)", uR"(C:\Data\)", u"report.txt", u".txt", uR"(C:\Data)", u"C:", u""},
      {uR"(C:\report.txt)", uR"(C:\)", u"report.txt", u".txt", uR"(C:\)", u"C:", u""},
      {uR"(C:x.y)", u"C:", u"x.y", u".y", u"C:", u"C:", u""},
      {uR"(\\srv\share\d.x\f)", uR"(\\srv\share\d.x\)", u"f", u"", uR"(\\srv\share\d.x)",
       uR"(\\srv\share)", u"share"},
      {uR"(\\srv\)", uR"(\\srv\)", u"", u"", uR"(\\srv)", uR"(\\srv\)", u""},
      {uR"(\\srv)", uR"(\\)", u"srv", u"", uR"(\\)", uR"(\\srv)", u""},
      {u"ftp://h/a/b.txt?q=1", u"ftp://h/a/", u"b.txt?q=1", u".txt", u"ftp:", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideExtractFilePath(c.path), c.filePath) << Show(c.path);
    EXPECT_EQ(WideExtractFileName(c.path), c.name) << Show(c.path);
    EXPECT_EQ(WideExtractFileExt(c.path), c.ext) << Show(c.path);
    EXPECT_EQ(WideExtractFileDir(c.path), c.dir) << Show(c.path);
    EXPECT_EQ(WideExtractFileDrive(c.path), c.drive) << Show(c.path);
    EXPECT_EQ(WideExtractShareName(c.path), c.share) << Show(c.path);
  }
  EXPECT_EQ(WideChangeFileExt(uR"(C:\d.x\name)", u".bak"), uR"(C:\d.x\name.bak)");
  EXPECT_EQ(WideChangeFileExt(uR"(C:\d\a.b.c)", u".bak"), uR"(C:\d\a.b.bak)");
  // Positions count from one: the backslash in "a:b\c" is the fourth character. Zero means not
  // found, and a null character never counts as a delimiter, as the next check shows.
  EXPECT_EQ(WideLastDelimiter(u"\\:", uR"(a:b\c)"), 4);
  EXPECT_EQ(WideLastDelimiter(std::u16string_view(u"\0", 1), std::u16string_view(u"a\0b", 3)), 0);

  WideString folder, name, extension;
  // The folder comes back without its final backslash, so joining the three parts again needs one
  // put in.
  FSplitWide(uR"(C:\Data\report.txt)", folder, name, extension);
  EXPECT_EQ(folder, uR"(C:\Data)");
  EXPECT_EQ(name, u"report");
  EXPECT_EQ(extension, u".txt");
}

TEST(WidePathPartsTest, WideBuffers) {
  // Room for 63 characters and the terminator, so the first copy fills it exactly and the second
  // must be cut.
  char16_t buffer[64];
  const WideString exact(63, u'x'), longer(70, u'y');
  EXPECT_EQ(WideString(WideStrPLCopy(buffer, exact, 63)), exact);
  EXPECT_EQ(WideString(WideStrPLCopy(buffer, longer, 63)), longer.substr(0, 63));
  EXPECT_EQ(WideStrLenPW(buffer), 63u);
  EXPECT_EQ(WideStrLenPW(nullptr), 0u);
  char16_t small[4];
  EXPECT_EQ(WideString(WideStrPLCopy(small, u"abcdef", 63)), u"abc");  // never past the end
  EXPECT_EQ(TranslateText(u"Copying"), u"Copying");
}

TEST(WidePathPartsTest, UncServerRoot) {
  for (auto root : {uR"(\\srv)", uR"(\\srv\)"}) EXPECT_TRUE(IsUncServerRoot(root)) << Show(root);
  // A root needs a server name directly after exactly two backslashes, and nothing behind it but
  // one optional backslash.
  for (auto other : {uR"(\\)", uR"(\\\x)", uR"(\\srv\share)", uR"(C:\)", uR"(\srv)"}) {
    EXPECT_FALSE(IsUncServerRoot(other)) << Show(other);
  }
}

}  // namespace
}  // namespace base
