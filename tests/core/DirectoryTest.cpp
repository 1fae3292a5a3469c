/*
 * Tests for TDirectory in two groups. Pure path handling covers normalising to forward slashes
 * with a trailing slash, collapsing "." and "..", depth, moving up, appending, the folder of a
 * file path and wildcard matching that ignores case. Folder creation, existence and listing run on
 * a scratch folder from TScratchFolderTest. Listings come back as TList<TString>, so the helpers
 * below turn them into sorted UTF-8 strings and build pattern lists from literals.
 */
#include "core/Directory.h"
#include "core/System.h"

#include "tests/core/SystemTestSupport.h"

#include <algorithm>
#include <vector>

namespace
{
  // The file system gives no fixed order for listings, so each name is converted to UTF-8 and
  // sorted; EXPECT_EQ can then compare against a literal vector.
  std::vector<std::string> Sorted(const TList<TString>& names)
  {
    std::vector<std::string> result;
    for (int i = 0; i < names.Size(); ++i)
    {
      result.push_back(Utf8Of(names[i]));
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  // An empty initializer list gives an empty TList, which lets the tests check that no patterns
  // match nothing.
  TList<TString> Patterns(std::initializer_list<const char*> patterns)
  {
    TList<TString> list;
    for (const char* pPattern : patterns)
    {
      list.Append(TString(pPattern));
    }
    return list;
  }
}

TEST(DirectoryTest, NormalisesPaths)
{
  struct TCase
  {
    const char* pGiven;
    const char* pExpected;
  };
  // Empty stays empty and backslashes become slashes. ".." cancels only a preceding ordinary
  // component, so "/a/b/../../c/" gives "/c/". A "." or ".." right after the root, and the
  // relative "a/../b/", are kept as given. "..b" is an ordinary name, and a leading "//" survives.
  const TCase cases[] = {
    {"", ""},
    {"a", "a/"},
    {"C:\\a\\b", "C:/a/b/"},
    {"/a//b/./c/../d", "/a/b/d/"},
    {"/a///b", "/a/b/"},
    {"/a/b/../../c/", "/c/"},
    {"//server/share/", "//server/share/"},
    {"/./x/", "/./x/"},
    {"/../x/", "/../x/"},
    {"/a/..b/", "/a/..b/"},
    {"a/../b/", "a/../b/"},
    {"/a/b/..", "/a/"},
  };
  for (const TCase& c : cases)
  {
    // The given path is streamed so that a failing case names its input.
    EXPECT_EQ(Utf8Of(TDirectory(TString(c.pGiven)).Path()), c.pExpected)
      << c.pGiven;
  }
}

TEST(DirectoryTest, DepthMoveUpAndAppend)
{
  // Depth counts components below the root: an empty (default) directory is -1, "/" is 0 and
  // "/a/b/" is 2.
  EXPECT_EQ(TDirectory().Depth(), -1);
  EXPECT_EQ(TDirectory(TString("/")).Depth(), 0);
  EXPECT_EQ(TDirectory(TString("/a/b/")).Depth(), 2);

  TDirectory folder(TString("/a/b/"));
  // MoveUp changes the object and returns it, so the calls chain; at the root it stays "/".
  EXPECT_EQ(Utf8Of(folder.MoveUp().Path()), "/a/");
  EXPECT_EQ(Utf8Of(folder.MoveUp().Path()), "/");
  EXPECT_EQ(Utf8Of(folder.MoveUp().Path()), "/");

  TDirectory appended(TString("/a/"));
  // Appending an empty string changes nothing, and appended text is normalised: "/a/" plus
  // "b/../c" gives "/a/c/".
  appended.Append(TString()).Append(TString("b/../c"));
  EXPECT_EQ(Utf8Of(appended.Path()), "/a/c/");

  // IsSubDirectoryOf is strict (a folder is not its own subdirectory) and case-sensitive. ==
  // compares normalised paths, so a missing trailing slash does not matter.
  EXPECT_TRUE(TDirectory(TString("/a/b/")).IsSubDirectoryOf(TDirectory(TString("/a/"))));
  EXPECT_FALSE(TDirectory(TString("/a/")).IsSubDirectoryOf(TDirectory(TString("/a/"))));
  EXPECT_FALSE(TDirectory(TString("/A/b/")).IsSubDirectoryOf(TDirectory(TString("/a/"))));
  EXPECT_TRUE(TDirectory(TString("/a/")) == TDirectory(TString("/a")));
}

TEST(DirectoryTest, FromFilePathDropsTheLastComponent)
{
  // The last component is dropped whether it names a file or a folder. A bare name with no slash
  // gives an empty path, and backslashes are normalised first.
  EXPECT_EQ(Utf8Of(TDirectory::FromFilePath(TString("/a/b.txt")).Path()), "/a/");
  EXPECT_EQ(Utf8Of(TDirectory::FromFilePath(TString("/a/b/")).Path()), "/a/");
  EXPECT_EQ(Utf8Of(TDirectory::FromFilePath(TString("b")).Path()), "");
  EXPECT_EQ(Utf8Of(TDirectory::FromFilePath(TString("C:\\x\\y.dll")).Path()), "C:/x/");
}

TEST(DirectoryTest, MatchesWildcardsFromTheEndWithoutRegardToCase)
{
  struct TCase
  {
    const char* pName;
    std::initializer_list<const char*> patterns;
    bool matches;
  };
  // "*.db" matches ".db" (the star may match nothing) but not "db". "*.*" still matches a name
  // without a dot. An empty pattern matches anything, while an empty list matches nothing. "?"
  // does not stand for one character here.
  const TCase cases[] = {
    {"Cached.DB", {"*.db"}, true},
    {".db", {"*.db"}, true},
    {"db", {"*.db"}, false},
    {"x.xml", {"*.db", "*.xml"}, true},
    {"noext", {"*"}, true},
    {"noext", {"*.*"}, true},
    {"anything", {""}, true},
    {"anything", {}, false},
    {"plugin.so", {"*.dll"}, false},
    {"a.so", {"?.so"}, false},
  };
  for (const TCase& c : cases)
  {
    EXPECT_EQ(TDirectory::MatchesWildcards(TString(c.pName), Patterns(c.patterns)),
      c.matches) << c.pName;
  }
}

// Uses TScratchFolderTest's folder helpers (mFolder, Path) for the tests that touch the file
// system.
class DirectoryFolderTest : public TScratchFolderTest
{
};

TEST_F(DirectoryFolderTest, CreateMakesMissingParentsAndExistsFollowsLinks)
{
  const TDirectory deep(FromUtf8Text(Path("one/two/three")));
  EXPECT_FALSE(deep.Exists());
  // Create(false) fails while parents are missing; Create(true) makes them and succeeds again once
  // the folder exists.
  EXPECT_FALSE(deep.Create(false));
  EXPECT_TRUE(deep.Create(true));
  EXPECT_TRUE(deep.Exists());
  EXPECT_TRUE(deep.Create(true));

  // Exists follows symbolic links, so a link to a folder counts. A regular file does not, and an
  // empty directory can neither exist nor be created.
  ASSERT_EQ(::symlink(Path("one").c_str(), Path("link").c_str()), 0);
  EXPECT_TRUE(TDirectory(FromUtf8Text(Path("link"))).Exists());
  WriteWholeFile(Path("file"), "x");
  EXPECT_FALSE(TDirectory(FromUtf8Text(Path("file"))).Exists());
  EXPECT_FALSE(TDirectory().Exists());
  EXPECT_FALSE(TDirectory().Create(true));
}

TEST_F(DirectoryFolderTest, ListsFilesAndFoldersWithLinksCountedByTheirTarget)
{
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path(".hidden-folder").c_str(), 0755), 0);
  WriteWholeFile(Path("a.db"), "");
  WriteWholeFile(Path("b.XML"), "");
  WriteWholeFile(Path(".hidden.db"), "");
  WriteWholeFile(Path("\xC3\xBC.db"), "");
  ASSERT_EQ(::symlink(Path("folder").c_str(), Path("folder-link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("a.db").c_str(), Path("file-link.db").c_str()), 0);
  // Links are classified by their target. "folder-link" is listed as a folder and "file-link.db"
  // as a file, while the dangling link appears in neither list. Dot-names are left out, and
  // "b.XML" matches "*.xml" because case is ignored.
  ASSERT_EQ(::symlink(Path("missing").c_str(), Path("dangling.db").c_str()), 0);

  const TDirectory folder(FromUtf8Text(mFolder));
  EXPECT_EQ(Sorted(folder.DirectoryNames(TString("*"))),
    (std::vector<std::string>{"folder", "folder-link"}));
  EXPECT_EQ(Sorted(folder.FileNames(Patterns({"*.db"}))),
    (std::vector<std::string>{"a.db", "file-link.db", "\xC3\xBC.db"}));
  EXPECT_EQ(Sorted(folder.FileNames(Patterns({"*.db", "*.xml"}))),
    (std::vector<std::string>{"a.db", "b.XML", "file-link.db", "\xC3\xBC.db"}));
  // No patterns lists nothing, and a folder that does not exist gives an empty list rather than
  // failing.
  EXPECT_TRUE(folder.FileNames(Patterns({})).IsEmpty());
  EXPECT_TRUE(TDirectory(FromUtf8Text(Path("none"))).FileNames(Patterns({"*"})).IsEmpty());
}
